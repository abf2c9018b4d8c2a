// The OAuth grant store and its checks: one redemption per code however many present it at
// once, the grant request's rules, and provider-only mode's end of every session and code the
// provider did not open.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "auth/authentication.hpp"
#include "auth/security.hpp"
#include "services/accounts/oauth_grants.hpp"
#include "storage/accounts/account_store.hpp"
#include "storage/database.hpp"
#include "storage/database_test_support.hpp"
#include "util/base64url.hpp"
#include "util/clock.hpp"

namespace tarnwick {
namespace {

using util::Uuid;

struct GrantFixture {
    storage::testing::TempDir dir;
    std::shared_ptr<storage::Database> db = std::make_shared<storage::Database>(
        storage::testing::migrated_database(dir / "tarnwick.db"));
    Uuid lis = add_account("lis");

    Uuid add_account(std::string_view name) {
        const Uuid id = Uuid::v4();
        auto conn = db->acquire();
        auto stmt = conn->prepare("INSERT INTO account (id, username, password_hash, role, "
                                  "created_at, updated_at) VALUES (?, ?, 'x', 'user', 1, 1)");
        stmt.bind(1, id.to_string()).bind(2, name);
        stmt.run();
        return id;
    }

    std::int64_t count(const std::string& sql) {
        return db->acquire()->prepare(sql).scalar_int().value_or(-1);
    }

