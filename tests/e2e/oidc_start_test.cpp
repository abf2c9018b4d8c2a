#include "oidc_support.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "json_member.hpp"

#include "auth/security.hpp"
#include "util/clock.hpp"

// The start of a sign-in through an identity provider against the real binary: a scripted
// stand-in provider (tests/e2e/oidc/fake_provider.py) and a standards-compliant one (the npm
// package oidc-provider, tests/e2e/oidc/provider.mjs), both on 127.0.0.1.
namespace tarnwick::e2e {
namespace {

using namespace std::chrono_literals;
using namespace oidc_support;

TEST(OidcStart, MethodsStartsAndRefusalsAgainstAScriptedProvider) {
    ScratchDir work;
    Helper fake(work.path(), "/usr/bin/python3", {(oidc_dir / "fake_provider.py").string()});
    ASSERT_NE(fake.port(), 0) << fake.output();
    OidcServer server(work.path(), "data", fake.origin());
    ASSERT_TRUE(server.ingress) << server.log();
    const std::string& base = server.base;

    // Setup through the provider before any account: the token is checked, not spent.
    std::string token = read_file(server.data / "setup-token");
    token.erase(token.find_last_not_of("\r\n") + 1);
    const std::string setup_body =
        R"({"purpose":"setup","device_name":"Tarnwick Web","setup_token":")";
    EXPECT_EQ(server.start(setup_body + "wrong-token-wrong-token\"}").status, 403);
    EXPECT_EQ(server.start(setup_body + token + "\"}").status, 200);
    EXPECT_TRUE(std::filesystem::exists(server.data / "setup-token"));
    setup_root(base, server.data);
    const Answer closed = server.start(setup_body + token + "\"}");
    EXPECT_EQ(closed.status, 409);
    EXPECT_NE(closed.body.find("oidc_setup_closed"), std::string::npos);

    EXPECT_EQ(curl_exchange("", base + "/api/v2/web/auth/methods").body,
              R"({"password":true,"oidc":{"name":"single sign-on","available_here":true}})");
    const std::string via_ingress = "-H 'X-Ingress-Path: /api/hassio_ingress/abc' ";
    EXPECT_EQ(curl_exchange(via_ingress, *server.ingress + "/api/v2/web/auth/methods").body,
              R"({"password":true,"oidc":{"name":"single sign-on","available_here":false}})");

    // A sign-in start and its address at the provider.
    const std::int64_t before = util::now_millis();
    const Answer started = server.start(
        R"({"purpose":"sign_in","device_name":" Tarnwick Web ","return_to":"/authorize?x=1"})");
    ASSERT_EQ(started.status, 200) << started.body;
    const std::string state = testing::string_member(started.body, "state");
    EXPECT_EQ(state.size(), 43u);
    EXPECT_EQ(testing::string_member(started.body, "binding").size(), 43u);
    EXPECT_FALSE(testing::string_member(started.body, "flow").empty());
    const std::regex address(
        "^" + fake.origin() +
        "/authorize\\?response_type=code&client_id=tarnwick&redirect_uri=http%3A%2F%2F127\\.0\\."
        "0\\.1%3A" +
        std::to_string(server.port) + "%2Flogin%2Foidc&scope=openid\\+profile&state=" + state +
        "&nonce=[A-Za-z0-9_-]{43}&code_challenge=[A-Za-z0-9_-]{43}&code_challenge_method=S256$");
    EXPECT_TRUE(std::regex_match(testing::string_member(started.body, "redirect_to"), address))
        << started.body;
    const std::smatch expiry = [&] {
        std::smatch m;
        std::regex_search(started.body, m, std::regex("\"expires_at\":([0-9]+)\\}$"));
        return m;
    }();
    ASSERT_FALSE(expiry.empty()) << started.body;
    const std::int64_t expires_at = std::stoll(expiry[1].str());
    EXPECT_GE(expires_at, before + 600000);
    EXPECT_LE(expires_at, util::now_millis() + 600000);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(server.start(R"({"purpose":"sign_in","device_name":"w"})").status, 200);
    }
    EXPECT_EQ(discovery_requests(fake), 1u);

