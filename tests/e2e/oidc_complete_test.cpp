#include "oidc_support.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <thread>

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
    return run_shell("sqlite3 -cmd '.timeout 10000' '" + (server.data / "tarnwick.db").string() +
                     "' \"" + sql + "\"");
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
    EXPECT_EQ(count_of(head, "set-cookie:"), 3u) << head;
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
                      hex(auth::sha256(invitation)) + "', id, 1, " +
                      std::to_string(util::now_millis() + 3600000) +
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

// The scripted provider's next answers: a JSON object posted to its control path.
void script(const Helper& fake, const std::string& json) {
    curl_exchange(json_header() + "-d '" + json + "'", fake.origin() + "/control");
}

std::size_t requests_of(const Helper& fake, const std::string& line) {
    return count_of(curl_exchange("", fake.origin() + "/requests").body, line);
}

const std::string failed_body = R"({"code":"oidc_failed","message":"The sign-in did not succeed"})";
const std::string sign_in_body = R"({"purpose":"sign_in","device_name":"Tarnwick Web"})";

// Each ID token the provider may send, signed or broken in one way: the broken ones are refused
// with one warning naming the reason and write nothing; the sound ones in every algorithm sign in.
TEST(OidcComplete, EachBrokenIdTokenIsRefusedWithItsReason) {
    ScratchDir work;
    Helper fake(work.path(), "/usr/bin/python3", {(oidc_dir / "fake_provider.py").string()});
    ASSERT_NE(fake.port(), 0) << fake.output();
    OidcServer server(work.path(), "data", fake.origin());
    ASSERT_TRUE(server.ingress) << server.log();
    setup_root(server.base, server.data);

    struct Case {
        const char* what;
        std::string claims; // merged into the payload
        std::string times;
        std::string id_token;
        std::string reason; // empty: signs in
    };
    const std::string not_verified = "the ID token did not verify";
    const Case cases[] = {
        {"alg none", "{}", "{}", R"({"alg":"none"})", not_verified},
        {"HS256 keyed with the client secret", "{}", "{}", R"({"alg":"HS256"})", not_verified},
        {"iss with a trailing slash", R"({"iss":")" + fake.origin() + R"(/"})", "{}", "{}",
         not_verified},
        {"a second audience", R"({"aud":["tarnwick","x"]})", "{}", "{}", not_verified},
        {"expired 60 s ago", "{}", R"({"exp":-60})", "{}", not_verified},
        {"expired 59 s ago", "{}", R"({"exp":-59})", R"({"align":true})", ""},
        {"issued 61 s ahead", "{}", R"({"iat":61})", R"({"align":true})", not_verified},
        {"issued 60 s ahead", "{}", R"({"iat":60})", R"({"align":true})", ""},
        {"no nonce", R"({"nonce":null})", "{}", "{}", not_verified},
        {"typ at+jwt", "{}", "{}", R"({"header":{"typ":"at+jwt"}})", not_verified},
        {"azp of another client", R"({"azp":"x"})", "{}", "{}", "azp names another client"},
        {"a 256-byte subject", R"({"sub":")" + std::string(256, 's') + "\"}", "{}", "{}",
         "the subject is empty or too long"},
        {"a JWE", "{}", "{}", R"({"jwe":true})",
         "the ID token is encrypted (a JWE): this server reads signed ID tokens only, so turn "
         "off the provider's encryption of ID tokens"},
        {"groups twice", R"({"groups":["a"]})", "{}", R"({"duplicate":"groups"})",
         "the ID token cannot be read"},
        {"a 1024-bit RSA key", "{}", "{}", R"({"key":"rsa1024"})", not_verified},
        {"a DER ES256 signature", "{}", "{}", R"({"alg":"ES256","der":true})", not_verified},
        {"PS256", "{}", "{}", R"({"alg":"PS256"})", ""},
        {"ES256", "{}", "{}", R"({"alg":"ES256"})", ""},
        {"EdDSA", "{}", "{}", R"({"alg":"EdDSA"})", ""},
        {"RS256", "{}", "{}", "{}", ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new identity each time: a token that passes makes its account.
        const std::string who = "user" + std::to_string(++n);
        std::string claims = R"({"sub":")" + who + R"(-sub","preferred_username":")" + who + "\"";
        if (c.claims != "{}") {
            claims += "," + c.claims.substr(1);
        } else {
            claims += "}";
        }
        script(fake, R"({"claims":)" + claims + R"(,"times":)" + c.times + R"(,"id_token":)" +
                         c.id_token + "}");
        const std::string accounts = query(server, "SELECT count(*) FROM account");
        const std::string log_before = server.log();
        const Started s = start_and_visit(server, sign_in_body);
        ASSERT_FALSE(s.code.empty());
        const Answer a = complete(server, s, R"(,"code":")" + s.code + "\"");
        const std::string log = server.log().substr(log_before.size());
        if (c.reason.empty()) {
            EXPECT_EQ(a.status, 200) << a.body << log;
            EXPECT_EQ(query(server, "SELECT count(*) FROM account WHERE username = '" + who + "'"),
                      "1\n");
            EXPECT_EQ(count_of(log, "WARN"), 0u) << log;
        } else {
            EXPECT_EQ(a.status, 400) << log;
            EXPECT_EQ(a.body, failed_body);
            EXPECT_EQ(query(server, "SELECT count(*) FROM account"), accounts);
            EXPECT_EQ(count_of(log, "an OIDC sign-in failed"), 1u) << log;
            EXPECT_EQ(count_of(log, "reason=" + c.reason), 1u) << log;
        }
    }
}

