// The identity provider's discovery against a loopback stand-in: the document's checks, the
// fixed reasons of every failure, the hour-long cache and its single flight.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "remote/oidc/oidc_provider.hpp"
#include "remote/stub_http.hpp"
#include "util/log_capture.hpp"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using auth::ProviderError;
using auth::ProviderReasons;
using remote::oidc::SigningAlgorithm;

auth::SharedInstanceKey test_key() {
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(3);
    return std::make_shared<const auth::InstanceKey>(bytes);
}

std::shared_ptr<remote::oidc::OidcProvider> provider_for(const std::string& issuer,
                                                         bool post = false) {
    config::OidcSettings settings;
    settings.issuer = issuer;
    settings.client_id = "tarnwick";
    settings.client_secret = "secret";
    settings.scopes = {"openid", "profile"};
    settings.token_auth_post = post;
    settings.redirect_url = "http://127.0.0.1:8080/login/oidc";
    return remote::oidc::build(settings, "http://127.0.0.1:8080", test_key(), 10s);
}

// A discovery document naming `issuer`, with `extra` members appended (or replacing none).
std::string document(const std::string& issuer, const std::string& base,
                     const std::string& extra = "") {
    return "{\"issuer\":\"" + issuer + "\",\"authorization_endpoint\":\"" + base +
           "/auth\",\"token_endpoint\":\"" + base + "/token\",\"jwks_uri\":\"" + base + "/keys\"" +
           extra + "}";
}

std::string failure_reason(const std::function<void()>& work) {
    try {
        work();
    } catch (const ProviderError& e) {
        EXPECT_EQ(e.kind(), ProviderError::Kind::Unavailable);
        return std::string(e.reason());
    }
    return "no failure";
}

