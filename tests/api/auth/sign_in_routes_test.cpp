#include <gtest/gtest.h>

#include "json_member.hpp"

#include "api/auth/access.hpp"
#include "api/auth/web_session.hpp"
#include "api/in_process_api.hpp"
#include "api/routes.hpp"
#include "auth/setup_token.hpp"
#include "http/api_error.hpp"
#include "storage/database_test_support.hpp"

namespace tarnwick {
namespace {

using http::Request;
using http::Response;

class SignInRoutes : public test::InProcessApi {};

TEST_F(SignInRoutes, InputsDecodeBeforeTheCredentialIsLookedAt) {
    auto answer = call("DELETE", "/api/v2/api-tokens/xyz");
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body, "Invalid URL: token_id: UUID parsing failed: invalid length: expected "
                           "length 32 for simple format, found 3");
    answer = call("POST", "/api/v2/api-tokens", "{");
    EXPECT_EQ(answer.status, 400);
    EXPECT_TRUE(answer.body.starts_with("Failed to parse the request body as JSON: "));
    answer = call("POST", "/api/v2/api-tokens", R"({"scopes":[]})");
    EXPECT_EQ(answer.status, 422) << answer.body;
    answer = call("POST", "/api/v2/api-tokens", R"({"name":"x"})");
    EXPECT_EQ(answer.status, 401);
    EXPECT_EQ(call("GET", "/api/v2/api-tokens", {}, bearer("twa_nothing")).status, 401);
}

TEST_F(SignInRoutes, SetupChecksOriginTokenAndNamesThenCreatesOneAdministrator) {
    EXPECT_EQ(call("GET", "/api/v2/setup").body,
              R"({"required":true,"music_folder_set":false,"setup_token_file":null})");
    const std::string good =
        R"(","password":"correct horse 1","setup_token":")" + std::string(token) + "\"}";
    const struct {
        std::string body;
        std::optional<std::string> origin;
        int status;
        std::string_view code;
    } cases[] = {
        {R"({"username":"root)" + good, std::nullopt, 403, "forbidden"},
        {R"({"username":"root)" + good, "null", 403, "forbidden"},
        {R"({"username":"root)" + good, "http://tw.test/path", 403, "forbidden"},
        {R"({"username":"root)" + good, "http://other.test", 403, "origin_rejected"},
        {R"({"username":"root","password":"correct horse 1"})", "http://tw.test", 403,
         "setup_token_rejected"},
        {R"({"username":"ro)" + good, "http://tw.test", 422, "validation_error"},
        {R"({"username":"r o)" + good, "http://tw.test", 422, "validation_error"},
        {R"({"username":"root","password":"eleven byte","setup_token":")" + std::string(token) +
             "\"}",
         "http://TW.test", 422, "validation_error"},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, std::string>> headers;
        if (c.origin) {
            headers.emplace_back("origin", *c.origin);
        }
        const auto answer = call("POST", "/api/v2/setup", c.body, headers);
        EXPECT_EQ(answer.status, c.status) << c.body;
        EXPECT_EQ(member(answer.body, "code"), c.code) << c.body;
        // A refusal for the origin says which header to look at.
        if (c.code == "forbidden" || c.code == "origin_rejected") {
            EXPECT_NE(member(answer.body, "message").find("the Origin header is "),
                      std::string::npos)
                << answer.body;
        }
    }
    const auto created = call("POST", "/api/v2/setup", R"({"username":" root )" + good,
                              {{"origin", "http://tw.test"}});
    EXPECT_EQ(created.status, 201);
    EXPECT_TRUE(created.body.ends_with(R"(","library":null})"));
    EXPECT_EQ(call("POST", "/api/v2/setup", R"({"username":"other)" + good,
                   {{"origin", "http://tw.test"}})
                  .status,
              409);
    EXPECT_EQ(call("GET", "/api/v2/setup").body,
              R"({"required":false,"music_folder_set":false,"setup_token_file":null})");
    EXPECT_FALSE(login("ROOT").empty());
}