// A key the server has not seen makes it fetch the keys again, at most once per re-fetch floor:
// within the production minute it asks nothing more, and a server with a short floor fetches the
// new key once the floor has passed, one request per unknown key.
TEST(OidcComplete, ANewKeyIsFetchedAtMostOncePerFloor) {
    ScratchDir work;
    Helper fake(work.path(), "/usr/bin/python3", {(oidc_dir / "fake_provider.py").string()});
    ASSERT_NE(fake.port(), 0) << fake.output();
    const auto sign_in = [&](const OidcServer& server) {
        const Started s = start_and_visit(server, sign_in_body);
        return complete(server, s, R"(,"code":")" + s.code + "\"");
    };
    const auto jwks = [&] { return requests_of(fake, "GET /jwks"); };

    OidcServer minute(work.path(), "minute", fake.origin());
    ASSERT_TRUE(minute.ingress) << minute.log();
    setup_root(minute.base, minute.data);
    EXPECT_EQ(sign_in(minute).status, 200);
    EXPECT_EQ(jwks(), 1u);
    // The provider rotates to a new key within the minute: refused without asking.
    script(fake, R"({"publish":["rsa2"],"id_token":{"key":"rsa2"}})");
    const Answer held = sign_in(minute);
    EXPECT_EQ(held.status, 400);
    EXPECT_EQ(held.body, failed_body);
    EXPECT_EQ(jwks(), 1u);

    constexpr auto floor = 100ms;
    OidcServer brief(work.path(), "brief", fake.origin(),
                     {{"TARNWICK_OIDC_KEY_REFETCH_MS", std::to_string(floor.count())}});
    ASSERT_TRUE(brief.ingress) << brief.log();
    setup_root(brief.base, brief.data);
    script(fake, R"({"publish":[],"id_token":{"key":"rsa"}})");
    EXPECT_EQ(sign_in(brief).status, 200);
    EXPECT_EQ(jwks(), 2u);
    // Past the floor the rotated key is fetched once and signs in.
    std::this_thread::sleep_for(floor + 20ms);
    script(fake, R"({"publish":["rsa2"],"id_token":{"key":"rsa2"}})");
    const Answer rotated = sign_in(brief);
    EXPECT_EQ(rotated.status, 200) << rotated.body << brief.log();
    EXPECT_EQ(jwks(), 3u);
    // A key the provider never had is asked for once and fails.
    std::this_thread::sleep_for(floor + 20ms);
    script(fake, R"({"id_token":{"key":"rsa2","kid":"rsa3"}})");
    const Answer unknown = sign_in(brief);
    EXPECT_EQ(unknown.status, 400);
    EXPECT_EQ(unknown.body, failed_body);
    EXPECT_EQ(jwks(), 4u);
}

