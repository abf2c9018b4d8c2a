// The authorisation-code grant for native clients through the API: the grant request's checks
// and the address it answers, and the redemption's refusals, each of which spends the code.

#include <regex>

#include "api/admin_users_fixture.hpp"

#include "util/base64url.hpp"

namespace tarnwick::test {
namespace {

class OAuthRoutes : public AdminUsersRoutes {
protected:
    // A verifier of 43 characters and its S256 challenge.
    static constexpr std::string_view verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
    static std::string challenge() { return util::base64url_encode(auth::sha256(verifier)); }

    static std::string authorize_body(std::string_view redirect_uri, std::string_view extra = "",
                                      std::string challenge_text = challenge()) {
        return R"({"client_id":" app ","redirect_uri":")" + std::string(redirect_uri) +
               R"(","code_challenge":")" + challenge_text + R"(","device_name":"phone")" +
               std::string(extra) + "}";
    }

    Response authorize(const Headers& credential, std::string_view redirect_uri,
                       std::string_view extra = "", std::string challenge_text = challenge()) {
        return call("POST", "/api/v2/oauth/authorize",
                    authorize_body(redirect_uri, extra, std::move(challenge_text)), credential);
    }

    // The code in a `redirect_to`.
    static std::string code_in(const std::string& body) {
        std::smatch match;
        const std::string redirect = member(body, "redirect_to");
        EXPECT_TRUE(std::regex_search(redirect, match, std::regex("code=(twc_[A-Za-z0-9_-]{43})")))
            << body;
        return match[1].str();
    }

    Response token(std::string_view code, std::string_view code_verifier,
                   std::string_view client_id, std::string_view redirect_uri) {
        return call("POST", "/api/v2/oauth/token",
                    R"({"code":")" + std::string(code) + R"(","code_verifier":")" +
                        std::string(code_verifier) + R"(","client_id":")" + std::string(client_id) +
                        R"(","redirect_uri":")" + std::string(redirect_uri) + "\"}");
    }

    std::int64_t grants() { return count("SELECT COUNT(*) FROM oauth_authorization"); }
};

TEST_F(OAuthRoutes, AuthorizeChecksTheRedirectTheMethodAndTheChallenge) {
    // A challenge whose last character carries a data-free bit.
    static constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string loose_bits = challenge();
    loose_bits.back() = alphabet[alphabet.find(loose_bits.back()) ^ 1];
    struct Case {
        std::string redirect_uri;
        std::string extra;
        std::string challenge;
        std::string redirect_to; // the expected address before "code=", empty: refused
    };
    const std::string c = challenge();
    const Case cases[] = {
        {"http://127.0.0.1:9/cb?x=1", "", c, "http://127.0.0.1:9/cb?x=1&"},
        {"http://localhost", "", c, "http://localhost/?"},
        {"http://LOCALHOST:8080/a", "", c, "http://localhost:8080/a?"},
        {"http://[::1]:7/x", "", c, "http://[::1]:7/x?"},
        {"https://a.example/cb", "", c, "https://a.example/cb?"},
        {"com.example.app:/cb", "", c, "com.example.app:/cb?"},
        {"http://127.0.0.1/cb", R"(,"code_challenge_method":"s256")", c, "http://127.0.0.1/cb?"},
        {"http://192.168.1.5/cb", "", c, ""},
        {"http://localhost.example/cb", "", c, ""},
        {"myapp:/cb", "", c, ""},
        {"https://a.example/cb#", "", c, ""},
        {"https://a.example/cb#f", "", c, ""},
        {"/cb", "", c, ""},
        {"http://127.0.0.1/cb", R"(,"code_challenge_method":"plain")", c, ""},
        {"http://127.0.0.1/cb", "", c + "A", ""},
        {"http://127.0.0.1/cb", "", c.substr(0, 42) + "=", ""},
        {"http://127.0.0.1/cb", "", "+" + c.substr(1), ""},
        {"http://127.0.0.1/cb", "", loose_bits, ""},
    };
    for (const auto& k : cases) {
        const std::int64_t before = grants();
        const auto answer = authorize(admin, k.redirect_uri, k.extra, k.challenge);
        if (k.redirect_to.empty()) {
            EXPECT_EQ(answer.status, 422) << k.redirect_uri << k.extra << k.challenge;
            EXPECT_EQ(grants(), before) << k.redirect_uri;
            continue;
        }
        ASSERT_EQ(answer.status, 200) << k.redirect_uri << answer.body;
        const std::string code = code_in(answer.body);
        EXPECT_EQ(member(answer.body, "redirect_to"), k.redirect_to + "code=" + code);
        EXPECT_EQ(grants(), before + 1);
        EXPECT_EQ(text("SELECT hex(code_hash) FROM oauth_authorization ORDER BY rowid DESC"),
                  hex(auth::sha256(code)));
    }
}