TEST_F(SignInRoutes, TokensAreNarrowedExpireAndRevokeOnce) {
    const std::string session = admin_session();
    auto created = call("POST", "/api/v2/api-tokens",
                        R"({"name":"  laptop  ","scopes":[" write "]})", bearer(session));
    ASSERT_EQ(created.status, 201) << created.body;
    EXPECT_EQ(member(created.body, "name"), "laptop");
    EXPECT_NE(created.body.find(R"("scopes":["write"])"), std::string::npos);
    const std::string secret = member(created.body, "secret");
    EXPECT_EQ(secret.size(), 49u);
    const std::string id = member(created.body, "id");

    // A write-scoped token is below the administrators' level; it may not mint wider.
    EXPECT_EQ(call("GET", "/api/v2/admin/users/ROOT/tokens", {}, bearer(secret)).status, 403);
    EXPECT_EQ(call("POST", "/api/v2/api-tokens", R"({"name":"x"})", bearer(secret)).status, 403);
    EXPECT_EQ(
        call("POST", "/api/v2/api-tokens", R"({"name":"x","scopes":["admin"]})", bearer(secret))
            .status,
        403);
    EXPECT_EQ(call("POST", "/api/v2/api-tokens", R"({"name":"   "})", bearer(session)).status, 422);
    EXPECT_EQ(call("POST", "/api/v2/api-tokens", R"({"name":")" + std::string(121, 'n') + "\"}",
                   bearer(session))
                  .status,
              422);

    const auto listed = call("GET", "/api/v2/admin/users/ROOT/tokens", {}, bearer(session));
    EXPECT_EQ(listed.status, 200);
    EXPECT_EQ(listed.body.find("secret"), std::string::npos);
    EXPECT_EQ(call("GET", "/api/v2/admin/users/nobody/tokens", {}, bearer(session)).status, 404);

    // An administrator's token for an account never expires.
    auto issued =
        call("POST", "/api/v2/admin/users/root/tokens", R"({"name":"forever"})", bearer(session));
    EXPECT_EQ(issued.status, 201);
    EXPECT_NE(issued.body.find(R"("expires_at":null)"), std::string::npos);

    EXPECT_EQ(call("DELETE", "/api/v2/api-tokens/" + id, {}, bearer(secret)).status, 204);
    EXPECT_EQ(call("DELETE", "/api/v2/api-tokens/" + id, {}, bearer(session)).status, 404);
    EXPECT_EQ(call("GET", "/api/v2/api-tokens", {}, bearer(secret)).status, 401);
}

TEST_F(SignInRoutes, BrowserSessionsRefreshWithCookiesAndSignOutClearsThem) {
    admin_session();
    const std::string login_body =
        R"({"username":"root","password":"correct horse 1","device_name":"web"})";
    EXPECT_EQ(call("POST", "/api/v2/web/auth/login", login_body).status, 403);
    const auto signed_in =
        call("POST", "/api/v2/web/auth/login", login_body, {{"origin", "http://tw.test"}});
    ASSERT_EQ(signed_in.status, 200);
    EXPECT_EQ(signed_in.body.find("refresh_token"), std::string::npos);
    const auto cookies = signed_in.headers.get_all("set-cookie");
    ASSERT_EQ(cookies.size(), 3u);
    const std::string refresh(cookies[0].substr(0, cookies[0].find(';')));
    const std::string csrf(cookies[1].substr(0, cookies[1].find(';')));
    const std::string csrf_value = csrf.substr(csrf.find('=') + 1);
    const std::string jar = refresh + "; " + csrf;
    // The sync socket's cookie: the answer's own access token, HttpOnly, for its lifetime.
    const auto first_token = member(signed_in.body, "access_token");
    EXPECT_EQ(cookies[2], "tarnwick-socket=" + first_token +
                              "; Path=/api/v2/sync/socket; HttpOnly; SameSite=Strict; Max-Age=900");

    const auto refreshed =
        call("POST", "/api/v2/web/auth/refresh", {},
             {{"origin", "http://tw.test"}, {"cookie", jar}, {"x-tarnwick-csrf", csrf_value}});
    EXPECT_EQ(refreshed.status, 200);
    const auto renewed = refreshed.headers.get_all("set-cookie");
    ASSERT_EQ(renewed.size(), 3u);
    const auto second_token = member(refreshed.body, "access_token");
    EXPECT_NE(second_token, first_token);
    EXPECT_EQ(renewed[2], "tarnwick-socket=" + second_token +
                              "; Path=/api/v2/sync/socket; HttpOnly; SameSite=Strict; Max-Age=900");
    const std::string renewed_jar = std::string(renewed[0].substr(0, renewed[0].find(';'))) + "; " +
                                    std::string(renewed[1].substr(0, renewed[1].find(';')));
    const std::string renewed_csrf(renewed[1].substr(
        renewed[1].find('=') + 1, renewed[1].find(';') - renewed[1].find('=') - 1));

    const auto wrong = call(
        "POST", "/api/v2/web/auth/logout", {},
        {{"origin", "http://tw.test"}, {"cookie", jar}, {"x-tarnwick-csrf", csrf_value + "x"}});
    EXPECT_EQ(wrong.status, 403);
    EXPECT_FALSE(wrong.headers.contains("set-cookie"));

    const auto no_refresh =
        call("POST", "/api/v2/web/auth/logout", {},
             {{"origin", "http://tw.test"}, {"cookie", csrf}, {"x-tarnwick-csrf", csrf_value}});
    EXPECT_EQ(no_refresh.status, 401);
    const auto cleared = no_refresh.headers.get_all("set-cookie");
    ASSERT_EQ(cleared.size(), 3u);
    EXPECT_EQ(cleared[0],
              "tarnwick-refresh=; Path=/api/v2/web/auth; SameSite=Strict; Max-Age=0; HttpOnly");
    EXPECT_EQ(cleared[1], "tarnwick-csrf=; Path=/; SameSite=Strict; Max-Age=0");
    EXPECT_EQ(cleared[2],
              "tarnwick-socket=; Path=/api/v2/sync/socket; SameSite=Strict; Max-Age=0; HttpOnly");

    // A sign-out that ends the session clears the same three.
    const auto signed_out = call(
        "POST", "/api/v2/web/auth/logout", {},
        {{"origin", "http://tw.test"}, {"cookie", renewed_jar}, {"x-tarnwick-csrf", renewed_csrf}});
    EXPECT_EQ(signed_out.status, 204) << signed_out.body;
    EXPECT_EQ(signed_out.headers.get_all("set-cookie"), cleared);
}

