#pragma once

// A migrated database with one account, and an authenticator over it.

#include <gtest/gtest.h>

#include "auth/authentication.hpp"
#include "storage/database_test_support.hpp"
#include "util/clock.hpp"

namespace tarnwick::testing {

class SessionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        db = std::make_shared<storage::Database>(
            storage::testing::migrated_database(dir / "tarnwick.db"));
        auth.db = db;
        auth.limiter = auth::SignInLimiter::create(2);
        auth.placeholder_hash = std::make_shared<const std::string>(hash);
        auth.access_token_ttl_ms = 900000;
        auth.refresh_token_ttl_ms = 2592000000;
        alice = add_account("alice", "user");
    }

    util::Uuid add_account(std::string_view name, std::string_view role,
                           std::string_view password_hash = hash) {
        const util::Uuid id = util::Uuid::v4();
        exec("INSERT INTO account (id, username, password_hash, role, created_at, updated_at) "
             "VALUES (?, ?, ?, ?, 0, 0)",
             {id.to_string(), std::string(name), std::string(password_hash), std::string(role)});
        return id;
    }

    void exec(std::string_view sql, std::vector<std::string> texts = {}) {
        auto conn = db->acquire();
        auto stmt = conn->prepare(sql);
        for (std::size_t i = 0; i < texts.size(); ++i) {
            stmt.bind(static_cast<int>(i + 1), texts[i]);
        }
        stmt.run();
    }

    std::int64_t scalar(std::string_view sql) {
        auto conn = db->acquire();
        return conn->prepare(sql).scalar_int().value_or(-1);
    }

    // The hash of "correct horse 1", made once for the whole suite.
    static inline const std::string hash = auth::hash_password("correct horse 1");

    storage::testing::TempDir dir;
    std::shared_ptr<storage::Database> db;
    auth::Authenticator auth;
    util::Uuid alice;
};

} // namespace tarnwick::testing