TEST(OidcDiscovery, RefusalsGiveTheirFixedReasons) {
    // What the stand-in answers for the current case.
    std::mutex mutex;
    test::StubReply reply;
    test::StubHttp stub([&](const std::string&) {
        std::lock_guard lock(mutex);
        return reply;
    });
    const std::string base = stub.origin();
    const std::string big_body(2097153, ' ');

    struct Case {
        const char* what;
        std::string issuer;
        test::StubReply answer;
        std::string_view reason;
        std::optional<std::chrono::milliseconds> deadline{};
    };
    const Case cases[] = {
        {"configured with a trailing slash", base + "/",
         test::http_reply(200, document(base, base)), ProviderReasons::other_issuer},
        {"named with a trailing slash", base, test::http_reply(200, document(base + "/", base)),
         ProviderReasons::other_issuer},
        {"an http endpoint on another host", base,
         test::http_reply(200, "{\"issuer\":\"" + base +
                                   "\",\"authorization_endpoint\":\"http://192.0.2.1/auth\","
                                   "\"token_endpoint\":\"" +
                                   base + "/t\",\"jwks_uri\":\"" + base + "/k\"}"),
         ProviderReasons::authorization_not_https},
        {"a token endpoint that is no address", base,
         test::http_reply(200, "{\"issuer\":\"" + base + "\",\"authorization_endpoint\":\"" + base +
                                   "/a\",\"token_endpoint\":\"/token\",\"jwks_uri\":\"" + base +
                                   "/k\"}"),
         ProviderReasons::token_not_https},
        {"an http userinfo endpoint on another host", base,
         test::http_reply(200,
                          document(base, base, ",\"userinfo_endpoint\":\"http://example.org/u\"")),
         ProviderReasons::userinfo_not_https},
        {"an ftp key set", base,
         test::http_reply(200, "{\"issuer\":\"" + base + "\",\"authorization_endpoint\":\"" + base +
                                   "/a\",\"token_endpoint\":\"" + base +
                                   "/t\",\"jwks_uri\":\"ftp://127.0.0.1/k\"}"),
         ProviderReasons::keys_not_https},
        {"a member twice", base,
         test::http_reply(200, document(base, base, ",\"issuer\":\"" + base + "\"")),
         ProviderReasons::not_expected_json},
        {"a null algorithm list", base,
         test::http_reply(200, document(base, base,
                                        ",\"id_token_signing_alg_values_supported\":"
                                        "null")),
         ProviderReasons::not_expected_json},
        {"a string", base, test::http_reply(200, "\"" + base + "\""),
         ProviderReasons::not_expected_json},
        {"an array", base, test::http_reply(200, "[\"" + base + "\"]"),
         ProviderReasons::not_expected_json},
        {"trailing text", base, test::http_reply(200, document(base, base) + " {}"),
         ProviderReasons::not_expected_json},
        {"a redirect",
         base,
         {"HTTP/1.1 301 Moved\r\nLocation: " + base + "/elsewhere\r\nContent-Length: 0\r\n\r\n"},
         ProviderReasons::error_status},
        {"an error status", base, test::http_reply(500, document(base, base)),
         ProviderReasons::error_status},
        {"2,097,153 bytes", base, test::http_reply(200, document(base, base) + big_body),
         ProviderReasons::unreadable},
        {"a body cut short",
         base,
         {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"issuer\""},
         ProviderReasons::unreadable},
        {"silence past the deadline", base, test::http_reply(200, document(base, base), 3s),
         ProviderReasons::too_slow, 300ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard lock(mutex);
            reply = c.answer;
        }
        auto provider = provider_for(c.issuer);
        remote::oidc::Deadline deadline;
        if (c.deadline) {
            deadline = std::chrono::steady_clock::now() + *c.deadline;
        }
        EXPECT_EQ(failure_reason([&] { remote::oidc::metadata(*provider, deadline); }), c.reason);
    }
    // The discovery address has one "/" before ".well-known" and asks for JSON.
    const auto requests = stub.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_TRUE(requests[0].starts_with("GET /.well-known/openid-configuration HTTP/1.1\r\n"));
    EXPECT_NE(requests[0].find("\r\nAccept: application/json\r\n"), std::string::npos);
    EXPECT_NE(requests[0].find("\r\nUser-Agent: TarnwickServer/2.4.0\r\n"), std::string::npos);

    // Nobody listening.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ::close(probe);
    auto closed = provider_for("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
    EXPECT_EQ(failure_reason([&] { remote::oidc::metadata(*closed, std::nullopt); }),
              ProviderReasons::unreachable);
}

TEST(OidcDiscovery, ReadsTheEndpointsAndTheAcceptedAlgorithms) {
    test::LogCapture logs;
    std::string body;
    test::StubHttp stub([&](const std::string&) { return test::http_reply(200, body); });
    const std::string base = stub.origin();
    // Exactly the body limit is read.
    body = document(base, "http://localhost:9",
                    ",\"userinfo_endpoint\":\"https://id.example/u\",\"id_token_signing_alg_values_"
                    "supported\":[\"HS256\",\"ES256\",\"RS256\"],\"token_endpoint_auth_methods_"
                    "supported\":[\"client_secret_post\",\"private_key_jwt\"]");
    body.append(remote::oidc::body_limit - body.size(), '\n');
    auto provider = provider_for(base);
    const auto metadata = remote::oidc::metadata(*provider, std::nullopt);
    EXPECT_EQ(metadata->authorization_endpoint.serialize(), "http://localhost:9/auth");
    EXPECT_EQ(metadata->token_endpoint.serialize(), "http://localhost:9/token");
    ASSERT_TRUE(metadata->userinfo_endpoint);
    EXPECT_EQ(metadata->userinfo_endpoint->serialize(), "https://id.example/u");
    EXPECT_EQ(metadata->jwks_uri.serialize(), "http://localhost:9/keys");
    EXPECT_EQ(metadata->signing_algorithms,
              (std::vector{SigningAlgorithm::RS256, SigningAlgorithm::ES256}));
    EXPECT_EQ(logs.count("the provider does not list the token endpoint method"), 1u);
    EXPECT_EQ(logs.count("offered=[\"client_secret_post\", \"private_key_jwt\"]"), 1u);

    // The configured method listed: no warning; no list: all four algorithms.
    body =
        document(base, base, ",\"token_endpoint_auth_methods_supported\":[\"client_secret_post\"]");
    const auto plain = remote::oidc::metadata(*provider_for(base, true), std::nullopt);
    EXPECT_EQ(logs.count("the provider does not list the token endpoint method"), 1u);
    EXPECT_EQ(plain->signing_algorithms.size(), 4u);
    EXPECT_FALSE(plain->userinfo_endpoint);
}

TEST(OidcDiscovery, EndpointRuleAndAlgorithmTable) {
    struct Case {
        const char* issuer;
        const char* endpoint;
        bool allowed;
    };
    const Case cases[] = {
        {"https://id.example", "https://other.example/a", true},
        {"https://id.example", "http://id.example/a", false},
        {"https://localhost", "http://localhost/a", false},
        {"http://127.0.0.1:8", "http://LOCALHOST:9/a", true},
        {"http://localhost", "http://127.0.0.2/a", true},
        {"http://localhost", "http://[::1]/a", true},
        {"http://localhost", "http://192.0.2.1/a", false},
        {"http://192.0.2.1", "http://127.0.0.1/a", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.issuer) + " " + c.endpoint);
        EXPECT_EQ(remote::oidc::endpoint_allowed(config::parse_url(c.issuer),
                                                 config::parse_url(c.endpoint)),
                  c.allowed);
    }
    using V = std::vector<std::string>;
    using A = std::vector<SigningAlgorithm>;
    EXPECT_EQ(remote::oidc::accepted_signing_algorithms(V{}).size(), 4u);
    EXPECT_EQ(remote::oidc::accepted_signing_algorithms(V{"RS256", "HS256"}),
              A{SigningAlgorithm::RS256});
    EXPECT_EQ(remote::oidc::accepted_signing_algorithms(V{"EdDSA", "PS256", "rs256"}),
              (A{SigningAlgorithm::PS256, SigningAlgorithm::EdDSA}));
    EXPECT_EQ(remote::oidc::accepted_signing_algorithms(V{"RS512"}), A{});
}