TEST_F(OAuthRoutes, AuthorizeAppendsTheStateTrimsAndStoresTheCallersStanding) {
    const auto answer = authorize(admin, "http://127.0.0.1:9/cb?x=1", R"(,"state":"a b&c")");
    ASSERT_EQ(answer.status, 200) << answer.body;
    const std::string code = code_in(answer.body);
    EXPECT_EQ(member(answer.body, "redirect_to"),
              "http://127.0.0.1:9/cb?x=1&code=" + code + "&state=a+b%26c");
    EXPECT_EQ(member(authorize(admin, "https://a.example", R"(,"state":"")").body, "redirect_to")
                  .substr(0, 21),
              "https://a.example/?co");
    EXPECT_NE(member(authorize(admin, "https://a.example", R"(,"state":"")").body, "redirect_to")
                  .find("&state="),
              std::string::npos);
    EXPECT_EQ(text("SELECT client_id || '|' || device_name || '|' || scopes_json || '|' || origin "
                   "FROM oauth_authorization ORDER BY rowid LIMIT 1"),
              "app|phone|[]|password");
    EXPECT_EQ(count("SELECT expires_at - created_at FROM oauth_authorization LIMIT 1"), 600000);
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_event WHERE kind = 'oauth.authorization.granted' "
                    "AND actor_user_id = subject_id"),
              3);

    // Client id and device name: trimmed, not empty, at most 120 bytes.
    const std::string base =
        R"({"redirect_uri":"https://a.example","code_challenge":")" + challenge() + "\",";
    EXPECT_EQ(call("POST", "/api/v2/oauth/authorize",
                   base + R"("client_id":"   ","device_name":"d"})", admin)
                  .status,
              422);
    EXPECT_EQ(call("POST", "/api/v2/oauth/authorize",
                   base + R"("client_id":"a","device_name":")" + std::string(121, 'd') + "\"}",
                   admin)
                  .status,
              422);
    EXPECT_EQ(call("POST", "/api/v2/oauth/authorize",
                   base + R"("client_id":"a","device_name":" )" + std::string(120, 'd') + " \"}",
                   admin)
                  .status,
              200);

    // The credential: none, too narrow, or an API token whose grant is delegated.
    EXPECT_EQ(call("POST", "/api/v2/oauth/authorize", authorize_body("https://a.example")).status,
              401);
    EXPECT_EQ(call("POST", "/api/v2/oauth/authorize", "{").status, 400);
    EXPECT_EQ(authorize(bearer(own_token(admin, R"(["read"])")), "https://a.example").status, 403);
    const auto delegated = authorize(bearer(own_token(admin, R"(["write"])")), "https://a.example");
    ASSERT_EQ(delegated.status, 200);
    EXPECT_EQ(text("SELECT scopes_json || '|' || origin FROM oauth_authorization ORDER BY rowid "
                   "DESC LIMIT 1"),
              R"(["write"]|delegated)");
}