// The token path's failures, each with its answer, its reason and one warning.
TEST(OidcComplete, TokenPathFailuresAnswerWithTheirReasons) {
    ScratchDir work;
    Helper fake(work.path(), "/usr/bin/python3", {(oidc_dir / "fake_provider.py").string()});
    ASSERT_NE(fake.port(), 0) << fake.output();
    OidcServer server(work.path(), "data", fake.origin(), {short_time_limit_setting()});
    ASSERT_TRUE(server.ingress) << server.log();
    setup_root(server.base, server.data);

    const std::string unavailable =
        R"({"code":"oidc_unavailable","message":"The identity provider could not be reached"})";
    struct Case {
        const char* what;
        std::string control;
        int status;
        std::string reason;
    };
    const Case cases[] = {
        {"invalid_grant", R"({"token":{"status":400,"error":"invalid_grant"}})", 400,
         "the token endpoint refused the code"},
        {"invalid_client", R"({"token":{"status":401,"error":"invalid_client"}})", 503,
         "the token endpoint refused this server's client credentials"},
        {"a server error", R"({"token":{"status":500,"body":"oops-words"}})", 503,
         "the token endpoint answered an error"},
        {"silence", R"({"token":{"status":200,"delay":12}})", 503,
         "the token endpoint did not answer in time"},
        {"userinfo of another subject", R"({"token":{},"userinfo":{"sub":"someone-else"}})", 400,
         "userinfo names another subject"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        script(fake, c.control);
        const std::string log_before = server.log();
        const Started s = start_and_visit(server, sign_in_body);
        const auto began = std::chrono::steady_clock::now();
        const Answer a = complete(server, s, R"(,"code":")" + s.code + "\"");
        if (c.reason == "the token endpoint did not answer in time") {
            // Ended by the configured limit, not by anything sooner. The transfer's clock counts
            // whole milliseconds, so it may end up to one of them before this clock's limit.
            EXPECT_GE(std::chrono::steady_clock::now() - began, short_time_limit - 5ms);
        }
        EXPECT_EQ(a.status, c.status) << a.body;
        EXPECT_EQ(a.body, c.status == 503 ? unavailable : failed_body);
        const std::string log = server.log().substr(log_before.size());
        EXPECT_EQ(count_of(log, "reason=" + c.reason), 1u) << log;
        EXPECT_EQ(count_of(log, "WARN"), 1u) << log;
    }
    EXPECT_EQ(query(server, "SELECT count(*) FROM account"), "1\n");
    EXPECT_EQ(server.log().find("oops-words"), std::string::npos);
}