TEST(OidcDiscovery, KeptAnHourNeverServedStaleAndFetchedOnceByConcurrentCallers) {
    std::atomic<int> status{200};
    std::string body;
    test::StubHttp stub(
        [&](const std::string&) { return test::http_reply(status.load(), body, 200ms); });
    const std::string base = stub.origin();
    body = document(base, base);
    auto provider = provider_for(base);
    auto now = std::chrono::steady_clock::now();
    provider->clock = [&now] { return now; };

    std::vector<std::thread> callers;
    std::atomic<int> served{0};
    for (int i = 0; i < 100; ++i) {
        callers.emplace_back([&] {
            if (remote::oidc::metadata(*provider, std::nullopt)) {
                ++served;
            }
        });
    }
    for (auto& caller : callers) {
        caller.join();
    }
    EXPECT_EQ(served.load(), 100);
    EXPECT_EQ(stub.request_count(), 1u);

    now += 3599s;
    remote::oidc::metadata(*provider, std::nullopt);
    EXPECT_EQ(stub.request_count(), 1u);
    // A clock that reads earlier than the entry counts as no age at all.
    now -= 7200s;
    remote::oidc::metadata(*provider, std::nullopt);
    EXPECT_EQ(stub.request_count(), 1u);
    now += 7201s; // exactly an hour old
    status = 503;
    EXPECT_EQ(failure_reason([&] { remote::oidc::metadata(*provider, std::nullopt); }),
              ProviderReasons::error_status);
    EXPECT_EQ(failure_reason([&] { remote::oidc::metadata(*provider, std::nullopt); }),
              ProviderReasons::error_status);
    EXPECT_EQ(stub.request_count(), 3u);
    status = 200;
    remote::oidc::metadata(*provider, std::nullopt);
    remote::oidc::metadata(*provider, std::nullopt);
    EXPECT_EQ(stub.request_count(), 4u);
}

} // namespace
} // namespace tarnwick