    // Refusals before the provider is asked anything.
    const Answer no_origin =
        curl_exchange(json_header() + R"(-d '{"purpose":"sign_in","device_name":"w"}')",
                      base + "/api/v2/web/auth/oidc/start");
    EXPECT_EQ(no_origin.status, 403);
    EXPECT_EQ(no_origin.body, R"({"code":"forbidden","message":"Request rejected: the Origin )"
                              R"(header is missing or not allowed"})");
    const Answer other = curl_exchange(json_header() + "-H 'origin: http://evil.example' " +
                                           R"(-d '{"purpose":"sign_in","device_name":"w"}')",
                                       base + "/api/v2/web/auth/oidc/start");
    EXPECT_EQ(other.status, 403);
    EXPECT_NE(other.body.find("origin_rejected"), std::string::npos);
    struct Refusal {
        const char* what;
        std::string options;
        std::string body;
        int status;
        std::string part;
    };
    const Refusal refusals[] = {
        {"blank device", json_header(), R"({"purpose":"sign_in","device_name":"   "})", 422,
         "validation_error"},
        {"sign-in with an invitation", json_header(),
         R"({"purpose":"sign_in","device_name":"w","invitation":"x"})", 422, "validation_error"},
        {"link with a setup token", json_header(),
         R"({"purpose":"link","device_name":"w","setup_token":"x"})", 422, "validation_error"},
        {"plain text", "-H 'content-type: text/plain' ", R"({"purpose":"sign_in"})", 415,
         "Content-Type: application/json"},
        {"an unknown purpose", json_header(), R"({"purpose":"Link","device_name":"w"})", 422,
         "unknown variant `Link`"},
        {"link without a bearer", json_header(), R"({"purpose":"link","device_name":"w"})", 401,
         "unauthorized"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.what);
        const Answer a = curl_exchange(r.options + "-H 'origin: " + base + "' -d '" + r.body + "'",
                                       base + "/api/v2/web/auth/oidc/start");
        EXPECT_EQ(a.status, r.status) << a.body;
        EXPECT_NE(a.body.find(r.part), std::string::npos) << a.body;
    }
    const Answer ingress_start =
        curl_exchange(json_header() + via_ingress + "-H 'origin: " + base + "' " +
                          R"(-d '{"purpose":"sign_in","device_name":"w"}')",
                      *server.ingress + "/api/v2/web/auth/oidc/start");
    EXPECT_EQ(ingress_start.status, 409);
    EXPECT_NE(ingress_start.body.find("oidc_unavailable_here"), std::string::npos);

    // A link by the signed-in administrator, then with a link already there, then by API token.
    const std::string bearer = root_bearer(base);
    const std::string link = R"({"purpose":"link","device_name":"w","return_to":"/settings"})";
    EXPECT_EQ(server.start(link, bearer).status, 200);
    const auto requests_before = curl_exchange("", fake.origin() + "/requests").body;
    server.sql("INSERT INTO account_oidc_identity (issuer, subject, user_id, created_at) SELECT '" +
               fake.origin() + "', 'root-subject', id, 1 FROM account WHERE username = 'root'");
    const Answer conflict = server.start(link, bearer);
    EXPECT_EQ(conflict.status, 409);
    EXPECT_NE(conflict.body.find("oidc_link_conflict"), std::string::npos);
    EXPECT_EQ(curl_exchange("", fake.origin() + "/requests").body, requests_before);
    const std::string api_token = testing::string_member(
        curl_exchange(json_header() + bearer +
                          R"(-d '{"name":"cli","scopes":["read","write","admin"]}')",
                      base + "/api/v2/api-tokens")
            .body,
        "secret");
    ASSERT_FALSE(api_token.empty());
    const Answer by_token = server.start(link, "-H 'authorization: Bearer " + api_token + "' ");
    EXPECT_EQ(by_token.status, 403);
    EXPECT_NE(by_token.body.find("interactive_session_required"), std::string::npos);

    // An invitation issued by the administrator opens a start without credentials, while live
    // and while its administrator is one.
    const std::string invitation = "aW52aXRhdGlvbi1zZWNyZXQtaW52aXRhdGlvbi1zZWNyZXQ";
    server.sql("INSERT INTO account (id, username, password_hash, role, created_at, updated_at) "
               "VALUES ('6b1f0a3e-0d7c-4c1a-9a55-2f4e9b7d8c10', 'lis', 'x', 'user', 1, 1)");
    server.sql("INSERT INTO account_oidc_invitation (user_id, token_hash, issued_by, created_at, "
               "expires_at) SELECT '6b1f0a3e-0d7c-4c1a-9a55-2f4e9b7d8c10', X'" +
               hex(auth::sha256(invitation)) + "', id, 1, " +
               std::to_string(util::now_millis() + 3600000) +
               " FROM account WHERE username = 'root'");
    const std::string invited =
        R"({"purpose":"link","device_name":"w","invitation":")" + invitation + "\"}";
    EXPECT_EQ(server.start(invited).status, 200);
    EXPECT_EQ(server.start(R"({"purpose":"link","device_name":"w","invitation":"other"})").status,
              400);
    server.sql("UPDATE account SET role = 'user' WHERE username = 'root'");
    const Answer demoted = server.start(invited);
    EXPECT_EQ(demoted.status, 400);
    EXPECT_EQ(demoted.body, R"({"code":"oidc_failed","message":"The sign-in did not succeed"})");
    server.sql("UPDATE account SET role = 'admin' WHERE username = 'root'");
    server.sql("UPDATE account_oidc_invitation SET expires_at = 5");
    EXPECT_EQ(server.start(invited).status, 400);

    // Nothing secret reaches the log.
    const std::string log = server.log();
    EXPECT_EQ(log.find(invitation), std::string::npos);
    EXPECT_EQ(log.find(token), std::string::npos);
}