// Links: by the signed-in administrator, by one signed out before the completion, and through
// an invitation whose administrator was demoted meanwhile.
TEST(OidcComplete, LinksNeedTheirAdministratorStillInPlace) {
    ScratchDir work;
    Helper fake(work.path(), "/usr/bin/python3", {(oidc_dir / "fake_provider.py").string()});
    ASSERT_NE(fake.port(), 0) << fake.output();
    OidcServer server(work.path(), "data", fake.origin());
    ASSERT_TRUE(server.ingress) << server.log();
    setup_root(server.base, server.data);
    script(fake, R"({"token":{},"userinfo":{}})");

    // A link by the signed-in administrator answers without cookies.
    const std::string bearer = root_bearer(server.base);
    const std::string link = R"({"purpose":"link","device_name":"w","return_to":"/settings"})";
    script(fake, R"({"claims":{"sub":"root-sub","preferred_username":"someone"}})");
    const Started by_root = start_and_visit(server, link, bearer);
    const std::string headers_file = (work.path() / "headers.txt").string();
    const Answer linked = complete(server, by_root, R"(,"code":")" + by_root.code + "\"",
                                   "-D '" + headers_file + "' ");
    EXPECT_EQ(linked.status, 200) << linked.body << server.log();
    EXPECT_EQ(linked.body.rfind(R"({"linked":true,)", 0), 0u) << linked.body;
    std::string head = read_file(headers_file);
    for (char& ch : head) {
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    EXPECT_EQ(count_of(head, "set-cookie:"), 0u) << head;
    EXPECT_EQ(query(server, "SELECT u.username FROM account_oidc_identity i JOIN account u ON "
                            "u.id = i.user_id WHERE i.subject = 'root-sub'"),
              "root\n");
    // Signed out between the start and the completion: no link.
    query(server, "DELETE FROM account_oidc_identity");
    const std::string second_bearer = root_bearer(server.base);
    const Started then_out = start_and_visit(server, link, second_bearer);
    curl_exchange(second_bearer + "-X POST ", server.base + "/api/v2/auth/logout");
    const Answer gone = complete(server, then_out, R"(,"code":")" + then_out.code + "\"");
    EXPECT_EQ(gone.status, 400) << gone.body;
    EXPECT_EQ(query(server, "SELECT count(*) FROM account_oidc_identity"), "0\n");

    // An invitation whose administrator was demoted before the completion links nothing.
    query(server, "INSERT INTO account (id, username, password_hash, role, created_at, "
                  "updated_at) VALUES ('6b1f0a3e-0d7c-4c1a-9a55-2f4e9b7d8c10', 'lis', 'x', "
                  "'user', 1, 1)");
    const std::string invitation = "aW52aXRhdGlvbi1zZWNyZXQtaW52aXRhdGlvbi1zZWNyZXQ";
    query(server, "INSERT INTO account_oidc_invitation (user_id, token_hash, issued_by, "
                  "created_at, expires_at) SELECT '6b1f0a3e-0d7c-4c1a-9a55-2f4e9b7d8c10', X'" +
                      hex(auth::sha256(invitation)) + "', id, 1, " +
                      std::to_string(util::now_millis() + 3600000) +
                      " FROM account WHERE username = 'root'");
    script(fake, R"({"claims":{"sub":"lis-sub","preferred_username":"lis"}})");
    const std::string invited =
        R"({"purpose":"link","device_name":"w","invitation":")" + invitation + "\"}";
    const Started by_invitation = start_and_visit(server, invited);
    ASSERT_FALSE(by_invitation.code.empty());
    query(server, "UPDATE account SET role = 'user' WHERE username = 'root'");
    const Answer demoted =
        complete(server, by_invitation, R"(,"code":")" + by_invitation.code + "\"");
    EXPECT_EQ(demoted.status, 400) << demoted.body;
    EXPECT_EQ(query(server, "SELECT count(*) FROM account_oidc_identity"), "0\n");
    // Spent all the same: used again, it is refused.
    query(server, "UPDATE account SET role = 'admin' WHERE username = 'root'");
    EXPECT_EQ(server.start(invited).status, 400);
}

// Twenty refused codes from one address in a minute; the next never reaches the token path.
TEST(OidcComplete, TheLimiterStopsRefusedCodesBeforeTheTokenPath) {
    ScratchDir work;
    Helper fake(work.path(), "/usr/bin/python3", {(oidc_dir / "fake_provider.py").string()});
    ASSERT_NE(fake.port(), 0) << fake.output();
    OidcServer limited(work.path(), "limited", fake.origin());
    ASSERT_TRUE(limited.ingress) << limited.log();
    setup_root(limited.base, limited.data);
    script(fake, R"({"token":{"status":400,"error":"invalid_grant"},"claims":{}})");
    for (int i = 0; i < 20; ++i) {
        const Started s = start_and_visit(limited, sign_in_body);
        ASSERT_EQ(complete(limited, s, R"(,"code":")" + s.code + "\"").status, 400);
    }
    const std::size_t asked = requests_of(fake, "POST /token");
    const Started last = start_and_visit(limited, sign_in_body);
    const Answer throttled = complete(limited, last, R"(,"code":")" + last.code + "\"");
    EXPECT_EQ(throttled.status, 400);
    EXPECT_EQ(throttled.body, failed_body);
    EXPECT_EQ(requests_of(fake, "POST /token"), asked);
}

