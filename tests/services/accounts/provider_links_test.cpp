// Identity links and invitations: conflicts, missing accounts, unlinking, the invitation writer
// and the liveness test the sign-in start makes.

#include <gtest/gtest.h>

#include <functional>

#include "auth/security.hpp"
#include "services/accounts/provider_links.hpp"
#include "storage/database.hpp"
#include "storage/database_test_support.hpp"
#include "util/log_capture.hpp"
#include "util/service_error.hpp"
#include "util/service_error_support.hpp"

namespace tarnwick {
namespace {

using tarnwick::testing::failure_of;

using util::Uuid;

constexpr std::string_view kHomeIssuer = "https://id.example/realms/home";

struct LinkFixture {
    storage::testing::TempDir dir;
    storage::Database db = storage::testing::migrated_database(dir / "tarnwick.db");
    Uuid admin = add_account("root", "admin");
    Uuid lis = add_account("lis", "user");
    Uuid bo = add_account("bo", "user");

    Uuid add_account(std::string_view name, std::string_view role) {
        const Uuid id = Uuid::v4();
        auto conn = db.acquire();
        auto stmt = conn->prepare("INSERT INTO account (id, username, password_hash, role, "
                                  "created_at, updated_at) VALUES (?, ?, 'x', ?, 1, 1)");
        stmt.bind(1, id.to_string()).bind(2, name).bind(3, role);
        stmt.run();
        return id;
    }

    // Runs one writer the way callers do: write lock, immediate transaction, commit.
    template <class Work>
    void write(Work&& work) {
        auto guard = storage::write_lock(db);
        auto tx = storage::begin_immediate(db);
        work(*tx);
        tx.commit();
    }

    std::int64_t count(const std::string& sql) {
        auto conn = db.acquire();
        auto stmt = conn->prepare(sql);
        stmt.step();
        return stmt.row().integer(0);
    }
};

TEST(ProviderLinks, LinkRefusalsAndLookups) {
    LinkFixture f;
    test::LogCapture logs;
    f.write([&](auto& tx) {
        services::accounts::link_identity(tx, kHomeIssuer, "s-1", f.lis, f.admin, 50);
    });

    const auto link = services::accounts::find_link(f.db, std::string(kHomeIssuer), f.lis);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->subject, "s-1");
    EXPECT_EQ(link->linked_at, 50);
    EXPECT_FALSE(link->last_sign_in_at);
    EXPECT_EQ(f.count("SELECT count(*) FROM audit_event WHERE kind = 'oidc.linked' AND "
                      "occurred_at = 50 AND subject_id = '" +
                      f.lis.to_string() + "' AND actor_user_id = '" + f.admin.to_string() + "'"),
              1);
    // Another issuer is another set of people; no provider means no lookup at all.
    EXPECT_FALSE(services::accounts::find_link(f.db, std::string(kHomeIssuer) + "/", f.lis));
    EXPECT_EQ(failure_of([&] { services::accounts::find_link(f.db, std::nullopt, f.lis); }),
              util::ServiceError::Kind::NotFound);

