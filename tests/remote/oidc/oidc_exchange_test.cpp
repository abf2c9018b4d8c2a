// The code exchange against a loopback stand-in: the token request byte for byte with each client
// authentication, the provider's refusals and their kinds, userinfo, and the key-set cache.

#include <gtest/gtest.h>

#include <mutex>

#include "oidc_tokens.hpp"
#include "remote/oidc/oidc_provider.hpp"
#include "remote/stub_http.hpp"
#include "util/clock.hpp"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using auth::ProviderError;

auth::SharedInstanceKey exchange_key() {
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(5);
    return std::make_shared<const auth::InstanceKey>(bytes);
}

// A stand-in provider whose answers the test sets per path.
struct Provider {
    std::mutex mutex;
    std::map<std::string, test::StubReply> replies;
    test::StubHttp stub{[this](const std::string& head) {
        const auto space = head.find(' ');
        const std::string path = head.substr(space + 1, head.find(' ', space + 1) - space - 1);
        std::lock_guard lock(mutex);
        const auto found = replies.find(path);
        return found == replies.end() ? test::http_reply(404, "{}") : found->second;
    }};
    std::string base = stub.origin();
    test::KeyPair key = test::rsa(2048, "k1");

    void set(const std::string& path, test::StubReply reply) {
        std::lock_guard lock(mutex);
        replies[path] = std::move(reply);
    }
    std::shared_ptr<remote::oidc::OidcProvider> client(bool post, std::string id = "tarnwick",
                                                       std::string secret = "s3cret") {
        config::OidcSettings settings;
        settings.issuer = base;
        settings.client_id = std::move(id);
        settings.client_secret = std::move(secret);
        settings.token_auth_post = post;
        settings.redirect_url = "http://127.0.0.1:8080/login/oidc";
        return remote::oidc::build(settings, "http://127.0.0.1:8080", exchange_key(), 10s);
    }
    remote::oidc::ProviderMetadata metadata(bool userinfo = true) {
        remote::oidc::ProviderMetadata m;
        m.authorization_endpoint = config::parse_url(base + "/auth");
        m.token_endpoint = config::parse_url(base + "/token");
        if (userinfo) {
            m.userinfo_endpoint = config::parse_url(base + "/userinfo");
        }
        m.jwks_uri = config::parse_url(base + "/keys");
        m.signing_algorithms = remote::oidc::accepted_signing_algorithms({});
        return m;
    }
    std::string id_token(const std::string& kid, const std::string& extra = "",
                         const std::string& audience = "tarnwick") {
        const std::int64_t now = util::now_millis() / 1000;
        const std::string header = test::b64(R"({"alg":"RS256","kid":")" + kid + "\"}");
        const std::string payload =
            test::b64(R"({"iss":")" + base + R"(","sub":"alice","aud":")" + audience +
                      R"(","exp":)" + std::to_string(now + 300) + R"(,"iat":)" +
                      std::to_string(now) + R"(,"nonce":"the-nonce","email":"id@x")" + extra + "}");
        const std::string input = header + "." + payload;
        return input + "." + test::b64(test::sign(key.key.get(), EVP_sha256(), false, input));
    }
    void serve_keys() { set("/keys", test::http_reply(200, R"({"keys":[)" + key.jwk + "]}")); }
};

std::string reason_of(const std::function<void()>& work, ProviderError::Kind kind) {
    try {
        work();
    } catch (const ProviderError& e) {
        EXPECT_EQ(e.kind(), kind) << e.reason();
        return std::string(e.reason());
    }
    return "no failure";
}

std::string body_of(const std::string& request) {
    return request.substr(request.find("\r\n\r\n") + 4);
}

