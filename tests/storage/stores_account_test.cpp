// Account look-ups, devices, Subsonic credential revocation, audit events and the pruning of
// expired authorisation codes, on a migrated database file.

#include <gtest/gtest.h>

#include <thread>

#include "database_test_support.hpp"
#include "storage/accounts/account_store.hpp"
#include "util/logging.hpp"

namespace tarnwick {
namespace {

using storage::testing::migrated_database;
using storage::testing::TempDir;

const util::Uuid kAdmin = *util::Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
const util::Uuid kUser = *util::Uuid::parse("6ba7b810-9dad-41d1-80b4-00c04fd430c8");

class Stores : public ::testing::Test {
protected:
    void SetUp() override {
        exec("INSERT INTO account (id, username, password_hash, role, disabled, created_at,"
             " updated_at) VALUES ('" +
             kAdmin.to_string() +
             "', 'admin', 'h1', 'admin', 0, 1, 1),"
             " ('" +
             kUser.to_string() + "', '\u00C9mile', 'h2', 'user', 1, 1, 1)");
    }
    void exec(const std::string& sql) { db.acquire()->exec(sql); }
    std::int64_t count(const std::string& sql) { return *db.acquire()->prepare(sql).scalar_int(); }
    std::optional<std::string> text(const std::string& sql) {
        return db.acquire()->prepare(sql).scalar_text();
    }

    TempDir dir;
    storage::Database db = migrated_database(dir / "tarnwick.db");
};

TEST_F(Stores, FindsAccountsByIdAndByNameIgnoringAsciiCaseOnly) {
    const auto admin = storage::accounts::find_by_username(db, "ADMIN");
    ASSERT_TRUE(admin);
    EXPECT_EQ(admin->id, kAdmin);
    EXPECT_EQ(admin->role, storage::rows::AccountRole::Admin);
    EXPECT_FALSE(admin->disabled);
    EXPECT_TRUE(storage::accounts::find_by_username(db, "\u00C9MILE").has_value());
    EXPECT_FALSE(storage::accounts::find_by_username(db, "\u00E9mile").has_value());
    EXPECT_FALSE(storage::accounts::find_by_username(db, "nobody").has_value());

    const auto user = storage::accounts::find_by_id(db, kUser);
    ASSERT_TRUE(user);
    EXPECT_EQ(user->username, "\u00C9mile");
    EXPECT_TRUE(user->disabled);
    EXPECT_FALSE(storage::accounts::find_by_id(db, util::Uuid::v4()).has_value());
}

TEST_F(Stores, RegisteredDeviceIsSeenWhenCreated) {
    const util::Uuid device = storage::accounts::register_device(db, kUser, "Phone", 1234);
    const std::string where = " FROM device WHERE id = '" + device.to_string() + "'";
    EXPECT_EQ(count("SELECT created_at" + where), 1234);
    EXPECT_EQ(count("SELECT last_seen_at" + where), 1234);
    EXPECT_EQ(count("SELECT revoked_at IS NULL" + where), 1);
    EXPECT_EQ(text("SELECT user_id" + where), kUser.to_string());
    EXPECT_THROW(storage::accounts::register_device(db, kUser, "   ", 1), storage::Error);
}

TEST_F(Stores, RevokingACredentialAuditsOnlyWhenOneWasRemoved) {
    EXPECT_FALSE(storage::accounts::revoke_credential(db, kAdmin, kUser, 10));
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_event"), 0);

    exec("INSERT INTO subsonic_credential (user_id, password_nonce, password_ciphertext,"
         " api_key_hash, created_at, updated_at) VALUES ('" +
         kUser.to_string() + "', zeroblob(12), x'01', zeroblob(32), 1, 1)");
    EXPECT_TRUE(storage::accounts::revoke_credential(db, kAdmin, kUser, 20));
    EXPECT_EQ(count("SELECT COUNT(*) FROM subsonic_credential"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_event"), 1);
    EXPECT_EQ(text("SELECT kind || ' ' || actor_user_id || ' ' || subject_id || ' ' ||"
                   " occurred_at || ' ' || details_json FROM audit_event"),
              "subsonic.credential_revoked " + kAdmin.to_string() + " " + kUser.to_string() +
                  " 20 {}");
}

TEST_F(Stores, AuditEventsFollowTheCallersTransaction) {
    {
        auto guard = storage::write_lock(db);
        auto tx = storage::begin_immediate(db);
        storage::audit::insert_audit_event(
            *tx, {std::nullopt, storage::audit::library_created, kUser, 5});
        // Dropped without commit.
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_event"), 0);
    {
        auto guard = storage::write_lock(db);
        auto tx = storage::begin_immediate(db);
        storage::audit::insert_audit_event(
            *tx, {std::nullopt, storage::audit::account_created, std::nullopt, 6});
        tx.commit();
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_event WHERE actor_user_id IS NULL AND"
                    " subject_id IS NULL AND details_json = '{}' AND kind = 'account.created'"),
              1);
}

TEST_F(Stores, PruningDeletesCodesExpiredAtOrBeforeNow) {
    auto code = [&](int n, std::int64_t expires) {
        exec("INSERT INTO oauth_authorization (code_hash, user_id, client_id, redirect_uri,"
             " code_challenge, device_name, created_at, expires_at) VALUES (zeroblob(" +
             std::to_string(n) + "), '" + kUser.to_string() + "', 'c', 'r', 'x', 'd', 0, " +
             std::to_string(expires) + ")");
    };
    code(1, 999);
    code(2, 1000);
    code(3, 1001);
    EXPECT_EQ(storage::accounts::prune_expired_authorization_codes(db, 1000), 2);
    EXPECT_EQ(count("SELECT expires_at FROM oauth_authorization"), 1001);
    EXPECT_EQ(storage::accounts::prune_expired_authorization_codes(db, 1000), 0);
}

struct Lines {
    std::mutex mutex;
    std::vector<std::string> lines;
};

void capture_account_log(std::string_view line, void* context) {
    auto* lines = static_cast<Lines*>(context);
    std::lock_guard lock(lines->mutex);
    lines->lines.emplace_back(line);
}

TEST_F(Stores, PruneTaskRunsAtOnceAndStopsOnRequest) {
    exec("INSERT INTO oauth_authorization (code_hash, user_id, client_id, redirect_uri,"
         " code_challenge, device_name, created_at, expires_at) VALUES (zeroblob(4), '" +
         kUser.to_string() + "', 'c', 'r', 'x', 'd', 0, 1)");
    Lines lines;
    util::install_logging({"debug", false, false}, capture_account_log, &lines);
    std::jthread task(storage::accounts::prune_authorization_codes, db);
    for (int i = 0; i < 3000 && count("SELECT COUNT(*) FROM oauth_authorization") > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM oauth_authorization"), 0);
    task.request_stop();
    task.join();
    util::install_logging({}, nullptr, nullptr);
    std::lock_guard lock(lines.mutex);
    ASSERT_FALSE(lines.lines.empty());
    EXPECT_NE(lines.lines[0].find("pruned expired authorization codes"), std::string::npos);
    EXPECT_NE(lines.lines[0].find("removed"), std::string::npos);
}

} // namespace
} // namespace tarnwick
