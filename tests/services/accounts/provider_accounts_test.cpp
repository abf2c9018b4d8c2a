// Accounts behind identities at the provider: the claim rules, creation (once, also when many
// completions of one new identity race), the role kept in step with the administrators' group,
// setup, and the links made at completion.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "auth/security.hpp"
#include "services/accounts/provider_accounts.hpp"
#include "services/accounts/provider_links.hpp"
#include "storage/database.hpp"
#include "storage/database_test_support.hpp"
#include "util/base64url.hpp"
#include "util/log_capture.hpp"
#include "util/service_error.hpp"
#include "util/service_error_support.hpp"

namespace tarnwick {
namespace {

using tarnwick::testing::failure_of;

using services::accounts::OidcIdentity;
using util::Uuid;

const std::string issuer = "https://id.example";

struct Fixture {
    storage::testing::TempDir dir;
    storage::Database db = storage::testing::migrated_database(dir / "tarnwick.db");

    Uuid add_account(std::string_view name, std::string_view role, bool disabled = false) {
        const Uuid id = Uuid::v4();
        auto conn = db.acquire();
        auto stmt = conn->prepare("INSERT INTO account (id, username, password_hash, role, "
                                  "disabled, created_at, updated_at) VALUES (?, ?, 'x', ?, ?, 1, "
                                  "1)");
        stmt.bind(1, id.to_string()).bind(2, name).bind(3, role).bind(4, disabled ? 1 : 0);
        stmt.run();
        return id;
    }
    std::int64_t count(const std::string& sql) {
        auto conn = db.acquire();
        auto stmt = conn->prepare(sql);
        stmt.step();
        return stmt.row().integer(0);
    }
    std::string text(const std::string& sql) {
        auto conn = db.acquire();
        auto stmt = conn->prepare(sql);
        stmt.step();
        return std::string(stmt.row().text(0));
    }
};

config::OidcSettings settings() {
    config::OidcSettings s;
    s.issuer = issuer;
    s.client_id = "tarnwick";
    s.username_claim = "preferred_username";
    s.groups_claim = "groups";
    return s;
}

OidcIdentity identity(std::string subject, std::optional<std::string> username,
                      std::vector<std::string> groups = {}) {
    OidcIdentity id;
    id.issuer = issuer;
    id.subject = std::move(subject);
    id.username = std::move(username);
    id.groups = std::move(groups);
    id.allowed = true;
    return id;
}

TEST(ProviderAccounts, ClaimRules) {
    const std::string array = R"(["a", 1, null, "b", "a"])";
    const std::string one = R"("solo")";
    const std::string object = R"({"a":"b"})";
    EXPECT_EQ(services::accounts::claim_strings(&array), (std::vector<std::string>{"a", "b", "a"}));
    EXPECT_EQ(services::accounts::claim_strings(&one), std::vector<std::string>{"solo"});
    EXPECT_TRUE(services::accounts::claim_strings(&object).empty());
    EXPECT_TRUE(services::accounts::claim_strings(nullptr).empty());

    auto s = settings();
    s.allowed_groups = {"music"};
    const services::accounts::Claims claims{{"preferred_username", R"(" alice ")"},
                                            {"groups", R"(["Music"])"}};
    const auto refused = services::accounts::build_identity(s, "sub", claims);
    EXPECT_FALSE(refused.allowed);
    EXPECT_EQ(refused.username, " alice ");
    test::LogCapture logs;
    EXPECT_FALSE(services::accounts::log_refusal(refused));
    EXPECT_EQ(logs.count("not in an allowed group"), 1u);
    s.allowed_groups.clear();
    EXPECT_TRUE(services::accounts::build_identity(s, "sub", claims).allowed);

    struct Name {
        std::optional<std::string> claim;
        std::optional<std::string> name;
    };
    const Name names[] = {
        {" alice ", "alice"},
        {"ab", std::nullopt},
        {"abc", "abc"},
        {std::string(64, 'a'), std::string(64, 'a')},
        {std::string(65, 'a'), std::nullopt},
        {"a b c", std::nullopt},
        {"caf\xC3\xA9", std::nullopt},
        {"A-b.c_9", "A-b.c_9"},
        {std::nullopt, std::nullopt},
    };
    for (const auto& n : names) {
        EXPECT_EQ(services::accounts::username_from_claim(n.claim), n.name);
    }
    EXPECT_TRUE(services::accounts::in_admin_group(std::string("admins"), {"x", "admins"}));
    EXPECT_FALSE(services::accounts::in_admin_group(std::string("admins"), {"Admins"}));
    EXPECT_FALSE(services::accounts::in_admin_group(std::nullopt, {"admins"}));
    EXPECT_NE(services::accounts::generated_password_hash(),
              services::accounts::generated_password_hash());
}

TEST(ProviderAccounts, CreationRefusalsWriteNothing) {
    Fixture f;
    auto s = settings();
    // No account at all: the first one is made by setup.
    EXPECT_EQ(failure_of(
                  [&] { services::accounts::sign_in_or_create(f.db, s, identity("s1", "alice")); }),
              util::ServiceError::Kind::Forbidden);
    f.add_account("admin", "admin");
    EXPECT_EQ(failure_of(
                  [&] { services::accounts::sign_in_or_create(f.db, s, identity("s1", "ADMIN")); }),
              util::ServiceError::Kind::Forbidden);
    EXPECT_EQ(failure_of([&] {
                  services::accounts::sign_in_or_create(f.db, s, identity("s1", std::nullopt));
              }),
              util::ServiceError::Kind::Forbidden);
    s.auto_create = false;
    EXPECT_EQ(failure_of(
                  [&] { services::accounts::sign_in_or_create(f.db, s, identity("s1", "alice")); }),
              util::ServiceError::Kind::Forbidden);
    EXPECT_EQ(f.count("SELECT count(*) FROM account"), 1);
    EXPECT_EQ(f.count("SELECT count(*) FROM account_oidc_identity"), 0);
    EXPECT_EQ(f.count("SELECT count(*) FROM audit_event"), 0);
}

TEST(ProviderAccounts, ConcurrentCompletionsOfOneNewIdentityMakeOneAccount) {
    Fixture f;
    f.add_account("admin", "admin");
    // A hundred threads hashing at once can keep a waiter for a connection off the processor for
    // seconds on a busy machine: that wait is not what this test is about.
    auto options = storage::testing::pool_options(f.dir / "tarnwick.db");
    options.acquire_timeout = std::chrono::minutes(2);
    const storage::Database db(std::make_shared<storage::Pool>(options));
    const auto s = settings();
    std::vector<std::thread> threads;
    std::vector<Uuid> ids(100);
    for (int i = 0; i < 100; ++i) {
        threads.emplace_back([&, i] {
            ids[static_cast<std::size_t>(i)] =
                services::accounts::sign_in_or_create(db, s, identity("new-sub", "alice"));
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (const auto& id : ids) {
        EXPECT_EQ(id, ids[0]);
    }
    EXPECT_EQ(f.count("SELECT count(*) FROM account WHERE username = 'alice'"), 1);
    EXPECT_EQ(f.count("SELECT count(*) FROM audit_event WHERE kind = 'oidc.account_created'"), 1);
    EXPECT_EQ(f.count("SELECT count(*) FROM account_oidc_identity WHERE last_sign_in_at >= "
                      "created_at"),
              1);
    EXPECT_EQ(f.text("SELECT role FROM account WHERE username = 'alice'"), "user");
}

// A completion that read the time before waiting for the lock, while another completion made
// the link, records its sign-in no earlier than the link was made.
TEST(ProviderAccounts, ASignInTimedBeforeItsWaitIsRecordedNoEarlierThanTheLink) {
    Fixture f;
    f.add_account("admin", "admin");
    const Uuid id =
        services::accounts::sign_in_or_create(f.db, settings(), identity("s1", "alice"));
    const std::int64_t read_before_the_wait = 1;
    services::accounts::sign_in_linked(f.db, {id, false}, identity("s1", "alice"), std::nullopt,
                                       read_before_the_wait);
    EXPECT_EQ(f.count("SELECT count(*) FROM account_oidc_identity WHERE last_sign_in_at >= "
                      "created_at"),
              1);
}

TEST(ProviderAccounts, RoleFollowsTheAdministratorsGroupButTheLastAdministratorStays) {
    Fixture f;
    test::LogCapture logs;
    const Uuid root = f.add_account("root", "admin");
    const Uuid lis = f.add_account("lis", "user");
    f.db.acquire()->exec("INSERT INTO account_oidc_identity (issuer, subject, user_id, created_at) "
                         "VALUES ('" +
                         issuer + "', 'root-s', '" + root.to_string() + "', 1), ('" + issuer +
                         "', 'lis-s', '" + lis.to_string() + "', 1)");
    auto s = settings();
    s.admin_group = "admins";
    // The only administrator, no longer listed: kept, with the warning.
    EXPECT_EQ(services::accounts::sign_in_or_create(f.db, s, identity("root-s", "root", {"x"})),
              root);
    EXPECT_EQ(f.text("SELECT role FROM account WHERE id = '" + root.to_string() + "'"), "admin");
    EXPECT_EQ(logs.count("the role is kept"), 1u);
    // Listed: promoted, with one audit row; listed again: nothing more.
    services::accounts::sign_in_or_create(f.db, s, identity("lis-s", "lis", {"admins"}));
    services::accounts::sign_in_or_create(f.db, s, identity("lis-s", "lis", {"admins"}));
    EXPECT_EQ(f.text("SELECT role FROM account WHERE id = '" + lis.to_string() + "'"), "admin");
    EXPECT_EQ(f.count("SELECT count(*) FROM audit_event WHERE kind = 'oidc.role_changed'"), 1);
    // Now two administrators: the unlisted one is demoted.
    services::accounts::sign_in_or_create(f.db, s, identity("root-s", "root", {"Admins"}));
    EXPECT_EQ(f.text("SELECT role FROM account WHERE id = '" + root.to_string() + "'"), "user");
    // A disabled linked account is refused before any write.
    f.db.acquire()->exec("UPDATE account SET disabled = 1 WHERE id = '" + lis.to_string() + "'");
    f.db.acquire()->exec("UPDATE account_oidc_identity SET last_sign_in_at = 7 WHERE subject = "
                         "'lis-s'");
    EXPECT_EQ(failure_of([&] {
                  services::accounts::sign_in_or_create(f.db, s, identity("lis-s", "lis"));
              }),
              util::ServiceError::Kind::Forbidden);
    EXPECT_EQ(f.count("SELECT last_sign_in_at FROM account_oidc_identity WHERE subject = 'lis-s'"),
              7);
}

TEST(ProviderAccounts, SetupMakesOneAdministratorAndClosesSetup) {
    Fixture f;
    auto token = std::make_shared<auth::SetupTokenState>(auth::Current::Kind::Environment,
                                                         std::filesystem::path(),
                                                         auth::sha256("setup-token-setup-token"));
    EXPECT_EQ(failure_of([&] {
                  services::accounts::setup_first_admin(f.db, *token, identity("s", std::nullopt));
              }),
              util::ServiceError::Kind::Forbidden);
    EXPECT_NE(auth::current(*token).kind, auth::Current::Kind::Spent);
    const Uuid admin =
        services::accounts::setup_first_admin(f.db, *token, identity("s", "boss", {"x"}));
    EXPECT_EQ(f.text("SELECT role FROM account WHERE id = '" + admin.to_string() + "'"), "admin");
    EXPECT_EQ(f.text("SELECT group_concat(kind, ',') FROM (SELECT kind FROM audit_event ORDER BY "
                     "rowid)"),
              "instance.bootstrapped,oidc.account_created");
    EXPECT_EQ(auth::current(*token).kind, auth::Current::Kind::Spent);
    EXPECT_EQ(failure_of([&] {
                  services::accounts::setup_first_admin(f.db, *token, identity("t", "other"));
              }),
              util::ServiceError::Kind::Conflict);
    EXPECT_EQ(f.count("SELECT count(*) FROM account"), 1);
}

TEST(ProviderAccounts, InvitationsAreSpentOnceAndCheckTheirAdministratorAgain) {
    Fixture f;
    test::LogCapture logs;
    const Uuid root = f.add_account("root", "admin");
    f.add_account("lis", "user");
    const std::optional<std::string> configured{issuer};
    const auto issued = services::accounts::issue_invitation(f.db, configured, root, "lis", 1000);
    const std::string hash =
        util::base64url_encode(std::span<const std::uint8_t>(auth::sha256(issued.token)));
    const auto redeemed = services::accounts::redeem_invitation(f.db, hash, 2000);
    EXPECT_EQ(failure_of([&] { services::accounts::redeem_invitation(f.db, hash, 2000); }),
              util::ServiceError::Kind::NotFound);
    EXPECT_EQ(logs.count("the invitation was spent or expired meanwhile"), 1u);
    // The issuer demoted between the issue and the redemption: no link.
    f.db.acquire()->exec("UPDATE account SET role = 'user' WHERE id = '" + root.to_string() + "'");
    EXPECT_EQ(failure_of(
                  [&] { services::accounts::link_invited(f.db, issuer, "lis-s", redeemed, 3000); }),
              util::ServiceError::Kind::NotFound);
    EXPECT_EQ(logs.count("the invitation's administrator is no longer one"), 1u);
    EXPECT_EQ(f.count("SELECT count(*) FROM account_oidc_identity"), 0);
    f.db.acquire()->exec("UPDATE account SET role = 'admin' WHERE id = '" + root.to_string() + "'");
    services::accounts::link_invited(f.db, issuer, "lis-s", redeemed, 3000);
    EXPECT_EQ(f.count("SELECT count(*) FROM account_oidc_identity"), 1);
    // An expired invitation is spent all the same.
    const auto late = services::accounts::issue_invitation(f.db, configured, root, "root", 1000);
    const std::string late_hash =
        util::base64url_encode(std::span<const std::uint8_t>(auth::sha256(late.token)));
    EXPECT_EQ(failure_of(
                  [&] { services::accounts::redeem_invitation(f.db, late_hash, late.expires_at); }),
              util::ServiceError::Kind::NotFound);
    EXPECT_EQ(f.count("SELECT count(*) FROM account_oidc_invitation"), 0);
}

} // namespace
} // namespace tarnwick