TEST(OidcExchange, TokenRequestsAndTheProvidersAnswers) {
    Provider p;
    p.serve_keys();
    p.set("/token", test::http_reply(200, R"({"access_token":"at","id_token":")" +
                                              p.id_token("k1", "", "my client") +
                                              R"(","token_type":"Bearer"})"));
    p.set("/userinfo", test::http_reply(200, R"({"sub":"alice","email":"ui@x","groups":["g"]})"));
    const auto metadata = p.metadata();

    // client_secret_basic: four pairs, the credentials form-encoded then base64 with padding.
    auto basic = p.client(false, "my client", "s:e+c%");
    const auto verified =
        remote::oidc::exchange_code(*basic, metadata, "the code", "ver", "the-nonce", {});
    EXPECT_EQ(verified.subject, "alice");
    EXPECT_EQ(*auth::find_member(verified.claims, "email"), R"("id@x")"); // the token wins
    EXPECT_EQ(*auth::find_member(verified.claims, "groups"), R"(["g"])"); // added
    auto requests = p.stub.requests();
    const auto token_request = std::find_if(requests.begin(), requests.end(), [](const auto& r) {
        return r.starts_with("POST /token ");
    });
    ASSERT_NE(token_request, requests.end());
    EXPECT_EQ(body_of(*token_request), "grant_type=authorization_code&code=the+code&redirect_uri="
                                       "http%3A%2F%2F127.0.0.1%3A8080%2Flogin%2Foidc&code_"
                                       "verifier=ver");
    // base64("my+client:s%3Ae%2Bc%25") with its padding.
    EXPECT_NE(token_request->find("\r\nAuthorization: Basic bXkrY2xpZW50OnMlM0FlJTJCYyUyNQ==\r\n"),
              std::string::npos);
    EXPECT_NE(token_request->find("\r\nContent-Type: application/x-www-form-urlencoded\r\n"),
              std::string::npos);
    const auto userinfo_request = std::find_if(requests.begin(), requests.end(), [](const auto& r) {
        return r.starts_with("GET /userinfo ");
    });
    ASSERT_NE(userinfo_request, requests.end());
    EXPECT_NE(userinfo_request->find("\r\nAuthorization: Bearer at\r\n"), std::string::npos);

    // client_secret_post: six pairs, no Authorization header.
    p.set("/token",
          test::http_reply(200, R"({"access_token":"at","id_token":")" + p.id_token("k1") + "\"}"));
    auto post = p.client(true);
    remote::oidc::exchange_code(*post, metadata, "c", "v", "the-nonce", {});
    requests = p.stub.requests();
    const auto posted = std::find_if(requests.rbegin(), requests.rend(),
                                     [](const auto& r) { return r.starts_with("POST /token "); });
    EXPECT_EQ(body_of(*posted), "grant_type=authorization_code&code=c&redirect_uri=http%3A%2F%2F127"
                                ".0.0.1%3A8080%2Flogin%2Foidc&code_verifier=v&client_id=tarnwick&"
                                "client_secret=s3cret");
    EXPECT_EQ(posted->find("Authorization:"), std::string::npos);

    using Kind = ProviderError::Kind;
    struct Case {
        const char* what;
        test::StubReply token;
        std::optional<test::StubReply> userinfo;
        Kind kind;
        std::string reason;
        std::optional<std::chrono::milliseconds> deadline{};
    };
    const Case cases[] = {
        {"invalid_grant", test::http_reply(400, R"({"error":"invalid_grant"})"), std::nullopt,
         Kind::CodeRefused, "the token endpoint refused the code"},
        {"an HTML refusal", test::http_reply(400, "<html></html>"), std::nullopt, Kind::CodeRefused,
         "the token endpoint refused the code"},
        {"invalid_client", test::http_reply(401, R"({"error":"invalid_client"})"), std::nullopt,
         Kind::Unavailable, "the token endpoint refused this server's client credentials"},
        {"invalid_client in a 17 KB body",
         test::http_reply(401,
                          R"({"error":"invalid_client","x":")" + std::string(17000, 'x') + "\"}"),
         std::nullopt, Kind::CodeRefused, "the token endpoint refused the code"},
        {"500", test::http_reply(500, "{}"), std::nullopt, Kind::Unavailable,
         "the token endpoint answered an error"},
        {"302", test::http_reply(302, "{}"), std::nullopt, Kind::Unavailable,
         "the token endpoint answered an error"},
        {"not JSON", test::http_reply(200, "id_token=x"), std::nullopt, Kind::Unavailable,
         "the token answer is not JSON"},
        {"a null ID token", test::http_reply(200, R"({"id_token":null})"), std::nullopt,
         Kind::Failed, "the token answer carries no ID token"},
        {"silence", test::http_reply(200, "{}", 3s), std::nullopt, Kind::Unavailable,
         "the token endpoint did not answer in time", 300ms},
        {"userinfo of another subject",
         test::http_reply(200, R"({"access_token":"at","id_token":")" + p.id_token("k1") + "\"}"),
         test::http_reply(200, R"({"sub":"mallory"})"), Kind::Failed,
         "userinfo names another subject"},
        {"userinfo with a numeric subject",
         test::http_reply(200, R"({"access_token":"at","id_token":")" + p.id_token("k1") + "\"}"),
         test::http_reply(200, R"({"sub":1})"), Kind::Failed, "userinfo names another subject"},
        {"userinfo as a signed token",
         test::http_reply(200, R"({"access_token":"at","id_token":")" + p.id_token("k1") + "\"}"),
         test::http_reply(200, "eyJ.eyJ.sig"), Kind::Unavailable,
         "the provider's answer is not the JSON expected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        p.set("/token", c.token);
        p.set("/userinfo", c.userinfo.value_or(test::http_reply(200, R"({"sub":"alice"})")));
        remote::oidc::Deadline deadline;
        if (c.deadline) {
            deadline = std::chrono::steady_clock::now() + *c.deadline;
        }
        EXPECT_EQ(reason_of(
                      [&] {
                          remote::oidc::exchange_code(*post, metadata, "c", "v", "the-nonce",
                                                      deadline);
                      },
                      c.kind),
                  c.reason);
    }
}