TEST(OidcStart, ProviderFailuresAnswer503WithOneWarning) {
    ScratchDir work;
    Helper fake(work.path(), "/usr/bin/python3", {(oidc_dir / "fake_provider.py").string()});
    ASSERT_NE(fake.port(), 0) << fake.output();
    OidcServer server(work.path(), "data", fake.origin(),
                      {{"TARNWICK_OIDC_ONLY", "true"}, short_time_limit_setting()});
    ASSERT_TRUE(server.ingress) << server.log();
    EXPECT_EQ(curl_exchange("", server.base + "/api/v2/web/auth/methods").body,
              R"({"password":false,"oidc":{"name":"single sign-on","available_here":true}})");

    struct Case {
        const char* what;
        std::string script;
        std::string reason;
    };
    const Case cases[] = {
        {"a redirect", R"({"status":301})", "the provider answered an error"},
        {"its issuer with a trailing slash",
         R"({"issuer":")" + fake.origin() + R"(/","members":{"words":"fake-secret-words"}})",
         "the discovery document names another issuer"},
        {"2,097,153 bytes", R"({"size":2097153})", "the provider's answer could not be read"},
        {"issuer twice", R"({"duplicate_issuer":true})",
         "the provider's answer is not the JSON expected"},
        {"silence", R"({"delay":12})", "the provider did not answer in time"},
    };
    const std::string unavailable =
        R"({"code":"oidc_unavailable","message":"The identity provider could not be reached"})";
    const std::string sign_in = R"({"purpose":"sign_in","device_name":"w"})";
    std::size_t asked = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        curl_exchange(json_header() + "-d '{\"discovery\":" + c.script + "}'",
                      fake.origin() + "/control");
        const auto began = std::chrono::steady_clock::now();
        const Answer a = server.start(sign_in);
        if (c.reason == "the provider did not answer in time") {
            // Ended by the configured limit, not by anything sooner.
            EXPECT_GE(std::chrono::steady_clock::now() - began, short_time_limit);
        }
        EXPECT_EQ(a.status, 503);
        EXPECT_EQ(a.body, unavailable);
        EXPECT_EQ(discovery_requests(fake), ++asked); // each start asks again
        EXPECT_EQ(count_of(server.log(), "reason=" + c.reason), 1u) << server.log();
    }
    fake.stop();
    const Answer stopped = server.start(sign_in);
    EXPECT_EQ(stopped.status, 503);
    EXPECT_EQ(stopped.body, unavailable);
    const std::string log = server.log();
    EXPECT_EQ(count_of(log, "the provider could not be reached"), 1u) << log;
    EXPECT_EQ(count_of(log, "the OIDC provider is unavailable"), std::size(cases) + 1);
    EXPECT_EQ(log.find("fake-secret-words"), std::string::npos);
    EXPECT_EQ(log.find("elsewhere"), std::string::npos);
}

