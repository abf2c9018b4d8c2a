// The Subsonic front end through the whole application: parameters and flags, POST forms,
// sign-in by token, password and key, the limiter, the probe and the answer composition.

#include "front_fixture.hpp"

#include <latch>
#include <thread>

#include "auth/sign_in.hpp"
#include "services/accounts/accounts.hpp"
#include "services/shares/shares.hpp"
#include "storage/verified_cache.hpp"
#include "subsonic/sign_in.hpp"

namespace tarnwick::subsonic::testing {
namespace {

constexpr std::string_view ok_json =
    R"({"subsonic-response":{"openSubsonic":true,"serverVersion":"2.4.0","status":"ok",)"
    R"("type":"tarnwick","version":"1.16.1"}})";
constexpr std::string_view ok_xml =
    R"(<subsonic-response openSubsonic="true" serverVersion="2.4.0" status="ok" )"
    R"(type="tarnwick" version="1.16.1" xmlns="http://subsonic.org/restapi"/>)";

// alice's token for the salt "c19b2d": MD5("open sesame!c19b2d").
constexpr std::string_view alice_token = "782ca199cfddfe5c08f48f5fca828061";
constexpr std::string_view form = "application/x-www-form-urlencoded";

TEST_F(SubsonicFront, SignInWays) {
    struct Case {
        std::string query;
        int code; // -1: signed in
        std::string message;
    };
    const std::string token = "u=alice&s=c19b2d&t=" + std::string(alice_token);
    const Case cases[] = {
        {token, -1, ""},
        {"u=ALICE&s=c19b2d&t=" + std::string(alice_token), -1, ""},
        {"u=alice&s=c19b2d&t=782CA199CFDDFE5C08F48F5FCA828061", 40, "Wrong username or password"},
        {"u=alice&s=c19b2e&t=" + std::string(alice_token), 40, "Wrong username or password"},
        {"u=alice&t=" + std::string(alice_token) + "&p=open+sesame%21", -1, ""},
        {"u=alice&s=c19b2d&p=open+sesame%21", -1, ""},
        {"u=alice&p=open+sesame%21", -1, ""},
        {"u=alice&p=enc:6f70656e20736573616d6521", -1, ""},
        {"u=alice&p=enc:6F70656E20736573616D6521", -1, ""},
        {"u=alice&p=enc:6f70656e20736573616d652", 40, "Wrong username or password"},
        {"u=alice&p=open+sesame", 40, "Wrong username or password"},
        {"u=alice", 40, "Wrong username or password"},
        {"u=nobody&p=open+sesame%21", 40, "Wrong username or password"},
        {"apiKey=" + alice_key, -1, ""},
        {"apiKey=twsk_not-a-key", 44, "Invalid API key"},
        {"apiKey=", 44, "Invalid API key"},
        // A key beside any other way of signing in, right or wrong, empty or not.
        {"apiKey=" + alice_key + "&u=alice&p=wrong", 43,
         "Multiple conflicting authentication mechanisms provided"},
        {"apiKey=twsk_not-a-key&u=alice&p=open+sesame%21", 43,
         "Multiple conflicting authentication mechanisms provided"},
        {"apiKey=" + alice_key + "&" + token, 43,
         "Multiple conflicting authentication mechanisms provided"},
        {"apiKey=" + alice_key + "&u=", 43,
         "Multiple conflicting authentication mechanisms provided"},
        {"apiKey=" + alice_key + "&p=open+sesame%21", 43,
         "Multiple conflicting authentication mechanisms provided"},
        {"apiKey=" + alice_key + "&t=" + std::string(alice_token) + "&s=c19b2d", 43,
         "Multiple conflicting authentication mechanisms provided"},
        {"p=open+sesame%21", 10, "Required parameter is missing"},
        {"", 10, "Required parameter is missing"},
    };
    for (const auto& c : cases) {
        const auto answer = get("/rest/ping.view?f=json&" + c.query);
        EXPECT_EQ(answer.status, 200);
        const auto [code, message] = json_outcome(answer.body);
        EXPECT_EQ(code, c.code) << c.query;
        EXPECT_EQ(message, c.message) << c.query;
    }
    EXPECT_EQ(get("/rest/ping.view").body,
              R"(<subsonic-response openSubsonic="true" serverVersion="2.4.0" status="failed" )"
              R"(type="tarnwick" version="1.16.1" xmlns="http://subsonic.org/restapi">)"
              R"(<error code="10" message="Required parameter is missing"/></subsonic-response>)");
}

// A key verified a moment ago is answered without a worker, but not beside a user name: that
// request is refused as any other with both.
TEST_F(SubsonicFront, ARememberedKeyBesideAUserNameIsStillRefused) {
    ASSERT_EQ(json_outcome(get("/rest/ping?f=json&apiKey=" + alice_key).body).first, -1);
    ASSERT_NE(remembered_api_key_caller(state, alice_key), nullptr);
    EXPECT_EQ(json_outcome(get("/rest/ping?f=json&u=alice&apiKey=" + alice_key).body),
              (std::pair<int, std::string>{
                  43, "Multiple conflicting authentication mechanisms provided"}));
    EXPECT_EQ(json_outcome(get("/rest/ping?f=json&apiKey=" + alice_key).body).first, -1);
}

TEST_F(SubsonicFront, CallerIsTheStoredAccount) {
    const auto by_name = get("/rest/tokenInfo?f=json&u=ALICE&p=open+sesame%21");
    EXPECT_NE(by_name.body.find(R"("tokenInfo":{"username":"alice"})"), std::string::npos)
        << by_name.body;
    const auto by_key = get("/rest/tokenInfo?f=json&apiKey=" + bob_key);
    EXPECT_NE(by_key.body.find(R"("tokenInfo":{"username":"bob"})"), std::string::npos)
        << by_key.body;
}

TEST_F(SubsonicFront, DisabledRevokedAndUnreadableCredentials) {
    sql("UPDATE account SET disabled=1 WHERE username='bob'");
    EXPECT_EQ(json_outcome(get("/rest/ping?f=json&u=bob&p=bob%27s+secret").body).first, 40);
    EXPECT_EQ(json_outcome(get("/rest/ping?f=json&apiKey=" + bob_key).body).first, 44);

    services::accounts::revoke_subsonic_credential(*state.db, alice, "alice");
    EXPECT_EQ(json_outcome(get("/rest/ping?f=json&u=alice&p=open+sesame%21").body).first, 40);
    EXPECT_EQ(json_outcome(get("/rest/ping?f=json&apiKey=" + alice_key).body).first, 44);

    sql("UPDATE account SET disabled=0 WHERE username='bob'");
    sql("UPDATE subsonic_credential SET password_ciphertext=zeroblob(28)");
    EXPECT_EQ(json_outcome(get("/rest/ping?f=json&u=bob&p=bob%27s+secret").body),
              (std::pair<int, std::string>{0, "Internal server error"}));
}

// A stored password opens only for the account it was sealed for; one sealed before passwords
// were bound to their account still opens.
TEST_F(SubsonicFront, AStoredPasswordOpensOnlyForItsOwnAccount) {
    const std::string bob_by_password = "/rest/ping?f=json&u=bob&p=bob%27s+secret";
    const std::string bob_by_alices = "/rest/ping?f=json&u=bob&p=open+sesame%21";
    // alice's sealed password copied into bob's row: neither password signs bob in.
    sql("UPDATE subsonic_credential SET (password_nonce, password_ciphertext) = (SELECT "
        "password_nonce, password_ciphertext FROM subsonic_credential WHERE user_id = '" +
        alice.to_string() + "') WHERE user_id = '" + bob.to_string() + "'");
    EXPECT_EQ(json_outcome(get(bob_by_alices).body),
              (std::pair<int, std::string>{0, "Internal server error"}));
    EXPECT_EQ(json_outcome(get(bob_by_password).body).first, 0);

    // Sealed without any context (as every password was once): it opens where it is.
    const auto unbound = auth::seal_secret(
        *state.instance_key,
        {reinterpret_cast<const std::uint8_t*>(bob_password.data()), bob_password.size()});
    auto conn = state.db->acquire();
    auto stmt = conn->prepare("UPDATE subsonic_credential SET password_nonce = ?, "
                              "password_ciphertext = ? WHERE user_id = ?");
    stmt.bind(1, std::as_bytes(std::span(unbound.nonce)))
        .bind(2, std::as_bytes(std::span(unbound.ciphertext)))
        .bind(3, bob.to_string());
    ASSERT_EQ(stmt.run(), 1);
    EXPECT_EQ(json_outcome(get(bob_by_password).body).first, -1);
    EXPECT_EQ(json_outcome(get(bob_by_alices).body).first, 40);
}

TEST_F(SubsonicFront, LimiterKeepsWrongAttemptsAndReleasesGoodOnes) {
    const std::string good = "/rest/ping?f=json&u=alice&p=open+sesame%21";
    // Successes withdraw their attempts: many in a row never throttle.
    for (int i = 0; i < 30; ++i) {
        ASSERT_EQ(json_outcome(get(good).body).first, -1) << i;
    }
    for (std::size_t i = 0; i < auth::stamps_per_window; ++i) {
        ASSERT_EQ(json_outcome(get("/rest/ping?f=json&u=Alice&p=wrong").body).first, 40);
    }
    // The name is keyed without ASCII case: the right password is refused now, alike.
    EXPECT_EQ(json_outcome(get(good).body),
              (std::pair<int, std::string>{40, "Wrong username or password"}));
    // Another address, and the API key, are not held back.
    EXPECT_EQ(json_outcome(call("GET", good.substr(0), {}, {}, "192.0.2.8:4000").body).first, -1);
    EXPECT_EQ(json_outcome(get("/rest/ping?f=json&apiKey=" + alice_key).body).first, -1);
    EXPECT_GE(
        state.auth->limiter->counter(auth::SignInSurface::Subsonic, auth::SignInRefusal::Throttled),
        1u);
}

// A token and salt that signed in are remembered until the next commit: a repeat takes no
// limiter slot (it signs in even with the window full of wrong attempts), while a new salt is
// checked and limited as before, and a revocation, a disabled account or a new password each
// take effect on the very next request.
TEST_F(SubsonicFront, ATokenAndSaltAreRememberedUntilTheNextCommit) {
    ASSERT_NE(storage::verified_cache(*state.db), nullptr);
    const std::string token = "u=alice&s=c19b2d&t=" + std::string(alice_token);
    const auto ping = [&](const std::string& query) {
        return json_outcome(get("/rest/ping?f=json&" + query).body).first;
    };
    const auto remembered = [&](const std::string& query) {
        return remembered_token_caller(state, SubsonicParams{parse_params(query)}, "192.0.2.7");
    };
    EXPECT_EQ(remembered(token), nullptr);
    ASSERT_EQ(ping(token), -1);
    ASSERT_NE(remembered(token), nullptr);
    // The account's opened password is held now: a fresh salt's correct token is answered
    // without a read, a wrong one is left to the check that counts it.
    const std::string fresh = "u=alice&s=new1&t=" + subsonic_token(alice_password, "new1");
    ASSERT_NE(remembered(fresh), nullptr);
    EXPECT_EQ(remembered(fresh)->account_id, alice);
    EXPECT_EQ(remembered("u=alice&s=new2&t=" + subsonic_token("not it", "new2")), nullptr);
    EXPECT_EQ(remembered(token)->username, "alice");
    EXPECT_EQ(remembered("u=ALICE&s=c19b2d&t=" + std::string(alice_token))->account_id, alice);
    // Another salt, another token or an API key beside them is not the remembered sign-in.
    EXPECT_EQ(remembered("u=alice&s=c19b2e&t=" + std::string(alice_token)), nullptr);
    EXPECT_EQ(remembered("u=alice&s=c19b2d&t=" + std::string(32, '0')), nullptr);
    EXPECT_EQ(remembered(token + "&apiKey=" + bob_key), nullptr);

    // The window of (address, alice) filled with wrong attempts: a new salt is refused, the
    // remembered one is not held back.
    for (std::size_t i = 0; i < auth::stamps_per_window; ++i) {
        ASSERT_EQ(ping("u=alice&s=salt" + std::to_string(i) + "&t=" + std::string(32, 'a')), 40);
    }
    const std::string fresh_salt = "u=alice&s=fresh1&t=" + subsonic_token(alice_password, "fresh1");
    EXPECT_EQ(ping(fresh_salt), 40);
    // Nor does the held password let a new salt past the limiter.
    EXPECT_EQ(remembered(fresh_salt), nullptr);
    EXPECT_EQ(ping(token), -1);
    // After any commit the repeat is checked again, still without a slot.
    sql("UPDATE account SET updated_at = updated_at + 1 WHERE username = 'bob'");
    EXPECT_EQ(remembered(token), nullptr);
    EXPECT_EQ(ping(token), -1);
    EXPECT_NE(remembered(token), nullptr);

    // Each change that commits is seen by the next request.
    const std::string bob_salt = "9f3e";
    const std::string bob_by_token =
        "u=bob&s=" + bob_salt + "&t=" + subsonic_token(bob_password, bob_salt);
    ASSERT_EQ(ping(bob_by_token), -1);
    ASSERT_NE(remembered(bob_by_token), nullptr);
    sql("UPDATE account SET disabled = 1 WHERE username = 'bob'");
    EXPECT_EQ(ping(bob_by_token), 40);
    sql("UPDATE account SET disabled = 0 WHERE username = 'bob'");
    EXPECT_EQ(ping(bob_by_token), -1);
    services::accounts::set_subsonic_password(*state.db, *state.instance_key, alice, "bob",
                                              "a new password");
    EXPECT_EQ(ping(bob_by_token), 40);
    EXPECT_EQ(ping("u=bob&s=" + bob_salt + "&t=" + subsonic_token("a new password", bob_salt)), -1);
    services::accounts::revoke_subsonic_credential(*state.db, alice, "alice");
    EXPECT_EQ(ping(token), 40);
}

// A player loading a grid of covers sends its requests at once: 64 correct ones signed in by the
// same token and salt never answer "wrong password", before or after a commit, while wrong
// tokens from the same place are limited as before.
TEST_F(SubsonicFront, SixtyFourConcurrentCorrectTokensNeverAnswerWrongPassword) {
    const std::string token = "/rest/ping?f=json&u=alice&s=c19b2d&t=" + std::string(alice_token);
    ASSERT_EQ(json_outcome(get(token).body).first, -1); // the player's sign-in
    const auto burst = [&](const std::string& target) {
        std::vector<int> codes(64, -2);
        std::latch start(64);
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < codes.size(); ++i) {
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                codes[i] = json_outcome(get(target).body).first;
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        return codes;
    };
    const std::vector<int> all_ok(64, -1);
    EXPECT_EQ(burst(token), all_ok);
    sql("UPDATE account SET updated_at = updated_at + 1 WHERE username = 'bob'");
    EXPECT_EQ(burst(token), all_ok);
    // Wrong tokens take their slots: past the window's twenty, every one is refused.
    for (std::size_t i = 0; i < auth::stamps_per_window; ++i) {
        ASSERT_EQ(
            json_outcome(get("/rest/ping?f=json&u=alice&s=x&t=" + std::to_string(i)).body).first,
            40);
    }
    const auto throttled =
        state.auth->limiter->counter(auth::SignInSurface::Subsonic, auth::SignInRefusal::Throttled);
    EXPECT_EQ(json_outcome(get("/rest/ping?f=json&u=alice&s=x&t=more").body).first, 40);
    EXPECT_EQ(
        state.auth->limiter->counter(auth::SignInSurface::Subsonic, auth::SignInRefusal::Throttled),
        throttled + 1);
    EXPECT_EQ(burst(token), all_ok);
}

// Without TARNWICK_PUBLIC_URL a share's url is built on the request's scheme and Host, which a
// player can hand to anyone; a Host that is not a valid host and port, or a request through the
// ingress listener, keeps the relative path; the setting holds over both.
TEST_F(SubsonicFront, ShareLinksAreBuiltOnTheRequestsHost) {
    const auto id = util::Uuid::v4();
    sql("INSERT INTO share (id, owner_user_id, token_hash, created_at, updated_at) VALUES ('" +
        id.to_string() + "', '" + alice.to_string() + "', randomblob(32), 1, 1)");
    const std::string token = services::shares::share_token(*state.instance_key, id);
    const auto url_of = [&](std::optional<std::string> host, bool ingress = false) {
        http::Request request;
        request.method = "GET";
        request.path = "/rest/getShares";
        request.query = "f=json&apiKey=" + alice_key;
        request.target = request.path + "?" + request.query;
        if (host) {
            request.headers.set("host", *host);
        }
        request.context.peer_address = "192.0.2.7:4000";
        if (ingress) {
            request.context.ingress_path =
                std::make_shared<const std::string>("/api/hassio_ingress/abc");
        }
        const std::string body = app->handle(std::move(request)).body;
        const auto at = body.find("\"url\":\"");
        EXPECT_NE(at, std::string::npos) << body;
        return body.substr(at + 7, body.find('"', at + 7) - at - 7);
    };
    EXPECT_EQ(url_of("tw.test"), "http://tw.test/share/" + token);
    EXPECT_EQ(url_of("192.168.1.20:4533"), "http://192.168.1.20:4533/share/" + token);
    EXPECT_EQ(url_of("evil.example/x"), "/share/" + token);
    EXPECT_EQ(url_of(std::nullopt), "/share/" + token);
    EXPECT_EQ(url_of("tw.test", true), "/share/" + token);
    state.public_url = "https://music.example";
    http::Router router;
    add_routes(router, state);
    app = std::make_shared<http::Application>(
        std::move(router), [](http::Request&) { return http::Response(404); }, http::AppOptions{});
    EXPECT_EQ(url_of("tw.test"), "https://music.example/share/" + token);
}

TEST_F(SubsonicFront, PingEnvelopesAndOutputFlags) {
    const std::string who = "&u=alice&p=open+sesame%21";
    const auto json = get("/rest/ping.view?f=json" + who);
    EXPECT_EQ(json.body, ok_json);
    EXPECT_EQ(json.headers.get("content-type"), "application/json; charset=utf-8");
    const auto xml = get("/rest/ping.view?f=xml" + who);
    EXPECT_EQ(xml.body, ok_xml);
    EXPECT_EQ(xml.headers.get("content-type"), "application/xml; charset=utf-8");
    EXPECT_EQ(get("/rest/ping.view?f=JSON" + who).body, ok_xml);
    EXPECT_EQ(get("/rest/ping.view?f=xml&f=json" + who).body, ok_xml);
    EXPECT_EQ(get("/rest/ping.view?c=DSub" + who).headers.get("content-type"),
              "text/xml; charset=utf-8");
    EXPECT_EQ(get("/rest/ping.view?c=dsub" + who).headers.get("content-type"),
              "application/xml; charset=utf-8");
    EXPECT_FALSE(json.headers.contains("content-encoding"));
}

TEST_F(SubsonicFront, MethodNamesAndAnswerComposition) {
    const std::string who = "?f=json&u=alice&p=open+sesame%21";
    EXPECT_NE(get("/rest/getLicense.view" + who)
                  .body.find(R"("license":{"email":"",)"
                             R"("licenseExpires":"2099-12-31T23:59:59Z",)"
                             R"("valid":true})"),
              std::string::npos);
    for (const char* name : {"ping.View", ".view", "ping.view.view", "getUnknown", "Ping"}) {
        EXPECT_EQ(json_outcome(get(std::string("/rest/") + name + who).body),
                  (std::pair<int, std::string>{0, "Requested method is not implemented"}))
            << name;
    }
    EXPECT_EQ(json_outcome(get("/rest/getAvatar" + who).body).first, 70);
    EXPECT_EQ(get("/rest/getScanStatus" + who).body,
              R"({"subsonic-response":{"openSubsonic":true,"scanStatus":{"count":0,)"
              R"("scanning":false},"serverVersion":"2.4.0","status":"ok","type":"tarnwick",)"
              R"("version":"1.16.1"}})");
}

TEST_F(SubsonicFront, PostForms) {
    const std::string who = "u=alice&p=open+sesame%21";
    EXPECT_EQ(call("POST", "/rest/ping.view", who + "&f=json", std::string(form)).body, ok_json);
    EXPECT_EQ(call("POST", "/rest/ping.view?f=json", who + "&f=xml",
                   "Application/X-WWW-Form-Urlencoded ; charset=UTF-8")
                  .body,
              ok_json);
    // A POST that is no form answers in the query's flags.
    const auto plain = call("POST", "/rest/ping.view?f=json", who, "text/plain");
    EXPECT_EQ(plain.status, 200);
    EXPECT_EQ(json_outcome(plain.body),
              (std::pair<int, std::string>{10, "POST requires application/x-www-form-urlencoded"}));
    EXPECT_EQ(json_outcome(call("POST", "/rest/ping.view?f=json", who).body).first, 10);

    std::string exact = who + "&f=json&pad=";
    exact.resize(form_body_limit, 'x');
    EXPECT_EQ(call("POST", "/rest/ping.view", exact, std::string(form)).body, ok_json);
    const auto longer = call("POST", "/rest/ping.view?f=json", exact + "x", std::string(form));
    EXPECT_EQ(longer.status, 200);
    EXPECT_EQ(json_outcome(longer.body), (std::pair<int, std::string>{10, "Invalid form body"}));
    EXPECT_EQ(json_outcome(
                  call("POST", "/rest/ping.view?f=json", who + "&x=\xff", std::string(form)).body),
              (std::pair<int, std::string>{10, "Invalid form body"}));
}

TEST_F(SubsonicFront, ClientProbeNeedsNoCredential) {
    const std::string probe = "/rest/ping.view?c=Symfonium&u=quib&p=quib";
    EXPECT_EQ(get(probe).body, ok_xml);
    EXPECT_EQ(get(probe + "&f=json").body, ok_json);
    EXPECT_EQ(json_outcome(get(probe + "&f=json&t=").body).first, 40);
    EXPECT_EQ(json_outcome(call("POST", probe + "&f=json", "", std::string(form)).body).first, 40);
    EXPECT_EQ(state.auth->limiter->counter(auth::SignInSurface::Subsonic,
                                           auth::SignInRefusal::WrongCredentials),
              2u);
}

} // namespace
} // namespace tarnwick::subsonic::testing
