#include "auth/credentials.hpp"

#include "auth/sessions_fixture.hpp"

#include <cstdlib>
#include <fstream>
#include <functional>

namespace tarnwick::auth {
namespace {

using testing::SessionsTest;

TEST(BearerToken, TakesTheTokenAfterTheFirstSpaceOfABearerScheme) {
    const struct {
        std::optional<std::string_view> header;
        std::optional<std::string_view> token;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {"Bearer abc", "abc"},
        {"bEaReR abc", "abc"},
        {"Bearer  abc", " abc"},   // the second space belongs to the token
        {"Bearer abc ", "abc "},   // nothing is trimmed
        {"Bearer", std::nullopt},  // the scheme alone
        {"Bearer ", std::nullopt}, // nothing after the space
        {"Bearer\tabc", std::nullopt},
        {"Basic abc", std::nullopt},
        {"Bearers abc", std::nullopt},
        {"Bearer a\tb", "a\tb"},
        {"Bearer ab\x01", std::nullopt},
        {"Bearer \xc3\xa9", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bearer_token_value(c.header), c.token) << c.header.value_or("(none)");
    }
}

TEST(ScopesAdmit, NarrowOnlyAndCompareExactly) {
    using V = std::vector<std::string>;
    const struct {
        V scopes;
        bool read, write, admin;
    } cases[] = {
        {{}, true, true, true},
        {{"read"}, true, false, false},
        {{"write"}, true, true, false},
        {{"admin"}, true, true, true},
        {{"Write", " admin"}, true, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scopes_admit(AccessLevel::Read, c.scopes), c.read);
        EXPECT_EQ(scopes_admit(AccessLevel::Write, c.scopes), c.write);
        EXPECT_EQ(scopes_admit(AccessLevel::Admin, c.scopes), c.admin);
    }
}

class CredentialsTest : public SessionsTest {
protected:
    // Stores an API token of the account and answers its text.
    std::string add_token(const util::Uuid& owner, std::string_view scopes_json,
                          std::optional<std::int64_t> expires_at = std::nullopt) {
        const std::string text = random_token("twapi_");
        const auto digest = sha256(text);
        auto conn = db->acquire();
        auto stmt = conn->prepare("INSERT INTO api_token (id, user_id, name, token_hash, "
                                  "scopes_json, expires_at, created_at) VALUES (?, ?, 'n', ?, ?, "
                                  "?, 0)");
        stmt.bind(1, util::new_uuid_v4())
            .bind(2, owner.to_string())
            .bind(3, std::vector<std::uint8_t>(digest.begin(), digest.end()))
            .bind(4, scopes_json)
            .bind(5, expires_at);
        stmt.run();
        return text;
    }
    Resolution at(std::string_view token, AccessLevel level, std::int64_t now = 1000000) {
        return resolve(*db, token, level, now);
    }
    std::optional<std::int64_t> last_used() {
        auto conn = db->acquire();
        auto stmt = conn->prepare("SELECT last_used_at FROM api_token");
        stmt.step();
        if (stmt.row().is_null(0)) {
            return std::nullopt;
        }
        return stmt.row().integer(0);
    }
};

TEST_F(CredentialsTest, ApiTokensExpireAtTheirExpiryAndTouchOncePerMinute) {
    const auto token = add_token(alice, "[]", 1000000);
    EXPECT_EQ(at(token, AccessLevel::Read).refusal, Refusal::Unauthorized);
    auto admitted = at(token, AccessLevel::Write, 999999);
    ASSERT_TRUE(admitted.principal);
    EXPECT_EQ(admitted.principal->username, "alice");
    EXPECT_EQ(admitted.principal->expires_at, 1000000);
    EXPECT_FALSE(admitted.principal->session_id);
    EXPECT_EQ(last_used(), 999999);
    exec("UPDATE api_token SET expires_at = NULL");
    ASSERT_TRUE(at(token, AccessLevel::Read, 999999 + 59999).principal);
    EXPECT_EQ(last_used(), 999999);
    ASSERT_TRUE(at(token, AccessLevel::Read, 999999 + 60000).principal);
    EXPECT_EQ(last_used(), 999999 + 60000);
}

TEST_F(CredentialsTest, TheRoleIsCheckedBeforeTheScopes) {
    const util::Uuid root = add_account("root", "admin");
    const struct {
        util::Uuid owner;
        std::string_view scopes;
        AccessLevel level;
        bool admitted;
    } cases[] = {
        {root, R"(["write"])", AccessLevel::Admin, false},
        {root, R"(["write"])", AccessLevel::Write, true},
        {root, "[]", AccessLevel::Admin, true},
        {alice, R"(["admin"])", AccessLevel::Write, true},
        {alice, R"(["admin"])", AccessLevel::Admin, false},
        {alice, R"(["read"])", AccessLevel::Write, false},
        {alice, R"(["read"])", AccessLevel::Read, true},
    };
    for (const auto& c : cases) {
        const auto result = at(add_token(c.owner, c.scopes), c.level);
        EXPECT_EQ(result.principal.has_value(), c.admitted) << c.scopes;
        if (!c.admitted) {
            EXPECT_EQ(result.refusal, Refusal::Forbidden);
        }
    }
}

TEST_F(CredentialsTest, BrokenScopesAreUnavailableAndPrefixesAreCaseSensitive) {
    const auto token = add_token(alice, R"({"not":"a list"})");
    EXPECT_EQ(at(token, AccessLevel::Read).refusal, Refusal::Unavailable);
    std::string upper = add_token(alice, "[]");
    upper.replace(0, 6, "TWAPI_");
    EXPECT_EQ(at(upper, AccessLevel::Read).refusal, Refusal::Unauthorized);
}

TEST_F(CredentialsTest, SessionsNeedALiveDeviceAndAnEnabledAccount) {
    const auto issued =
        sign_in_with_password(auth, "alice", "correct horse 1", "phone", {"10.0.0.1"});
    const std::int64_t now = util::now_millis();
    auto admitted = resolve(*db, issued.access_token, AccessLevel::Write, now);
    ASSERT_TRUE(admitted.principal);
    EXPECT_EQ(admitted.principal->origin, storage::rows::SessionOrigin::Password);
    EXPECT_TRUE(admitted.principal->session_id);
    exec("UPDATE device SET revoked_at = 1");
    EXPECT_EQ(resolve(*db, issued.access_token, AccessLevel::Read, now).refusal,
              Refusal::Unauthorized);
    exec("UPDATE device SET revoked_at = NULL");
    exec("UPDATE account SET disabled = 1");
    EXPECT_EQ(resolve(*db, issued.access_token, AccessLevel::Read, now).refusal,
              Refusal::Unauthorized);
}

// A credential remembered from an earlier check is refused by the very next check after any
// change that refuses it, whoever commits the change: this process or another one (sqlite3).
TEST_F(CredentialsTest, RememberedCredentialsEndWithEveryChangeThatRefusesThem) {
    enum class Kind { Token, Session };
    const struct {
        const char* change;
        Kind kind;
        AccessLevel level;
        std::string sql; // "NAME" stands for the account's name
        Refusal refusal;
    } cases[] = {
        {"token revoked", Kind::Token, AccessLevel::Read, "UPDATE api_token SET revoked_at = 1",
         Refusal::Unauthorized},
        {"token deleted", Kind::Token, AccessLevel::Read, "DELETE FROM api_token",
         Refusal::Unauthorized},
        {"token expiry brought forward", Kind::Token, AccessLevel::Read,
         "UPDATE api_token SET expires_at = 5", Refusal::Unauthorized},
        {"token scopes narrowed", Kind::Token, AccessLevel::Write,
         R"(UPDATE api_token SET scopes_json = '["read"]')", Refusal::Forbidden},
        {"token's account disabled", Kind::Token, AccessLevel::Read,
         "UPDATE account SET disabled = 1 WHERE username = 'NAME'", Refusal::Unauthorized},
        {"token's account deleted", Kind::Token, AccessLevel::Read,
         "DELETE FROM account WHERE username = 'NAME'", Refusal::Unauthorized},
        {"token's administrator demoted", Kind::Token, AccessLevel::Admin,
         "UPDATE account SET role = 'user' WHERE username = 'NAME'", Refusal::Forbidden},
        {"session revoked", Kind::Session, AccessLevel::Read, "UPDATE session SET revoked_at = 1",
         Refusal::Unauthorized},
        {"session's device revoked", Kind::Session, AccessLevel::Read,
         "UPDATE device SET revoked_at = 1", Refusal::Unauthorized},
        {"session's access token replaced", Kind::Session, AccessLevel::Read,
         "UPDATE session SET access_token_hash = randomblob(32)", Refusal::Unauthorized},
        {"session's account disabled", Kind::Session, AccessLevel::Read,
         "UPDATE account SET disabled = 1 WHERE username = 'NAME'", Refusal::Unauthorized},
        {"session's account deleted", Kind::Session, AccessLevel::Read,
         "DELETE FROM account WHERE username = 'NAME'", Refusal::Unauthorized},
        {"session's administrator demoted", Kind::Session, AccessLevel::Admin,
         "UPDATE account SET role = 'user' WHERE username = 'NAME'", Refusal::Forbidden},
    };
    const std::string file = (dir / "tarnwick.db").string();
    const std::string script = (dir / "change.sql").string();
    const auto writers =
        storage::testing::both_writers([&](const std::string& sql) { exec(sql); }, file, script);
    int number = 0;
    for (const auto& writer : writers) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(writer.name) + ": " + c.change);
            const std::string name = "root" + std::to_string(++number);
            const util::Uuid root = add_account(name, "admin");
            const std::string token =
                c.kind == Kind::Token
                    ? add_token(root, "[]")
                    : sign_in_with_password(auth, name, "correct horse 1", "phone", {"10.0.0.1"})
                          .access_token;
            const std::int64_t now = util::now_millis();
            // The first check of a token writes its `last_used_at`; the second is remembered.
            ASSERT_TRUE(resolve(*db, token, c.level, now).principal);
            ASSERT_TRUE(resolve(*db, token, c.level, now).principal);
            const auto remembered = remembered_caller(*db, token, c.level, now);
            ASSERT_TRUE(remembered);
            EXPECT_EQ(remembered->account_id, root);