// Every cookie of a web session follows the same address and transport: below the ingress
// prefix, and Secure together.
TEST(WebSession, TheSocketCookieSharesThePrefixAndSecurityOfTheOthers) {
    state::AppState state;
    state.refresh_token_ttl = std::chrono::milliseconds(86400000);
    auth::IssuedSession issued;
    issued.access_token = "twat_current";
    issued.refresh_token = "twrt_next";
    issued.expires_in = 600;
    const struct {
        const char* prefix;
        bool secure;
        const char* socket;
        const char* cleared;
    } cases[] = {
        {"", false,
         "tarnwick-socket=twat_current; Path=/api/v2/sync/socket; HttpOnly; SameSite=Strict; "
         "Max-Age=600",
         "tarnwick-socket=; Path=/api/v2/sync/socket; SameSite=Strict; Max-Age=0; HttpOnly"},
        {"/music", true,
         "tarnwick-socket=twat_current; Path=/music/api/v2/sync/socket; HttpOnly; "
         "SameSite=Strict; Max-Age=600; Secure",
         "tarnwick-socket=; Path=/music/api/v2/sync/socket; SameSite=Strict; Max-Age=0; "
         "HttpOnly; Secure"},
    };
    for (const auto& c : cases) {
        api::auth::CookieContext context;
        context.path_prefix = c.prefix;
        context.secure = c.secure;
        const auto answer = api::auth::web_auth_response(state, context, issued, std::nullopt);
        const auto cookies = answer.headers.get_all("set-cookie");
        ASSERT_EQ(cookies.size(), 3u);
        EXPECT_EQ(cookies[2], c.socket);
        for (const auto& cookie : cookies) {
            EXPECT_EQ(cookie.ends_with("; Secure"), c.secure) << cookie;
            EXPECT_NE(cookie.find("; Path=" + context.path_prefix + "/"), std::string::npos)
                << cookie;
        }
        EXPECT_EQ(api::auth::clear_cookie(api::auth::socket_cookie, api::auth::socket_cookie_path,
                                          true, context),
                  c.cleared);
    }
}

TEST(WebSession, CookiesAreFoundByExactNameAndNonEmptyValue) {
    http::Headers headers;
    headers.add("cookie", "tarnwick-csrf=; Tarnwick-Refresh=upper");
    headers.add("cookie", "bad\x01line=1; tarnwick-refresh=zz");
    headers.add("cookie", " other ; tarnwick-csrf=second ;tarnwick-refresh=r=1");
    EXPECT_EQ(api::auth::cookie_value(headers, "tarnwick-csrf"), "second");
    EXPECT_EQ(api::auth::cookie_value(headers, "tarnwick-refresh"), "r=1");
    EXPECT_EQ(api::auth::cookie_value(headers, "missing"), std::nullopt);
}