TEST(OidcStart, WithoutAnIssuerThereIsNoProvider) {
    ScratchDir work;
    OidcServer server(work.path(), "data", std::nullopt);
    ASSERT_TRUE(server.ingress) << server.log();
    EXPECT_EQ(curl_exchange("", server.base + "/api/v2/web/auth/methods").body,
              R"({"password":true,"oidc":null})");
    const Answer a = server.start(R"({"purpose":"sign_in","device_name":"w"})");
    EXPECT_EQ(a.status, 404);
    EXPECT_NE(a.body.find("not_found"), std::string::npos);
    // The body reader still answers first.
    EXPECT_EQ(server.start(R"({"purpose":"sign_in"})").status, 422);
}

// A drawn port stays the test's until the server takes it: a draw beside it (another test's,
// binding as the draw does) finds it taken, and the server still listens on it, twice over.
TEST(OidcStart, ADrawnPortIsHeldAgainstOtherDrawsButNotAgainstTheServer) {
    const int port = free_port();
    ASSERT_NE(port, 0);
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(probe, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    EXPECT_NE(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(errno, EADDRINUSE);
    ::close(probe);
    ScratchDir work;
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        OidcServer server(work.path(), "data", std::nullopt, {}, port);
        ASSERT_NE(server.process, nullptr);
        EXPECT_TRUE(server.ingress) << server.log();
        EXPECT_EQ(server.port, port);
    }
}

TEST(OidcStart, AStandardProviderAcceptsTheAuthorizationRequest) {
    ScratchDir work;
    const auto provider_script = oidc_dir / "provider.mjs";
    ASSERT_TRUE(
        std::filesystem::exists(oidc_dir / "node_modules" / "oidc-provider" / "package.json"))
        << "oidc-provider is not installed: run scripts/install-deps";
    const int port = free_port();
    Helper provider(work.path(), "/usr/bin/node", {provider_script.string(), std::to_string(port)});
    ASSERT_NE(provider.port(), 0) << provider.output();
    auto env = base_env(work.path() / "data");
    env["TARNWICK_BIND"] = "127.0.0.1:" + std::to_string(port);
    env["TARNWICK_PUBLIC_URL"] = "http://127.0.0.1:" + std::to_string(port);
    env["TARNWICK_OIDC_ISSUER"] = provider.origin();
    env["TARNWICK_OIDC_CLIENT_ID"] = "tarnwick";
    env["TARNWICK_OIDC_CLIENT_SECRET"] = "tarnwick-secret";
    ServerProcess server(work.path(), {"serve"}, env);
    ASSERT_TRUE(server.wait_ready()) << server.err();
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    const Answer started = curl_exchange(json_header() + "-H 'origin: " + base + "' " +
                                             R"(-d '{"purpose":"sign_in","device_name":"w"}')",
                                         base + "/api/v2/web/auth/oidc/start");
    ASSERT_EQ(started.status, 200) << started.body << server.out() << server.err();
    const std::string redirect_to = testing::string_member(started.body, "redirect_to");
    const std::string visit =
        run_shell("curl -s -o /dev/null -w '%{http_code} %{redirect_url}' '" + redirect_to + "'");
    EXPECT_TRUE(visit.starts_with("303 " + provider.origin() + "/interaction/")) << visit;
}

} // namespace
} // namespace tarnwick::e2e
