#include "oidc_support.hpp"

#include <gtest/gtest.h>

#include <cctype>

#include "json_member.hpp"

#include "util/clock.hpp"

// Completing a sign-in through the scripted provider against the real binary: the code exchange
// with its PKCE verifier, the account the provider creates, replays, the provider's own errors,
// setup through the provider and an invitation.
namespace tarnwick::e2e {
namespace {

using namespace oidc_support;

struct Started {
    std::string flow;
    std::string binding;
    std::string state;
    std::string code;
};

// A start, then the browser's visit at the provider: its redirect carries the code.
Started start_and_visit(const OidcServer& server, const std::string& body,
                        const std::string& options = "") {
    const Answer started = server.start(body, options);
    Started out;
    out.flow = testing::string_member(started.body, "flow");
    out.binding = testing::string_member(started.body, "binding");
    out.state = testing::string_member(started.body, "state");
    const std::string location =
        run_shell("curl -s -o /dev/null -w '%{redirect_url}' '" +
                  testing::string_member(started.body, "redirect_to") + "'");
    const auto at = location.find("code=");
    if (at != std::string::npos) {
        out.code = location.substr(at + 5, location.find('&', at) - at - 5);
    }
    return out;
}

Answer complete(const OidcServer& server, const Started& s, const std::string& tail,
                const std::string& options = "") {
    const std::string body = R"({"flow":")" + s.flow + R"(","binding":")" + s.binding +
                             R"(","state":")" + s.state + "\"" + tail + "}";
    return curl_exchange(json_header() + "-H 'origin: " + server.base + "' " + options + "-d '" +
                             body + "'",
                         server.base + "/api/v2/web/auth/oidc/complete");
}

std::string query(const OidcServer& server, const std::string& sql) {
    return run_shell("sqlite3 '" + (server.data / "tarnwick.db").string() + "' \"" + sql + "\"");
}

TEST(OidcComplete, SetupSignInCreationReplaysAndRefusals) {
    ScratchDir work;
    Helper fake(work.path(), "/usr/bin/python3", {(oidc_dir / "fake_provider.py").string()});
    ASSERT_NE(fake.port(), 0) << fake.output();
    OidcServer server(work.path(), "data", fake.origin());
    ASSERT_TRUE(server.ingress) << server.log();

    // Setup through the provider makes the first administrator.
    std::string token = read_file(server.data / "setup-token");
    token.erase(token.find_last_not_of("\r\n") + 1);
    curl_exchange(json_header() +
                      R"(-d '{"claims":{"sub":"boss-sub","preferred_username":"boss"}}')",
                  fake.origin() + "/control");
    const Started setup = start_and_visit(
        server,
        R"({"purpose":"setup","device_name":"Tarnwick Web","setup_token":")" + token + "\"}");
    ASSERT_FALSE(setup.code.empty());
    const std::string headers_file = (work.path() / "headers.txt").string();
    const Answer made =
        complete(server, setup, R"(,"code":")" + setup.code + "\"", "-D '" + headers_file + "' ");
    ASSERT_EQ(made.status, 200) << made.body << server.log();
    std::string head = read_file(headers_file);
    for (char& c : head) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    EXPECT_EQ(count_of(head, "set-cookie:"), 2u) << head;
    EXPECT_FALSE(std::filesystem::exists(server.data / "setup-token"));
    EXPECT_EQ(query(server, "SELECT group_concat(kind) FROM (SELECT kind FROM audit_event ORDER "
                            "BY rowid)"),
              "instance.bootstrapped,oidc.account_created\n");
    EXPECT_EQ(query(server, "SELECT role FROM account WHERE username = 'boss'"), "admin\n");

    // A new identity signs in: an account is made for it, once.
    curl_exchange(json_header() +
                      R"(-d '{"claims":{"sub":"alice-sub","preferred_username":"alice"}}')",
                  fake.origin() + "/control");
    const std::string sign_in =
        R"({"purpose":"sign_in","device_name":"Tarnwick Web","return_to":"/albums"})";
    const Started first = start_and_visit(server, sign_in);
    // A wrong binding is refused and leaves the attempt usable.
    Started wrong = first;
    wrong.binding = std::string(43, 'x');
    EXPECT_EQ(complete(server, wrong, R"(,"code":")" + first.code + "\"").status, 400);
    const Answer signed_in = complete(server, first, R"(,"code":")" + first.code + "\"");
    ASSERT_EQ(signed_in.status, 200) << signed_in.body << server.log();
    EXPECT_NE(signed_in.body.find("\"return_to\":\"" + server.base + "/albums\""),
              std::string::npos);
    EXPECT_EQ(query(server, "SELECT role FROM account WHERE username = 'alice'"), "user\n");
    EXPECT_EQ(query(server, "SELECT count(*) FROM audit_event WHERE kind = 'oidc.account_created'"),
              "2\n");
    // The same completion again: refused before the provider is asked.
    const auto token_requests = [&] {
        return count_of(curl_exchange("", fake.origin() + "/requests").body, "POST /token");
    };
    const std::size_t asked = token_requests();
    const Answer replay = complete(server, first, R"(,"code":")" + first.code + "\"");
    EXPECT_EQ(replay.status, 400);
    EXPECT_EQ(replay.body, R"({"code":"oidc_failed","message":"The sign-in did not succeed"})");
    EXPECT_EQ(token_requests(), asked);
    // A second sign-in finds the same account.
    const Started second = start_and_visit(server, sign_in);
    EXPECT_EQ(complete(server, second, R"(,"code":")" + second.code + "\"").status, 200);
    EXPECT_EQ(query(server, "SELECT count(*) FROM account"), "2\n");

    // The provider's own errors.
    const Started cancelled = start_and_visit(server, sign_in);
    const Answer denied = complete(server, cancelled, R"(,"error":"access_denied")");
    EXPECT_EQ(denied.status, 403);
    EXPECT_NE(denied.body.find("oidc_cancelled"), std::string::npos);
    const Started other = start_and_visit(server, sign_in);
    EXPECT_EQ(complete(server, other, R"(,"error":"Access_denied")").status, 400);

    // A name taken in another letter case is never taken over.
    curl_exchange(json_header() + R"(-d '{"claims":{"sub":"x-sub","preferred_username":"ALICE"}}')",
                  fake.origin() + "/control");
    const Started taken = start_and_visit(server, sign_in);
    const Answer refused = complete(server, taken, R"(,"code":")" + taken.code + "\"");
    EXPECT_EQ(refused.status, 403);
    EXPECT_NE(refused.body.find("oidc_account_unavailable"), std::string::npos);
    EXPECT_EQ(query(server, "SELECT count(*) FROM account"), "2\n");

    // An invitation signs the invited account in, once.
    query(server, "INSERT INTO account (id, username, password_hash, role, created_at, "
                  "updated_at) VALUES ('6b1f0a3e-0d7c-4c1a-9a55-2f4e9b7d8c10', 'lis', 'x', "
                  "'user', 1, 1)");
    const std::string invitation = "aW52aXRhdGlvbi1zZWNyZXQtaW52aXRhdGlvbi1zZWNyZXQ";
    query(server, "INSERT INTO account_oidc_invitation (user_id, token_hash, issued_by, "
                  "created_at, expires_at) SELECT '6b1f0a3e-0d7c-4c1a-9a55-2f4e9b7d8c10', X'" +
                      hex(security::sha256(invitation)) + "', id, 1, " +
                      std::to_string(clock::now_millis() + 3600000) +
                      " FROM account WHERE username = 'boss'");
    curl_exchange(json_header() + R"(-d '{"claims":{"sub":"lis-sub","preferred_username":"lis"}}')",
                  fake.origin() + "/control");
    const std::string invited =
        R"({"purpose":"link","device_name":"w","invitation":")" + invitation + "\"}";
    const Started by_invitation = start_and_visit(server, invited);
    const Answer linked =
        complete(server, by_invitation, R"(,"code":")" + by_invitation.code + "\"");
    EXPECT_EQ(linked.status, 200) << linked.body << server.log();
    EXPECT_EQ(query(server, "SELECT u.username FROM account_oidc_identity i JOIN account u ON "
                            "u.id = i.user_id WHERE i.subject = 'lis-sub'"),
              "lis\n");
    EXPECT_EQ(query(server, "SELECT count(*) FROM account_oidc_invitation"), "0\n");

    // Nothing secret reaches the log.
    const std::string log = server.log();
    EXPECT_EQ(log.find(first.code), std::string::npos);
    EXPECT_EQ(log.find("tarnwick-secret"), std::string::npos);
    EXPECT_EQ(log.find(invitation), std::string::npos);
}

} // namespace
} // namespace tarnwick::e2e