TEST(WebSession, OriginsAgainstThePublicUrlAndAgainstHost) {
    state::AppState state;
    const struct {
        std::optional<std::string> public_url;
        std::string host;
        std::string origin;
        std::optional<http::ApiError::Kind> refusal;
    } cases[] = {
        {"https://music.example/app/", "x", "https://music.example", std::nullopt},
        {"https://music.example", "x", "https://music.example:443", std::nullopt},
        {"https://music.example", "x", "http://music.example",
         http::ApiError::Kind::OriginRejected},
        {"https://music.example", "x", "https://music.example/?q",
         http::ApiError::Kind::OriginMissing},
        {"not a url", "x", "https://music.example", http::ApiError::Kind::ServiceUnavailable},
        {std::nullopt, "Tw.Test:8080", "http://tw.test:8080", std::nullopt},
        {std::nullopt, "tw.test:80", "http://tw.test", http::ApiError::Kind::OriginRejected},
        {std::nullopt, "[::1]:9", "http://[::1]:9", std::nullopt},
        {std::nullopt, "tw.test", "ftp://tw.test", http::ApiError::Kind::OriginMissing},
        {std::nullopt, "tw.test", "http://tw.test#f", http::ApiError::Kind::OriginMissing},
    };
    for (const auto& c : cases) {
        state.public_url = c.public_url;
        http::Headers headers;
        headers.set("host", c.host);
        headers.set("origin", c.origin);
        std::optional<http::ApiError::Kind> refusal;
        try {
            api::auth::check_origin(state, std::nullopt, headers);
        } catch (const http::ApiErrorException& e) {
            refusal = e.error().kind();
        }
        EXPECT_EQ(refusal, c.refusal) << c.origin << " vs " << c.public_url.value_or(c.host);
    }
}

TEST(WebSession, ASetCookieTextWithAControlByteIsRefused) {
    http::Response response;
    EXPECT_THROW(api::auth::append_set_cookie(response, "a=b\r\nx: y"), http::ApiErrorException);
    EXPECT_FALSE(response.headers.contains("set-cookie"));
    api::auth::append_set_cookie(response, "a=b;\tc");
    EXPECT_EQ(response.headers.get("set-cookie"), "a=b;\tc");
    EXPECT_EQ(api::auth::invitation_url("https://m.example//", "tok"),
              "https://m.example/login/oidc/invitation#tok");
}

} // namespace
namespace {

TEST_F(SignInRoutes, DeviceAndOperationIdsAreCheckedAfterTheCaller) {
    admin_session();
    util::Uuid account;
    util::Uuid device;
    {
        auto conn = state.db->acquire();
        auto stmt = conn->prepare("SELECT user_id, id FROM device LIMIT 1");
        ASSERT_TRUE(stmt.step());
        account = *util::Uuid::parse(stmt.row().text(0));
        device = *util::Uuid::parse(stmt.row().text(1));
    }
    std::string hex;
    for (const char c : device.to_string()) {
        if (c != '-') {
            hex += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    auto with = [](std::vector<std::pair<std::string, std::string>> headers) {
        Request request;
        for (auto& [name, value] : headers) {
            request.headers.add(name, value);
        }
        return request;
    };
    auto refused = [&](const Request& request) {
        try {
            api::auth::operation_id(state, request, account);
        } catch (const http::ApiErrorException& e) {
            return e.error().kind() == http::ApiError::Kind::Validation;
        }
        return false;
    };
    // Any UUID text form names the device; none is none.
    for (const std::string& form : {device.to_string(), hex, "{" + device.to_string() + "}",
                                    "URN:uuid:" + device.to_string()}) {
        EXPECT_EQ(api::auth::device_id(state, with({{"x-tarnwick-device-id", form}}), account),
                  device)
            << form;
    }
    EXPECT_EQ(api::auth::device_id(state, with({}), account), std::nullopt);
    // Two requests without an operation id get two different ones.
    EXPECT_NE(api::auth::operation_id(state, with({}), account).operation_id,
              api::auth::operation_id(state, with({}), account).operation_id);
    EXPECT_TRUE(refused(with({{"x-tarnwick-operation-id", " " + device.to_string()}})));
    EXPECT_TRUE(refused(with({{"x-tarnwick-operation-id", device.to_string()},
                              {"x-tarnwick-device-id", util::new_uuid_v4()}})));
    EXPECT_TRUE(refused(with({{"x-tarnwick-device-id", device.to_string()}})) == false);
    // Another account's device, or a revoked one, is no device of the caller's.
    EXPECT_THROW(api::auth::device_id(state, with({{"x-tarnwick-device-id", device.to_string()}}),
                                      util::Uuid::v4()),
                 http::ApiErrorException);
}

} // namespace
} // namespace tarnwick