    std::string grant(storage::rows::SessionOrigin origin, std::int64_t now = 1000) {
        const auto request = services::accounts::check_grant_request(
            " app ", "https://a.example/cb",
            util::base64url_encode(auth::sha256(std::string(43, 'v'))), "S256", " phone ");
        EXPECT_TRUE(request);
        return services::accounts::issue_authorization_code(*db, lis, *request, {"write"}, origin,
                                                            now);
    }
};

TEST(OAuthGrants, AHundredPresentationsOfOneCodeOpenOneSession) {
    GrantFixture f;
    const std::string code = f.grant(storage::rows::SessionOrigin::Password, util::now_millis());
    auth::Authenticator auth;
    auth.db = f.db;
    auth.access_token_ttl_ms = 900000;
    auth.refresh_token_ttl_ms = 2592000000;
    const auto digest = auth::sha256(code);
    std::atomic<int> winners{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 100; ++i) {
        threads.emplace_back([&] {
            const auto grant =
                storage::accounts::redeem_oauth_authorization(*f.db, digest, util::now_millis());
            if (grant) {
                ++winners;
                EXPECT_EQ(grant->client_id, "app");
                EXPECT_EQ(grant->device_name, "phone");
                EXPECT_EQ(grant->scopes, std::vector<std::string>{"write"});
                EXPECT_EQ(grant->origin, storage::rows::SessionOrigin::Password);
                auth::open_session_for(auth, grant->user_id, grant->device_name, grant->scopes,
                                       grant->origin);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(winners.load(), 1);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM session"), 1);
}

TEST(OAuthGrants, ACodeIsRefusedFromItsExpiryOn) {
    GrantFixture f;
    const std::string code = f.grant(storage::rows::SessionOrigin::Oidc, 1000);
    const auto digest = auth::sha256(code);
    EXPECT_FALSE(storage::accounts::redeem_oauth_authorization(
        *f.db, digest, 1000 + storage::accounts::oauth_code_ttl_ms));
    EXPECT_TRUE(storage::accounts::redeem_oauth_authorization(
        *f.db, digest, 999 + storage::accounts::oauth_code_ttl_ms));
    EXPECT_EQ(storage::accounts::prune_expired_authorization_codes(
                  *f.db, 1000 + storage::accounts::oauth_code_ttl_ms),
              1);
}

TEST(OAuthGrants, ARowThatDoesNotDecodeIsStillSpent) {
    GrantFixture f;
    const std::string code = f.grant(storage::rows::SessionOrigin::Password);
    f.db->acquire()->exec("UPDATE oauth_authorization SET scopes_json = '{}'");
    EXPECT_THROW(storage::accounts::redeem_oauth_authorization(*f.db, auth::sha256(code), 2000),
                 storage::Error);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM oauth_authorization WHERE redeemed_at = 2000"), 1);
}

TEST(OAuthGrants, ProviderOnlyEndsWhatTheProviderDidNotOpen) {
    GrantFixture f;
    auto conn = f.db->acquire();
    conn->exec("INSERT INTO device (id, user_id, name, created_at, last_seen_at) VALUES "
               "('00000000-0000-4000-8000-0000000000d1', '" +
               f.lis.to_string() + "', 'd', 1, 1)");
    for (const char* origin : {"password", "oidc", "delegated", "legacy", "oidc"}) {
        conn->exec("INSERT INTO session (id, user_id, device_id, access_token_hash, "
                   "refresh_token_hash, access_expires_at, refresh_expires_at, created_at, "
                   "last_used_at, origin) VALUES ('" +
                   Uuid::v4().to_string() + "', '" + f.lis.to_string() +
                   "', '00000000-0000-4000-8000-0000000000d1', randomblob(32), randomblob(32), "
                   "9000000000000, 9000000000001, 1, 1, '" +
                   origin + "')");
    }
    // An already revoked password session is not counted again.
    conn->exec("UPDATE session SET revoked_at = 7 WHERE rowid = (SELECT MIN(rowid) FROM session)");
    for (auto origin :
         {storage::rows::SessionOrigin::Password, storage::rows::SessionOrigin::Oidc,
          storage::rows::SessionOrigin::Delegated, storage::rows::SessionOrigin::Legacy}) {
        f.grant(origin);
    }
    const std::string spent = f.grant(storage::rows::SessionOrigin::Password);
    storage::accounts::redeem_oauth_authorization(*f.db, auth::sha256(spent), 1001);

    const auto ended = storage::accounts::enforce_provider_only(*f.db, 5000);
    EXPECT_EQ(ended.sessions_revoked, 2);
    EXPECT_EQ(ended.codes_spent, 3);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM session WHERE revoked_at IS NULL AND origin = 'oidc'"),
              2);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM session WHERE revoked_at IS NULL"), 2);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM oauth_authorization WHERE redeemed_at IS NULL"), 1);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM oauth_authorization WHERE redeemed_at = 1001"), 1);

    // A second boot finds nothing and still records it.
    const auto again = storage::accounts::enforce_provider_only(*f.db, 6000);
    EXPECT_EQ(again.sessions_revoked, 0);
    EXPECT_EQ(again.codes_spent, 0);
    auto rows = conn->prepare("SELECT details_json, actor_user_id IS NULL AND subject_id IS NULL "
                              "FROM audit_event WHERE kind = 'oidc.only_enforced' ORDER BY "
                              "occurred_at");
    ASSERT_TRUE(rows.step());
    EXPECT_EQ(rows.row().text(0), R"({"sessions_revoked":2,"codes_spent":3})");
    EXPECT_EQ(rows.row().integer(1), 1);
    ASSERT_TRUE(rows.step());
    EXPECT_EQ(rows.row().text(0), R"({"sessions_revoked":0,"codes_spent":0})");
}

TEST(OAuthGrants, VerifierIsCheckedByLengthThenByItsS256Transform) {
    const std::string verifier(43, '~'); // outside the unreserved set: not tested
    const std::string challenge = util::base64url_encode(auth::sha256(verifier));
    EXPECT_TRUE(services::accounts::verifier_matches(challenge, verifier));
    EXPECT_FALSE(services::accounts::verifier_matches(challenge, verifier.substr(1)));
    const std::string long_one(128, 'x');
    EXPECT_TRUE(services::accounts::verifier_matches(util::base64url_encode(auth::sha256(long_one)),
                                                     long_one));
    const std::string too_long(129, 'x');
    EXPECT_FALSE(services::accounts::verifier_matches(
        util::base64url_encode(auth::sha256(too_long)), too_long));
}

} // namespace
} // namespace tarnwick
