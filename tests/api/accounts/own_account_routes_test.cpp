// A person's own password and other sessions through the API: the current password asked
// behind the limiter, every other session ended and the caller's kept, and the credentials that
// may not stand in for a person.

#include "api/admin_users_fixture.hpp"

namespace tarnwick::test {
namespace {

class OwnAccountRoutes : public AdminUsersRoutes {
protected:
    void SetUp() override {
        AdminUsersRoutes::SetUp();
        lis_id = user("lis");
        lis = sessions[lis_id];
        other = bearer(login("lis"));
    }

    static std::string change(std::string_view current, std::string_view next) {
        return R"({"current_password":")" + std::string(current) + R"(","new_password":")" +
               std::string(next) + "\"}";
    }

    std::int64_t open_sessions(const std::string& account) {
        return count("SELECT COUNT(*) FROM session WHERE revoked_at IS NULL AND user_id = '" +
                     account + "'");
    }

    bool signs_in(std::string_view password) {
        return call("POST", "/api/v2/auth/login",
                    R"({"username":"lis","password":")" + std::string(password) +
                        R"(","device_name":"d"})")
                   .status == 200;
    }

    Headers lis;
    Headers other;
    std::string lis_id;
};

TEST_F(OwnAccountRoutes, ANewPasswordEndsTheOtherSessionsAndKeepsTheCallers) {
    const std::int64_t root_sessions = open_sessions(root_id);
    const auto answer =
        call("PUT", "/api/v2/account/password", change("correct horse 1", "battery staple 2"), lis);
    ASSERT_EQ(answer.status, 204) << answer.body;

    EXPECT_EQ(call("GET", "/api/v2/libraries", {}, lis).status, 200);
    EXPECT_EQ(call("GET", "/api/v2/libraries", {}, other).status, 401);
    EXPECT_EQ(open_sessions(lis_id), 1);
    EXPECT_EQ(open_sessions(root_id), root_sessions); // nobody else's
    EXPECT_TRUE(signs_in("battery staple 2"));
    EXPECT_FALSE(signs_in("correct horse 1"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_event WHERE kind = 'account.web_password_set' AND "
                    "actor_user_id = '" +
                    lis_id + "' AND subject_id = '" + lis_id + "'"),
              1);
}

TEST_F(OwnAccountRoutes, RefusalsChangeNothing) {
    const std::string token = own_token(lis, R"(["read","write"])");
    struct Case {
        const char* what;
        std::string body;
        Headers headers;
        int status;
        const char* code;
    };
    const Case cases[] = {
        {"wrong current password", change("not my password", "battery staple 2"), lis, 403,
         "password_incorrect"},
        {"new password too short", change("correct horse 1", "short"), lis, 422, nullptr},
        {"an API token", change("correct horse 1", "battery staple 2"), bearer(token), 403,
         "interactive_session_required"},
        {"no credential", change("correct horse 1", "battery staple 2"), {}, 401, nullptr},
        {"a body without the current password", R"({"new_password":"battery staple 2"})", lis, 422,
         nullptr},
    };
    for (const auto& c : cases) {
        const auto answer = call("PUT", "/api/v2/account/password", c.body, c.headers);
        EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
        if (c.code) {
            EXPECT_EQ(member(answer.body, "code"), c.code) << c.what;
        }
    }
    EXPECT_EQ(open_sessions(lis_id), 2);
    EXPECT_TRUE(signs_in("correct horse 1"));
}

TEST_F(OwnAccountRoutes, WrongCurrentPasswordsMeetTheSignInLimiter) {
    int status = 0;
    for (int i = 0; i < 30 && status != 429; ++i) {
        status = call("PUT", "/api/v2/account/password",
                      change("guess " + std::to_string(i), "battery staple 2"), lis)
                     .status;
        ASSERT_TRUE(status == 403 || status == 429) << status;
    }
    EXPECT_EQ(status, 429);
}

TEST_F(OwnAccountRoutes, ProviderOnlyModeHasNoPasswordToChange) {
    configure_provider(true, false);
    const auto answer =
        call("PUT", "/api/v2/account/password", change("correct horse 1", "battery staple 2"), lis);
    EXPECT_EQ(answer.status, 403);
    EXPECT_EQ(member(answer.body, "code"), "password_sign_in_disabled");
}

TEST_F(OwnAccountRoutes, SigningOutElsewhereEndsEveryOtherSessionOfTheAccountOnly) {
    const Headers third = bearer(login("lis"));
    const auto answer = call("DELETE", "/api/v2/account/sessions", {}, lis);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.body, R"({"ended":2})");
    EXPECT_EQ(call("GET", "/api/v2/libraries", {}, lis).status, 200);
    EXPECT_EQ(call("GET", "/api/v2/libraries", {}, other).status, 401);
    EXPECT_EQ(call("GET", "/api/v2/libraries", {}, third).status, 401);
    EXPECT_EQ(call("GET", "/api/v2/libraries", {}, admin).status, 200);
    EXPECT_EQ(call("DELETE", "/api/v2/account/sessions", {}, lis).body, R"({"ended":0})");

    const std::string token = own_token(lis, R"(["read","write"])");
    const auto by_token = call("DELETE", "/api/v2/account/sessions", {}, bearer(token));
    EXPECT_EQ(by_token.status, 403);
    EXPECT_EQ(member(by_token.body, "code"), "interactive_session_required");
    EXPECT_EQ(call("GET", "/api/v2/libraries", {}, lis).status, 200);
}

} // namespace
} // namespace tarnwick::test
