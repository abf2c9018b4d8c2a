#include "auth/credentials.hpp"

#include "auth/sessions_fixture.hpp"

namespace tarnwick::access {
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
        const std::string text = security::random_token("twapi_");
        const auto digest = security::sha256(text);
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
    const auto issued = authentication::sign_in_with_password(auth, "alice", "correct horse 1",
                                                              "phone", {"10.0.0.1"});
    const std::int64_t now = clock::now_millis();
    auto admitted = resolve(*db, issued.access_token, AccessLevel::Write, now);
    ASSERT_TRUE(admitted.principal);
    EXPECT_EQ(admitted.principal->origin, SessionOrigin::Password);
    EXPECT_TRUE(admitted.principal->session_id);
    exec("UPDATE device SET revoked_at = 1");
    EXPECT_EQ(resolve(*db, issued.access_token, AccessLevel::Read, now).refusal,
              Refusal::Unauthorized);
    exec("UPDATE device SET revoked_at = NULL");
    exec("UPDATE account SET disabled = 1");
    EXPECT_EQ(resolve(*db, issued.access_token, AccessLevel::Read, now).refusal,
              Refusal::Unauthorized);
}

} // namespace
} // namespace tarnwick::access