TEST_F(OAuthRoutes, TokenRedeemsOnceIntoASessionOfTheGrantsScopesAndOrigin) {
    const std::string uri = "http://127.0.0.1:9/cb?x=1";
    const std::string code = code_in(authorize(bearer(own_token(admin, R"(["write"])")), uri).body);
    const auto answer = token(code, verifier, " app ", uri);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(member(answer.body, "access_token").substr(0, 4), "twa_");
    EXPECT_EQ(member(answer.body, "refresh_token").substr(0, 4), "twr_");
    EXPECT_NE(answer.body.find(R"("scopes":["write"])"), std::string::npos);
    EXPECT_EQ(text("SELECT s.scopes_json || '|' || s.origin || '|' || d.name FROM session s JOIN "
                   "device d ON d.id = s.device_id ORDER BY s.created_at DESC, s.rowid DESC"),
              R"(["write"]|delegated|phone)");
    EXPECT_EQ(token(code, verifier, "app", uri).status, 401);
}

TEST_F(OAuthRoutes, EveryRefusalOfTheTokenEndpointSpendsTheCode) {
    const std::string uri = "http://127.0.0.1:9/cb?x=1";
    struct Case {
        const char* what;
        std::string code_verifier;
        std::string client_id;
        std::string redirect_uri;
    };
    const std::string v(verifier);
    const Case cases[] = {
        {"42-byte verifier", v.substr(0, 42), "app", uri},
        {"129-byte verifier", v + v + v.substr(0, 43), "app", uri},
        {"another verifier", std::string(43, 'a'), "app", uri},
        {"another client", v, "app2", uri},
        {"client in another case", v, "App", uri},
        {"trailing slash", v, "app", uri + "/"},
        {"another case", v, "app", "http://127.0.0.1:9/CB?x=1"},
    };
    for (const auto& c : cases) {
        const std::string code = code_in(authorize(admin, uri).body);
        const auto refused = token(code, c.code_verifier, c.client_id, c.redirect_uri);
        EXPECT_EQ(refused.status, 401) << c.what;
        EXPECT_EQ(refused.body, R"({"code":"unauthorized","message":"Authentication failed"})");
        EXPECT_EQ(token(code, verifier, "app", uri).status, 401) << c.what << ": not spent";
    }
    // A code that differs (a trailing space) is another code: the real one stays good.
    const std::string code = code_in(authorize(admin, uri).body);
    EXPECT_EQ(token(code + " ", verifier, "app", uri).status, 401);
    EXPECT_EQ(token(code, verifier, "app", uri).status, 200);
    // Expired, and disabled between the grant and the exchange.
    const std::string expired = code_in(authorize(admin, uri).body);
    sql("UPDATE oauth_authorization SET expires_at = 0 WHERE redeemed_at IS NULL");
    EXPECT_EQ(token(expired, verifier, "app", uri).status, 401);
    const std::string lis_id = user("lis");
    const std::string of_lis = code_in(authorize(sessions[lis_id], uri).body);
    sql("UPDATE account SET disabled = 1 WHERE id = '" + lis_id + "'");
    EXPECT_EQ(token(of_lis, verifier, "app", uri).status, 401);
    EXPECT_EQ(count("SELECT COUNT(*) FROM oauth_authorization WHERE redeemed_at IS NULL AND "
                    "expires_at > 0"),
              0);
}

TEST_F(OAuthRoutes, ProviderOnlyGrantsOnlyToProviderSessions) {
    const std::string api_token = own_token(admin, "[]");
    configure_provider(true, false);
    for (const auto& credential : {admin, bearer(api_token)}) {
        const auto refused = authorize(credential, "https://a.example");
        EXPECT_EQ(refused.status, 403);
        EXPECT_EQ(member(refused.body, "code"), "provider_sign_in_required");
    }
    provider_sessions(root_id);
    const auto granted = authorize(admin, "https://a.example");
    ASSERT_EQ(granted.status, 200);
    EXPECT_EQ(text("SELECT origin FROM oauth_authorization"), "oidc");
    const auto redeemed = token(code_in(granted.body), verifier, "app", "https://a.example");
    ASSERT_EQ(redeemed.status, 200);
    EXPECT_EQ(text("SELECT origin FROM session ORDER BY created_at DESC, rowid DESC"), "oidc");
}

} // namespace
} // namespace tarnwick::test
