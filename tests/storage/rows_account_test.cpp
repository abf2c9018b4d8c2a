// Account, credential, session and token rows, and the scope rule of new credentials.

#include <gtest/gtest.h>

#include "rows_test_support.hpp"
#include "storage/rows/account_rows.hpp"
#include "util/service_error.hpp"

namespace tarnwick {
namespace {

using rows_test::decode_error_of;
using rows_test::with_row;
using storage::DecodeError;

using rows_test::kId;

class AccountRows : public ::testing::Test {
protected:
    std::string account(const std::string& role, const std::string& disabled = "0") {
        return "SELECT '" + kId + "' AS id, 'alice' AS username, '$argon2id$x' AS password_hash, " +
               role + " AS role, " + disabled + " AS disabled";
    }
    storage::Connection conn{":memory:"};
};

TEST_F(AccountRows, RoleTextsAreExact) {
    with_row(conn, account("'admin'", "2"), [](const storage::Row& row) {
        const storage::rows::AccountRow a = storage::rows::AccountRow::from_row(row);
        EXPECT_EQ(a.role, storage::rows::AccountRole::Admin);
        EXPECT_TRUE(a.disabled);
    });
    with_row(conn, account("'user'", "-1"), [](const storage::Row& row) {
        EXPECT_TRUE(storage::rows::AccountRow::from_row(row).disabled);
    });
    for (const std::string bad : {"Admin", " admin", ""}) {
        with_row(conn, account("'" + bad + "'"), [&](const storage::Row& row) {
            const auto e = decode_error_of([&] { storage::rows::AccountRow::from_row(row); });
            EXPECT_EQ(e.kind(), DecodeError::Kind::Decode);
            EXPECT_EQ(e.reason(), "unknown account role: " + bad);
        });
    }
    EXPECT_THROW(storage::rows::account_role_from_str("root"), std::invalid_argument);
    try {
        storage::rows::account_role_from_str("root");
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "unknown account role: root");
    }
}

TEST_F(AccountRows, SessionOriginTextsAreExact) {
    EXPECT_EQ(storage::rows::parse_session_origin("delegated"),
              storage::rows::SessionOrigin::Delegated);
    EXPECT_EQ(storage::rows::parse_session_origin("legacy"), storage::rows::SessionOrigin::Legacy);
    const auto e = decode_error_of([] { storage::rows::parse_session_origin("Password"); });
    EXPECT_EQ(e.reason(), "unknown session origin Password");
}

TEST_F(AccountRows, SessionRefreshRowReadsScopesAndOrigin) {
    const std::string base = "SELECT '" + kId + "' AS id, '" + kId + "' AS user_id, '" + kId +
                             "' AS device_id, 'bob' AS username, 'user' AS role,"
                             " 99 AS refresh_expires_at, ";
    with_row(conn, base + "'[]' AS scopes_json, 'oidc' AS origin", [](const storage::Row& row) {
        const auto s = storage::rows::session_refresh_row(row);
        EXPECT_TRUE(s.scopes.empty());
        EXPECT_EQ(s.origin, storage::rows::SessionOrigin::Oidc);
        EXPECT_EQ(s.refresh_expires_at, 99);
    });
    with_row(conn, base + "'\"write\"' AS scopes_json, 'oidc' AS origin",
             [](const storage::Row& row) {
                 const auto e = decode_error_of([&] { storage::rows::session_refresh_row(row); });
                 EXPECT_EQ(e.kind(), DecodeError::Kind::Decode);
             });
}

TEST_F(AccountRows, UserItemLinkAndProviderRules) {
    const std::string base = ", '" + kId +
                             "' AS id, 'u' AS username, 'user' AS role,"
                             " 0 AS disabled, 1 AS has_credential, 0 AS created_by_provider,"
                             " 1 AS has_web_password";
    with_row(conn, "SELECT NULL AS subject, 5 AS linked_at, NULL AS last_sign_in_at" + base,
             [](const storage::Row& row) {
                 for (const bool group : {false, true}) {
                     const storage::rows::UserItem u =
                         storage::rows::UserItem::from_row(row, group);
                     EXPECT_FALSE(u.oidc);
                     EXPECT_FALSE(u.role_managed_by_provider);
                     EXPECT_TRUE(u.has_subsonic_credential);
                     EXPECT_TRUE(u.has_web_password);
                     EXPECT_TRUE(u.folder_ids.empty());
                 }
             });
    with_row(conn, "SELECT 'sub' AS subject, 5 AS linked_at, NULL AS last_sign_in_at" + base,
             [](const storage::Row& row) {
                 EXPECT_FALSE(
                     storage::rows::UserItem::from_row(row, false).role_managed_by_provider);
                 const storage::rows::UserItem u = storage::rows::UserItem::from_row(row, true);
                 EXPECT_TRUE(u.role_managed_by_provider);
                 EXPECT_EQ(u.oidc, (storage::rows::OidcLink{"sub", 5, std::nullopt}));
             });
}

TEST_F(AccountRows, SubsonicNonceMustBeTwelveBytesAndIsReadFirst) {
    const std::string rest = ", 'not-a-uuid' AS id, 'u' AS username, 'h' AS password_hash,"
                             " 'Admin' AS role, 0 AS disabled, x'AA' AS password_ciphertext";
    for (const int length : {0, 11, 13}) {
        with_row(
            conn, "SELECT zeroblob(" + std::to_string(length) + ") AS password_nonce" + rest,
            [&](const storage::Row& row) {
                const auto e =
                    decode_error_of([&] { storage::rows::SubsonicCredentialRow::from_row(row); });
                EXPECT_EQ(e.reason(), "invalid credential nonce length: " + std::to_string(length));
            });
    }
    with_row(conn,
             "SELECT zeroblob(12) AS password_nonce, '" + kId +
                 "' AS id, 'u' AS username, 'h' AS password_hash, 'admin' AS role,"
                 " 0 AS disabled, x'0102' AS password_ciphertext",
             [](const storage::Row& row) {
                 const auto c = storage::rows::SubsonicCredentialRow::from_row(row);
                 EXPECT_EQ(c.role, storage::rows::AccountRole::Admin);
                 EXPECT_EQ(c.password_ciphertext, (std::vector<std::uint8_t>{1, 2}));
             });
}

TEST_F(AccountRows, ApiTokenOptionalTimes) {
    with_row(conn,
             "SELECT '" + kId +
                 "' AS id, 'cli' AS name, '[\"write\"]' AS scopes_json, NULL AS expires_at,"
                 " 7 AS created_at, NULL AS last_used_at, NULL AS revoked_at",
             [](const storage::Row& row) {
                 const auto t = storage::rows::ApiTokenRecord::from_row(row);
                 EXPECT_EQ(t.scopes, std::vector<std::string>{"write"});
                 EXPECT_FALSE(t.expires_at || t.last_used_at || t.revoked_at);
             });
}

TEST(DeriveScopes, NeverWidensTheCallersScopes) {
    using V = std::vector<std::string>;
    struct Case {
        V caller;
        V requested;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {{}, {}, true},
        {{}, {"admin"}, true},
        {{"write"}, {" write "}, true},
        {{" write"}, {"write"}, false},
        {{"write"}, {"admin"}, false},
        {{"admin"}, {"write", "anything"}, true},
        {{"admin"}, {"admin"}, true},
        {{"read"}, {}, false},
        {{"read"}, {"read", ""}, true},
        {{"read"}, {"write"}, false},
        {{"Write"}, {"write"}, false},
    };
    for (const auto& c : cases) {
        if (c.allowed) {
            EXPECT_NO_THROW(storage::rows::derive_scopes(c.caller, c.requested));
        } else {
            try {
                storage::rows::derive_scopes(c.caller, c.requested);
                ADD_FAILURE() << "allowed";
            } catch (const util::ServiceError& e) {
                EXPECT_EQ(e.kind(), util::ServiceError::Kind::Forbidden);
            }
        }
    }
}

} // namespace
} // namespace tarnwick