// Administrators' group, allowed groups and setup through the provider with a music folder.
TEST(OidcComplete, GroupsRolesAndSetup) {
    ScratchDir work;
    Helper fake(work.path(), "/usr/bin/python3", {(oidc_dir / "fake_provider.py").string()});
    ASSERT_NE(fake.port(), 0) << fake.output();
    std::filesystem::create_directories(work.path() / "music");
    OidcServer server(work.path(), "data", fake.origin(),
                      {{"TARNWICK_OIDC_ADMIN_GROUP", "admins"},
                       {"TARNWICK_OIDC_ALLOWED_GROUPS", "music"},
                       {"TARNWICK_MUSIC_DIR", (work.path() / "music").string()}});
    ASSERT_TRUE(server.ingress) << server.log();

    // Two setup attempts started; the first completes, the second finds setup closed.
    std::string token = read_file(server.data / "setup-token");
    token.erase(token.find_last_not_of("\r\n") + 1);
    const std::string setup_body =
        R"({"purpose":"setup","device_name":"Tarnwick Web","setup_token":")" + token + "\"}";
    script(fake, R"({"claims":{"sub":"boss-sub","preferred_username":"boss",)"
                 R"("groups":["admins","music"]}})");
    const Started first = start_and_visit(server, setup_body);
    const Started second = start_and_visit(server, setup_body);
    const Answer made = complete(server, first, R"(,"code":")" + first.code + "\"");
    ASSERT_EQ(made.status, 200) << made.body << server.log();
    EXPECT_EQ(query(server, "SELECT role FROM account WHERE username = 'boss'"), "admin\n");
    const Answer closed = complete(server, second, R"(,"code":")" + second.code + "\"");
    EXPECT_EQ(closed.status, 409) << closed.body;
    EXPECT_NE(closed.body.find("oidc_setup_closed"), std::string::npos);
    // The first library and its scan were asked for after the answer.
    std::string scans;
    for (int i = 0; i < 100 && scans != "1\n"; ++i) {
        std::this_thread::sleep_for(100ms);
        scans = query(server, "SELECT count(*) FROM scan_job");
    }
    EXPECT_EQ(scans, "1\n");
    EXPECT_EQ(query(server, "SELECT count(*) FROM library"), "1\n");

    const auto sign_in_as = [&](const std::string& who, const std::string& groups) {
        script(fake, R"({"claims":{"sub":")" + who + R"(-sub","preferred_username":")" + who +
                         R"(","groups":)" + groups + "}}");
        const Started s = start_and_visit(server, sign_in_body);
        return complete(server, s, R"(,"code":")" + s.code + "\"");
    };
    const auto role_of = [&](const std::string& who) {
        return query(server, "SELECT role FROM account WHERE username = '" + who + "'");
    };
    const auto role_changes = [&] {
        return query(server, "SELECT count(*) FROM audit_event WHERE kind = 'oidc.role_changed'");
    };
    // The only administrator leaves the group: the role stays, with a warning.
    EXPECT_EQ(sign_in_as("boss", R"(["music"])").status, 200);
    EXPECT_EQ(role_of("boss"), "admin\n");
    EXPECT_EQ(count_of(server.log(), "no longer lists the instance's only administrator"), 1u);
    EXPECT_EQ(role_changes(), "0\n");
    // A member of the group is made an administrator, and a user again once it leaves it.
    EXPECT_EQ(sign_in_as("carol", R"(["admins","music"])").status, 200);
    EXPECT_EQ(role_of("carol"), "admin\n");
    EXPECT_EQ(sign_in_as("carol", R"(["music"])").status, 200);
    EXPECT_EQ(role_of("carol"), "user\n");
    EXPECT_EQ(role_changes(), "1\n");
    // Groups are compared exactly.
    const std::string accounts = query(server, "SELECT count(*) FROM account");
    const Answer outside = sign_in_as("dave", R"(["Music"])");
    EXPECT_EQ(outside.status, 403);
    EXPECT_NE(outside.body.find("oidc_not_allowed"), std::string::npos);
    EXPECT_EQ(query(server, "SELECT count(*) FROM account"), accounts);
}