            std::string sql = c.sql;
            if (const auto at = sql.find("NAME"); at != std::string::npos) {
                sql.replace(at, 4, name);
            }
            writer.commit(sql);
            EXPECT_FALSE(remembered_caller(*db, token, c.level, now));
            const auto after = resolve(*db, token, c.level, now);
            EXPECT_FALSE(after.principal);
            EXPECT_EQ(after.refusal, c.refusal);
        }
    }
}

TEST_F(CredentialsTest, RememberedCredentialsEndAtTheirOwnExpiry) {
    const auto token = add_token(alice, "[]", 2000000);
    ASSERT_TRUE(at(token, AccessLevel::Read, 1000000).principal);
    ASSERT_TRUE(at(token, AccessLevel::Read, 1000001).principal);
    EXPECT_TRUE(remembered_caller(*db, token, AccessLevel::Read, 1000002));
    EXPECT_EQ(at(token, AccessLevel::Read, 2000000).refusal, Refusal::Unauthorized);
    EXPECT_FALSE(remembered_caller(*db, token, AccessLevel::Read, 2000000));

    const auto issued =
        sign_in_with_password(auth, "alice", "correct horse 1", "phone", {"10.0.0.1"});
    const std::int64_t expires_at = scalar("SELECT access_expires_at FROM session");
    ASSERT_TRUE(resolve(*db, issued.access_token, AccessLevel::Read, expires_at - 2).principal);
    EXPECT_TRUE(remembered_caller(*db, issued.access_token, AccessLevel::Read, expires_at - 1));
    EXPECT_FALSE(remembered_caller(*db, issued.access_token, AccessLevel::Read, expires_at));
    EXPECT_EQ(resolve(*db, issued.access_token, AccessLevel::Read, expires_at).refusal,
              Refusal::Unauthorized);
}

// An API token checked from memory still has its `last_used_at` written once a minute: the
// remembered answer is not given while the write is due.
TEST_F(CredentialsTest, RememberedApiTokensStillTouchOncePerMinute) {
    const auto token = add_token(alice, "[]");
    ASSERT_TRUE(at(token, AccessLevel::Read, 1000000).principal);
    ASSERT_TRUE(at(token, AccessLevel::Read, 1000001).principal);
    EXPECT_TRUE(remembered_caller(*db, token, AccessLevel::Read, 1059999));
    EXPECT_FALSE(remembered_caller(*db, token, AccessLevel::Read, 1060000));
    ASSERT_TRUE(at(token, AccessLevel::Read, 1060000).principal);
    EXPECT_EQ(last_used(), 1060000);
}

} // namespace
} // namespace tarnwick::auth