    struct Case {
        const char* what;
        std::string subject;
        Uuid account;
        util::ServiceError::Kind kind;
        std::size_t warnings;
    };
    const Case cases[] = {
        {"the identity is linked to another account", "s-1", f.bo,
         util::ServiceError::Kind::Conflict, 1},
        {"the account is linked at this issuer", "s-2", f.lis, util::ServiceError::Kind::Conflict,
         1},
        {"the account does not exist", "s-3", Uuid::v4(), util::ServiceError::Kind::NotFound, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = logs.count("an OIDC link was refused");
        EXPECT_EQ(failure_of([&] {
                      f.write([&](auto& tx) {
                          services::accounts::link_identity(tx, kHomeIssuer, c.subject, c.account,
                                                            f.admin, 60);
                      });
                  }),
                  c.kind);
        EXPECT_EQ(logs.count("an OIDC link was refused") - before, c.warnings);
    }
    EXPECT_EQ(f.count("SELECT count(*) FROM account_oidc_identity"), 1);
    EXPECT_EQ(f.count("SELECT count(*) FROM audit_event WHERE kind = 'oidc.linked'"), 1);
    EXPECT_FALSE(services::accounts::find_link(f.db, std::string(kHomeIssuer), f.bo));
}

TEST(ProviderLinks, UnlinkOfNothingIsNotFoundAndLeavesNoAuditRow) {
    LinkFixture f;
    EXPECT_EQ(failure_of([&] {
                  f.write([&](auto& tx) {
                      services::accounts::unlink_identity(tx, kHomeIssuer, f.lis, f.lis, 10);
                  });
              }),
              util::ServiceError::Kind::NotFound);
    EXPECT_EQ(f.count("SELECT count(*) FROM audit_event WHERE kind = 'oidc.unlinked'"), 0);

    f.write([&](auto& tx) {
        services::accounts::link_identity(tx, kHomeIssuer, "s", f.lis, f.admin, 20);
    });
    // Only the link at the issuer named goes.
    EXPECT_EQ(failure_of([&] {
                  f.write([&](auto& tx) {
                      services::accounts::unlink_identity(tx, "https://other.example", f.lis, f.lis,
                                                          25);
                  });
              }),
              util::ServiceError::Kind::NotFound);
    f.write(
        [&](auto& tx) { services::accounts::unlink_identity(tx, kHomeIssuer, f.lis, f.lis, 30); });
    EXPECT_EQ(f.count("SELECT count(*) FROM audit_event WHERE kind = 'oidc.unlinked' AND "
                      "occurred_at = 30"),
              1);
    // The identity is free again, for another account too.
    f.write([&](auto& tx) {
        services::accounts::link_identity(tx, kHomeIssuer, "s", f.bo, f.admin, 40);
    });
    EXPECT_TRUE(services::accounts::find_link(f.db, std::string(kHomeIssuer), f.bo));
}

TEST(ProviderLinks, InvitationsReplaceEachOtherAndCountOnlyWhileTheirIssuerIsAnAdministrator) {
    LinkFixture f;
    const std::optional<std::string> configured{std::string(kHomeIssuer)};
    const auto first = services::accounts::issue_invitation(f.db, configured, f.admin, "LIS", 1000);
    const auto second =
        services::accounts::issue_invitation(f.db, configured, f.admin, "lis", 2000);
    EXPECT_EQ(second.token.size(), 43u);
    EXPECT_NE(first.token, second.token);
    EXPECT_EQ(second.expires_at, 2000 + 86400000);
    EXPECT_EQ(f.count("SELECT count(*) FROM account_oidc_invitation"), 1);
    EXPECT_EQ(f.count("SELECT created_at FROM account_oidc_invitation"), 2000);
    EXPECT_EQ(f.count("SELECT count(*) FROM audit_event WHERE kind = 'oidc.invitation_issued' "
                      "AND subject_id = '" +
                      f.lis.to_string() + "'"),
              2);

    const auto live = [&](const std::string& token, std::int64_t now) {
        return services::accounts::invitation_is_live(f.db, auth::sha256(token), now);
    };
    EXPECT_FALSE(live(first.token, 3000));
    EXPECT_TRUE(live(second.token, 3000));
    EXPECT_TRUE(live(second.token, second.expires_at - 1));
    EXPECT_FALSE(live(second.token, second.expires_at));

    // Refusals write nothing.
    EXPECT_EQ(failure_of([&] {
                  services::accounts::issue_invitation(f.db, std::nullopt, f.admin, "lis", 4000);
              }),
              util::ServiceError::Kind::NotFound);
    EXPECT_EQ(failure_of([&] {
                  services::accounts::issue_invitation(f.db, configured, f.admin, "nobody", 4000);
              }),
              util::ServiceError::Kind::NotFound);
    EXPECT_EQ(failure_of([&] {
                  services::accounts::issue_invitation(f.db, configured, f.lis, "bo", 4000);
              }),
              util::ServiceError::Kind::Forbidden);

    // An administrator demoted after issuing: the invitation opens nothing, and a new one from
    // that account is not written.
    f.db.acquire()->exec("UPDATE account SET role = 'user' WHERE id = '" + f.admin.to_string() +
                         "'");
    EXPECT_FALSE(live(second.token, 3000));
    EXPECT_EQ(failure_of([&] {
                  services::accounts::issue_invitation(f.db, configured, f.admin, "bo", 4000);
              }),
              util::ServiceError::Kind::Forbidden);
    EXPECT_EQ(f.count("SELECT count(*) FROM account_oidc_invitation"), 1);
    EXPECT_EQ(f.count("SELECT count(*) FROM audit_event WHERE kind = 'oidc.invitation_issued'"), 2);
    // Disabled, or deleted (the row keeps a NULL issuer), counts the same.
    f.db.acquire()->exec("UPDATE account SET role = 'admin', disabled = 1 WHERE id = '" +
                         f.admin.to_string() + "'");
    EXPECT_FALSE(live(second.token, 3000));
    f.db.acquire()->exec("DELETE FROM account WHERE id = '" + f.admin.to_string() + "'");
    EXPECT_EQ(f.count("SELECT count(*) FROM account_oidc_invitation WHERE issued_by IS NULL"), 1);
    EXPECT_FALSE(live(second.token, 3000));
}

} // namespace
} // namespace tarnwick