TEST(OidcComplete, WithoutAutomaticCreationANewIdentityIsRefused) {
    ScratchDir work;
    Helper fake(work.path(), "/usr/bin/python3", {(oidc_dir / "fake_provider.py").string()});
    ASSERT_NE(fake.port(), 0) << fake.output();
    OidcServer server(work.path(), "data", fake.origin(), {{"TARNWICK_OIDC_AUTO_CREATE", "false"}});
    ASSERT_TRUE(server.ingress) << server.log();
    setup_root(server.base, server.data);
    const Started s = start_and_visit(server, sign_in_body);
    const Answer a = complete(server, s, R"(,"code":")" + s.code + "\"");
    EXPECT_EQ(a.status, 403);
    EXPECT_NE(a.body.find("oidc_account_unavailable"), std::string::npos);
    EXPECT_EQ(query(server, "SELECT count(*) FROM account"), "1\n");
    EXPECT_EQ(query(server, "SELECT count(*) FROM account_oidc_identity"), "0\n");
}

// Through the dev login pages of a standards-compliant provider: each of its clients (four
// signing algorithms, and credentials in the form) signs "alice" in; its userinfo groups reach
// the allowed-groups test.
TEST(OidcComplete, AStandardProviderSignsInWithEveryAlgorithm) {
    ScratchDir work;
    ASSERT_TRUE(
        std::filesystem::exists(oidc_dir / "node_modules" / "oidc-provider" / "package.json"))
        << "oidc-provider is not installed: run scripts/install-deps";
    struct Case {
        std::string client;
        std::map<std::string, std::string> env;
        int status;
    };
    const std::vector<Case> cases = {
        {"tarnwick", {}, 200},
        {"tarnwick-ps256", {}, 200},
        {"tarnwick-es256", {{"TARNWICK_OIDC_ALLOWED_GROUPS", "music"}}, 200},
        {"tarnwick-eddsa", {}, 200},
        {"tarnwick-post", {{"TARNWICK_OIDC_TOKEN_AUTH_METHOD", "client_secret_post"}}, 200},
        {"tarnwick", {{"TARNWICK_OIDC_ALLOWED_GROUPS", "nobody"}}, 403},
    };
    std::vector<int> ports;
    std::string port_list;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        ports.push_back(free_port());
        port_list += (i ? "," : "") + std::to_string(ports.back());
    }
    Helper provider(work.path(), "/usr/bin/node",
                    {(oidc_dir / "provider.mjs").string(), port_list, "music"});
    ASSERT_NE(provider.port(), 0) << provider.output();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.client + " " + std::to_string(i));
        auto env = c.env;
        env["TARNWICK_OIDC_CLIENT_ID"] = c.client;
        OidcServer server(work.path(), "data" + std::to_string(i), provider.origin(), env,
                          ports[i]);
        ASSERT_TRUE(server.ingress) << server.log();
        setup_root(server.base, server.data);
        const Answer started = server.start(sign_in_body);
        ASSERT_EQ(started.status, 200) << started.body << server.log();
        Started s;
        s.flow = testing::string_member(started.body, "flow");
        s.binding = testing::string_member(started.body, "binding");
        s.state = testing::string_member(started.body, "state");
        s.code = provider_login(work.path() / ("jar" + std::to_string(i)),
                                testing::string_member(started.body, "redirect_to"),
                                server.base + "/login/oidc", "alice");
        ASSERT_FALSE(s.code.empty()) << provider.output();
        const Answer done = complete(server, s, R"(,"code":")" + s.code + "\"");
        EXPECT_EQ(done.status, c.status) << done.body << server.log();
        if (c.status == 200) {
            EXPECT_EQ(query(server, "SELECT count(*) FROM account WHERE username = 'alice'"),
                      "1\n");
        } else {
            EXPECT_NE(done.body.find("oidc_not_allowed"), std::string::npos);
        }
    }
}

} // namespace
} // namespace tarnwick::e2e