TEST(OidcExchange, KeySetIsFetchedOnFirstUseAndAgainAtMostOncePerMinute) {
    Provider p;
    p.serve_keys();
    auto provider = p.client(false);
    auto now = std::chrono::steady_clock::now();
    provider->clock = [&now] { return now; };
    const auto metadata = p.metadata(false);
    const auto keys_fetched = [&] {
        std::size_t n = 0;
        for (const auto& r : p.stub.requests()) {
            n += r.starts_with("GET /keys ") ? 1 : 0;
        }
        return n;
    };
    const auto verify = [&](const std::string& token) {
        return remote::oidc::verify_id_token(*provider, metadata, token, "the-nonce", {});
    };
    verify(p.id_token("k1"));
    verify(p.id_token("k1"));
    EXPECT_EQ(keys_fetched(), 1u);
    // An unknown kid within the minute: refused without a request.
    now += 30s;
    EXPECT_EQ(reason_of([&] { verify(p.id_token("k2")); }, ProviderError::Kind::Failed),
              "the ID token did not verify");
    EXPECT_EQ(keys_fetched(), 1u);
    // A last attempt that lies in the future counts as recent too.
    now -= 120s;
    EXPECT_EQ(reason_of([&] { verify(p.id_token("k2")); }, ProviderError::Kind::Failed),
              "the ID token did not verify");
    EXPECT_EQ(keys_fetched(), 1u);
    // The provider rotates its key: after the minute, the new kid signs in after one request.
    now += 150s;
    p.key = test::rsa(2048, "k2");
    p.serve_keys();
    EXPECT_EQ(verify(p.id_token("k2")).subject, "alice");
    EXPECT_EQ(keys_fetched(), 2u);
    // A new keys address is fetched at once.
    auto moved = metadata;
    p.set("/keys2", test::http_reply(200, R"({"keys":[)" + p.key.jwk + "]}"));
    moved.jwks_uri = config::parse_url(p.base + "/keys2");
    remote::oidc::verify_id_token(*provider, moved, p.id_token("k2"), "the-nonce", {});
    std::size_t second = 0;
    for (const auto& r : p.stub.requests()) {
        second += r.starts_with("GET /keys2 ") ? 1 : 0;
    }
    EXPECT_EQ(second, 1u);
    // A failed fetch with nothing cached: every try within the minute fails at once.
    auto cold = p.client(false);
    cold->clock = [&now] { return now; };
    auto broken = metadata;
    broken.jwks_uri = config::parse_url(p.base + "/nokeys");
    EXPECT_EQ(reason_of(
                  [&] {
                      remote::oidc::verify_id_token(*cold, broken, p.id_token("k2"), "the-nonce",
                                                    {});
                  },
                  ProviderError::Kind::Unavailable),
              "the provider answered an error");
    EXPECT_EQ(reason_of(
                  [&] {
                      remote::oidc::verify_id_token(*cold, broken, p.id_token("k2"), "the-nonce",
                                                    {});
                  },
                  ProviderError::Kind::Unavailable),
              "the keys could not be fetched a moment ago");
}

} // namespace
} // namespace tarnwick
