// The scrobbling endpoints over a real database: the declared destinations, an account's links
// with their counters and health, the uncertain queue with its two answers, and the two halves
// of the Last.fm journey up to the token exchange.

#include <map>

#include "api/admin_users_fixture.hpp"

#include "remote/scrobbling/lastfm.hpp"
#include "services/scrobbling/lastfm_journey.hpp"
#include "util/service_error.hpp"

namespace tarnwick::test {
namespace {

using Destinations = std::map<std::pair<std::string, std::string>, std::string>;

// Last.fm as the journey meets it: the tokens it was asked to exchange, and its answer.
class FakeAuthorizer final : public remote::scrobbling::LastFmAuthorizer {
public:
    auth::WipedText exchange_token(std::string_view token) const override {
        exchanged.emplace_back(token);
        if (refusal) {
            throw util::ServiceError(*refusal);
        }
        return auth::WipedText(std::string_view("sk-session-1"));
    }
    remote::scrobbling::LastFmToken request_token() const override { return {"rt", "https://x/"}; }

    mutable std::vector<std::string> exchanged;
    std::optional<util::ServiceError::Kind> refusal;
};

class ScrobblingRoutes : public AdminUsersRoutes {
protected:
    void SetUp() override {
        AdminUsersRoutes::SetUp();
        lis_id = user("lis");
        lis = sessions[lis_id];
        declare({{{"listenbrainz", "lb"}, "fp-lb"},
                 {{"maloja", "home"}, "fp-home"},
                 {{"lastfm", "fm"}, "fp-fm"}});
    }

    void declare(Destinations destinations) {
        state.services->declared_destinations =
            std::make_shared<const Destinations>(std::move(destinations));
    }

    void journey_ready() {
        state.services->lastfm_linking =
            services::LastfmLinking{"lfk-7Q", services::lastfm_callback_url("https://m.test/")};
        state.services->lastfm_availability = services::LastfmAvailability::Ready;
        state.public_url = "https://m.test/";
        rebuild();
    }

    // A link row of the account; answers its id. `destination` and `fingerprint` may be NULL.
    std::string link(const std::string& account, std::string_view provider,
                     std::string_view destination, std::string_view status = "active",
                     std::string_view fingerprint = "", std::string_view extra = "NULL, NULL") {
        const std::string id = util::Uuid::v4().to_string();
        const auto quoted = [](std::string_view v) {
            return v == "NULL" ? std::string("NULL") : "'" + std::string(v) + "'";
        };
        sql("INSERT INTO scrobble_link (id, user_id, provider, destination, "
            "destination_fingerprint, status, credential_nonce, credential_ciphertext, created_at, "
            "updated_at, last_success_at, last_failure) VALUES ('" +
            id + "', '" + account + "', '" + std::string(provider) + "', " + quoted(destination) +
            ", " + quoted(fingerprint.empty() ? "fp-" + std::string(destination) : fingerprint) +
            ", '" + std::string(status) + "', zeroblob(12), x'00', 1, 1, " + std::string(extra) +
            ")");
        return id;
    }

    // An outbox row of the link; answers its public id.
    std::string entry(const std::string& link_id, std::string_view state_word,
                      std::int64_t played_at, std::int64_t attempts = 0,
                      std::int64_t created_at = 100, std::string_view retried_at = "NULL",
                      std::string_view last_failure = "'ambiguous'") {
        const std::string id = util::Uuid::v4().to_string();
        sql("INSERT INTO scrobble_outbox (public_id, link_id, play_event_id, played_at, title, "
            "artists_json, album, duration_ms, state, attempts, next_attempt_at, last_failure, "
            "created_at, updated_at, retried_at) VALUES ('" +
            id + "', '" + link_id + "', NULL, " + std::to_string(played_at) +
            ", 'T', '[\"A\"]', "
            "'Al', 1000, '" +
            std::string(state_word) + "', " + std::to_string(attempts) + ", 5, " +
            std::string(last_failure) + ", " + std::to_string(created_at) + ", 77, " +
            std::string(retried_at) + ")");
        return id;
    }

    static std::optional<std::string> header(const Response& r, std::string_view name) {
        const auto value = r.headers.get(name);
        return value ? std::optional<std::string>(*value) : std::nullopt;
    }

    // Installs the authoriser of "fm" and opens a journey of lis; answers the callback path and
    // the cookie header.
    std::pair<std::string, std::string> opened_journey() {
        auto authorizers = std::make_shared<
            std::map<std::string, std::shared_ptr<const remote::scrobbling::LastFmAuthorizer>>>();
        (*authorizers)["fm"] = authorizer;
        state.remote->lastfm_authorizers = authorizers;
        journey_ready();
        const auto opened = call("POST", "/api/v2/scrobble-links/lastfm/authorize/fm", {}, lis);
        EXPECT_EQ(opened.status, 200);
        return {"/api/v2/scrobble-links/lastfm/callback/" +
                    text("SELECT state FROM lastfm_authorization"),
                header(opened, "set-cookie").value_or("").substr(0, 67)};
    }

    std::shared_ptr<FakeAuthorizer> authorizer = std::make_shared<FakeAuthorizer>();
    Headers lis;
    std::string lis_id;
};

TEST_F(ScrobblingRoutes, DestinationsNameEveryDeclaredInstanceWithTheLastfmStanding) {
    declare({{{"maloja", "home"}, "a"},
             {{"maloja", "Home"}, "b"},
             {{"listenbrainz", "lb"}, "c"},
             {{"lastfm", "fm"}, "d"}});
    const struct {
        services::LastfmAvailability availability;
        std::string lastfm;
    } cases[] = {
        {services::LastfmAvailability::NoApplication,
         R"("available":false,"unavailable":"no_application_configured")"},
        {services::LastfmAvailability::NoHttpsPublicUrl,
         R"("available":false,"unavailable":"browser_journey_needs_https")"},
        {services::LastfmAvailability::Ready, R"("available":true)"},
    };
    for (const auto& c : cases) {
        state.services->lastfm_availability = c.availability;
        const auto answer = call("GET", "/api/v2/scrobble-destinations", {}, lis);
        ASSERT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body,
                  R"([{"provider":"lastfm","destination":"fm",)" + c.lastfm +
                      R"(},{"provider":"listenbrainz","destination":"lb","available":true},)"
                      R"({"provider":"maloja","destination":"Home","available":true},)"
                      R"({"provider":"maloja","destination":"home","available":true}])");
    }
    declare({});
    EXPECT_EQ(call("GET", "/api/v2/scrobble-destinations", {}, lis).body, "[]");
    EXPECT_EQ(call("GET", "/api/v2/scrobble-destinations").status, 401);
}

TEST_F(ScrobblingRoutes, LinksListCountsEachLiveLinkAndJudgesItsHealth) {
    EXPECT_EQ(call("GET", "/api/v2/scrobble-links", {}, lis).body, "[]");

    const std::string lb = link(lis_id, "listenbrainz", "lb", "active", "", "40, 'rate_limited'");
    entry(lb, "pending", 1, 0, 300);
    entry(lb, "pending", 2, 3, 200); // failed before: retrying, and the oldest waiting
    entry(lb, "uncertain", 3);
    entry(lb, "uncertain", 4, 1, 100, "9"); // answered: counts nowhere
    entry(lb, "sending", 5, 1, 50);         // in flight: counts nowhere, not even as oldest
    entry(lb, "sent", 6, 1, 10);
    link(lis_id, "maloja", "b", "broken");
    link(lis_id, "maloja", "NULL", "active", "NULL");
    link(lis_id, "maloja", "a", "unlinked");
    link(root_id, "lastfm", "fm");
    // A pending listen queued long ago makes an otherwise quiet link degraded.
    const std::string fm = link(lis_id, "lastfm", "fm");
    entry(fm, "pending", 7, 0, 1000);

    const auto answer = call("GET", "/api/v2/scrobble-links", {}, lis);
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body,
              R"([{"provider":"lastfm","destination":"fm","health":"degraded","pending":1,)"
              R"("retrying":0,"uncertain":0,"oldest_pending_at":1000,"last_success_at":null,)"
              R"("last_failure":null},)"
              R"({"provider":"listenbrainz","destination":"lb","health":"degraded","pending":1,)"
              R"("retrying":1,"uncertain":1,"oldest_pending_at":200,"last_success_at":40,)"
              R"("last_failure":"rate_limited"},)"
              R"({"provider":"maloja","destination":"","health":"healthy","pending":0,)"
              R"("retrying":0,"uncertain":0,"oldest_pending_at":null,"last_success_at":null,)"
              R"("last_failure":null},)"
              R"({"provider":"maloja","destination":"b","health":"broken","pending":0,)"
              R"("retrying":0,"uncertain":0,"oldest_pending_at":null,"last_success_at":null,)"
              R"("last_failure":null}])");
}

TEST_F(ScrobblingRoutes, UncertainEntriesAreListedNewestFirstAndAnsweredOnce) {
    const std::string lb = link(lis_id, "listenbrainz", "lb");
    const std::string older = entry(lb, "uncertain", 100, 2);
    const std::string tie_first = entry(lb, "uncertain", 300, 1, 100, "NULL", "NULL");
    const std::string tie_second = entry(lb, "uncertain", 300);
    entry(lb, "uncertain", 400, 1, 100, "5"); // already answered
    entry(lb, "pending", 500);

    auto listed = call("GET", "/api/v2/scrobble-queue/uncertain", {}, lis);
    ASSERT_EQ(listed.status, 200);
    EXPECT_EQ(listed.body,
              "[{\"id\":\"" + tie_second +
                  R"(","provider":"listenbrainz","destination":"lb","played_at":300,)"
                  R"("attempts":0,"last_failure":"ambiguous","updated_at":77},{"id":")" +
                  tie_first +
                  R"(","provider":"listenbrainz","destination":"lb","played_at":300,)"
                  R"("attempts":1,"last_failure":null,"updated_at":77},{"id":")" +
                  older +
                  R"(","provider":"listenbrainz","destination":"lb","played_at":100,)"
                  R"("attempts":2,"last_failure":"ambiguous","updated_at":77}])");

    // The retry answers a new pending row that points back at the entry; the entry keeps its
    // state and its own fields, and is no longer listed or answerable.
    const auto retried =
        call("POST", "/api/v2/scrobble-queue/uncertain/" + older + "/retry", {}, lis);
    ASSERT_EQ(retried.status, 200) << retried.body;
    const std::string copy = member(retried.body, "id");
    EXPECT_EQ(retried.body, R"({"id":")" + copy + "\"}");
    EXPECT_EQ(text("SELECT state || ' ' || attempts || ' ' || updated_at || ' ' || "
                   "(retried_at IS NOT NULL) FROM scrobble_outbox WHERE public_id = '" +
                   older + "'"),
              "uncertain 2 77 1");
    EXPECT_EQ(text("SELECT c.state || ' ' || c.attempts || ' ' || c.played_at || ' ' || "
                   "(c.next_attempt_at = c.created_at AND c.created_at = c.updated_at) || ' ' || "
                   "(c.last_failure IS NULL AND c.retried_at IS NULL AND c.terminal_at IS NULL) "
                   "|| ' ' || c.title || ' ' || c.artists_json || ' ' || c.link_id "
                   "FROM scrobble_outbox AS c JOIN scrobble_outbox AS o ON c.retry_of = o.id "
                   "WHERE o.public_id = '" +
                   older + "' AND c.public_id = '" + copy + "'"),
              "pending 0 100 1 1 T [\"A\"] " + lb);
    for (const auto& [method, suffix] : {std::pair{"POST", "/retry"}, std::pair{"DELETE", ""}}) {
        EXPECT_EQ(
            call(method, "/api/v2/scrobble-queue/uncertain/" + older + suffix, {}, lis).status,
            404);
        // The copy is a pending row, not an uncertain entry.
        EXPECT_EQ(call(method, "/api/v2/scrobble-queue/uncertain/" + copy + suffix, {}, lis).status,
                  404);
    }

    // The discard ends the entry for good; a second one finds nothing.
    EXPECT_EQ(call("DELETE", "/api/v2/scrobble-queue/uncertain/" + tie_first, {}, lis).status, 204);
    EXPECT_EQ(text("SELECT state || ' ' || (updated_at = terminal_at) FROM scrobble_outbox "
                   "WHERE public_id = '" +
                   tie_first + "'"),
              "discarded 1");
    EXPECT_EQ(call("DELETE", "/api/v2/scrobble-queue/uncertain/" + tie_first, {}, lis).status, 404);
    listed = call("GET", "/api/v2/scrobble-queue/uncertain", {}, lis);
    EXPECT_EQ(listed.body.find(tie_first), std::string::npos);
    EXPECT_EQ(listed.body.find(older), std::string::npos);
    EXPECT_NE(listed.body.find(tie_second), std::string::npos);
}

TEST_F(ScrobblingRoutes, RetryOnlyTowardsTheDestinationTheLinkWasMadeFor) {
    const struct {
        std::string name;
        std::string provider;
        std::string destination;
        std::string status;
        std::string fingerprint;
        int retry;
        int discard;
    } cases[] = {
        {"active and declared", "listenbrainz", "lb", "active", "fp-lb", 200, 404},
        {"broken link", "listenbrainz", "lb", "broken", "fp-lb", 404, 204},
        {"fingerprint changed", "maloja", "home", "active", "fp-elsewhere", 404, 204},
        {"no longer declared", "maloja", "gone", "active", "fp-gone", 404, 204},
        {"no name recorded", "maloja", "NULL", "active", "NULL", 404, 204},
        {"unlinked link", "lastfm", "fm", "unlinked", "fp-fm", 404, 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sql("DELETE FROM scrobble_link");
        const std::string id =
            entry(link(lis_id, c.provider, c.destination, c.status, c.fingerprint), "uncertain", 1);
        EXPECT_EQ(call("POST", "/api/v2/scrobble-queue/uncertain/" + id + "/retry", {}, lis).status,
                  c.retry);
        EXPECT_EQ(call("DELETE", "/api/v2/scrobble-queue/uncertain/" + id, {}, lis).status,
                  c.discard);
    }
    // Another account's entry is missing, exactly like an entry that never existed.
    const std::string theirs = entry(link(root_id, "listenbrainz", "lb"), "uncertain", 1);
    for (const std::string& id : {theirs, util::Uuid::v4().to_string()}) {
        EXPECT_EQ(call("POST", "/api/v2/scrobble-queue/uncertain/" + id + "/retry", {}, lis).status,
                  404);
        EXPECT_EQ(call("DELETE", "/api/v2/scrobble-queue/uncertain/" + id, {}, lis).status, 404);
    }
    EXPECT_EQ(count("SELECT count(*) FROM scrobble_outbox WHERE public_id = '" + theirs +
                    "' AND state = 'uncertain' AND retried_at IS NULL"),
              1);
}

TEST_F(ScrobblingRoutes, EntryIdsInAnyFormAreDecodedBeforeTheCredential) {
    const std::string lb = link(lis_id, "listenbrainz", "lb");
    const std::string first = entry(lb, "uncertain", 1);
    const std::string second = entry(lb, "uncertain", 2);
    std::string upper = first;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    EXPECT_EQ(call("POST", "/api/v2/scrobble-queue/uncertain/" + upper + "/retry", {}, lis).status,
              200);
    std::string simple = second;
    std::erase(simple, '-');
    EXPECT_EQ(call("DELETE", "/api/v2/scrobble-queue/uncertain/" + simple, {}, lis).status, 204);

    EXPECT_EQ(call("DELETE", "/api/v2/scrobble-queue/uncertain/xyz").status, 400);
    EXPECT_EQ(call("POST", "/api/v2/scrobble-queue/uncertain/xyz/retry").status, 400);
    EXPECT_EQ(call("DELETE", "/api/v2/scrobble-queue/uncertain/" + first).status, 401);

    const auto reader = bearer(own_token(lis, R"(["read"])"));
    EXPECT_EQ(call("GET", "/api/v2/scrobble-queue/uncertain", {}, reader).status, 200);
    EXPECT_EQ(call("GET", "/api/v2/scrobble-links", {}, reader).status, 200);
    const auto third = entry(lb, "uncertain", 3);
    EXPECT_EQ(
        call("POST", "/api/v2/scrobble-queue/uncertain/" + third + "/retry", {}, reader).status,
        403);
    EXPECT_EQ(call("DELETE", "/api/v2/scrobble-queue/uncertain/" + third, {}, reader).status, 403);
    EXPECT_EQ(call("PUT", "/api/v2/scrobble-links/maloja/home", R"({"secret":"s"})", reader).status,
              403);
    const auto writer = bearer(own_token(lis, R"(["write"])"));
    EXPECT_EQ(call("DELETE", "/api/v2/scrobble-queue/uncertain/" + third, {}, writer).status, 204);
}

TEST_F(ScrobblingRoutes, UndecodableEntriesFailTheListAsADatabaseFailure) {
    const std::string lb = link(lis_id, "listenbrainz", "lb");
    entry(lb, "uncertain", 1);
    sql("UPDATE scrobble_outbox SET public_id = 'not-a-uuid'");
    const auto answer = call("GET", "/api/v2/scrobble-queue/uncertain", {}, lis);
    EXPECT_EQ(answer.status, 503);
    EXPECT_EQ(member(answer.body, "code"), "service_unavailable");
}

TEST_F(ScrobblingRoutes, LinkBodiesAreDecodedBeforeTheCredentialAndTheProviderAfterIt) {
    const std::string path = "/api/v2/scrobble-links/listenbrainz/lb";
    const std::string big = R"({"secret":")" + std::string(16400, 'a') + "\"}";
    const struct {
        std::string name;
        std::string path;
        std::string body;
        std::string content_type;
        bool credential;
        int status;
    } cases[] = {
        {"not json", path, R"({"secret":)", "application/json", false, 400},
        {"no secret", path, R"({"token":"x"})", "application/json", false, 422},
        {"secret not text", path, R"({"secret":5})", "application/json", false, 422},
        {"plain text", path, R"({"secret":"x"})", "text/plain", false, 415},
        {"too large", path, big, "application/json", false, 413},
        {"unknown provider, no credential", "/api/v2/scrobble-links/ListenBrainz/lb",
         R"({"secret":"x"})", "application/json", false, 401},
        {"unknown provider", "/api/v2/scrobble-links/ListenBrainz/lb", R"({"secret":"x"})",
         "application/json", true, 422},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Request request;
        request.method = "PUT";
        request.target = request.path = c.path;
        request.body = c.body;
        request.headers.set("host", "tw.test");
        request.headers.set("content-type", c.content_type);
        if (c.credential) {
            request.headers.set("authorization", lis.front().second);
        }
        EXPECT_EQ(app->handle(std::move(request)).status, c.status);
    }
    EXPECT_EQ(call("DELETE", "/api/v2/scrobble-links/Maloja/home").status, 401);
    EXPECT_EQ(call("DELETE", "/api/v2/scrobble-links/Maloja/home", {}, lis).status, 422);
}

TEST_F(ScrobblingRoutes, LinkingStoresTheTrimmedSecretSealedAndReplacesTheLiveGeneration) {
    const std::string path = "/api/v2/scrobble-links/listenbrainz/lb";
    ASSERT_EQ(call("PUT", path, R"({"secret":"  lbtok-3F\n","other":1})", lis).status, 204);
    EXPECT_EQ(text("SELECT status || ' ' || length(credential_nonce) || ' ' || "
                   "length(credential_ciphertext) || ' ' || destination || ' ' || "
                   "destination_fingerprint || ' ' || (created_at = updated_at) || ' ' || "
                   "(last_success_at IS NULL AND last_failure IS NULL) FROM scrobble_link"),
              "active 12 24 lb fp-lb 1 1");
    EXPECT_EQ(count("SELECT count(*) FROM scrobble_link WHERE instr(credential_ciphertext, "
                    "CAST('lbtok' AS BLOB)) > 0"),
              0);
    const std::string first = text("SELECT id FROM scrobble_link");
    entry(first, "pending", 1);
    entry(first, "uncertain", 2);
    entry(first, "sending", 3, 1);
    ASSERT_EQ(call("PUT", path, R"({"secret":"second"})", lis).status, 204);
    EXPECT_EQ(text("SELECT group_concat(status, ' ') FROM (SELECT status FROM scrobble_link "
                   "ORDER BY id = '" +
                   first + "')"),
              "active unlinked");
    EXPECT_EQ(text("SELECT group_concat(state || ':' || coalesce(last_failure, '-'), ' ') FROM "
                   "(SELECT * FROM scrobble_outbox ORDER BY id)"),
              "cancelled:unlinked uncertain:ambiguous sending:ambiguous");
    // Relinking a broken generation gives a fresh active one.
    sql("UPDATE scrobble_link SET status = 'broken', last_failure = 'auth_broken' "
        "WHERE status = 'active'");
    ASSERT_EQ(call("PUT", path, R"({"secret":"third"})", lis).status, 204);
    EXPECT_EQ(text("SELECT status || ' ' || (last_failure IS NULL) FROM scrobble_link WHERE "
                   "status <> 'unlinked'"),
              "active 1");

    const struct {
        std::string name;
        std::string path;
        std::string secret;
        int status;
    } cases[] = {
        {"512 bytes", "/api/v2/scrobble-links/maloja/home", std::string(512, 'k'), 204},
        {"513 bytes", "/api/v2/scrobble-links/maloja/home", std::string(513, 'k'), 422},
        {"only white space", "/api/v2/scrobble-links/maloja/home", R"( \t\n)", 422},
        {"a tab inside", "/api/v2/scrobble-links/maloja/home", R"(a\tb)", 422},
        {"another provider's name", "/api/v2/scrobble-links/maloja/lb", "k", 404},
        {"undeclared before the secret", "/api/v2/scrobble-links/maloja/nowhere", "", 404},
        {"a Last.fm key pasted", "/api/v2/scrobble-links/lastfm/fm", "sk-1", 204},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(call("PUT", c.path, R"({"secret":")" + c.secret + "\"}", lis).status, c.status);
    }
    EXPECT_EQ(count("SELECT count(*) FROM scrobble_link WHERE status = 'active'"), 3);
}

TEST_F(ScrobblingRoutes, UnlinkingEndsTheLiveGenerationWhateverIsDeclared) {
    EXPECT_EQ(call("DELETE", "/api/v2/scrobble-links/maloja/never", {}, lis).status, 204);
    EXPECT_EQ(count("SELECT count(*) FROM scrobble_link"), 0);
    const std::string gone = link(lis_id, "maloja", "gone", "active", "fp-gone");
    const std::string waiting = entry(gone, "pending", 1, 2);
    const std::string asking = entry(gone, "uncertain", 2);
    const std::string theirs = link(root_id, "maloja", "gone", "active", "fp-gone");
    EXPECT_EQ(call("DELETE", "/api/v2/scrobble-links/maloja/gone", {}, lis).status, 204);
    EXPECT_EQ(text("SELECT status FROM scrobble_link WHERE id = '" + gone + "'"), "unlinked");
    EXPECT_EQ(text("SELECT status FROM scrobble_link WHERE id = '" + theirs + "'"), "active");
    EXPECT_EQ(text("SELECT state || ' ' || last_failure || ' ' || (terminal_at = updated_at) "
                   "FROM scrobble_outbox WHERE public_id = '" +
                   waiting + "'"),
              "cancelled unlinked 1");
    EXPECT_EQ(text("SELECT state FROM scrobble_outbox WHERE public_id = '" + asking + "'"),
              "uncertain");
    // The entry of an ended generation is no longer listed or answerable.
    EXPECT_EQ(call("GET", "/api/v2/scrobble-queue/uncertain", {}, lis).body, "[]");
    EXPECT_EQ(call("DELETE", "/api/v2/scrobble-links/maloja/gone", {}, lis).status, 204);
}

TEST_F(ScrobblingRoutes, AuthorizeOpensOneJourneyPerAccountWithItsCookie) {
    // Without the journey settings the call answers 503, before the destination is looked up.
    EXPECT_EQ(call("POST", "/api/v2/scrobble-links/lastfm/authorize/nowhere", {}, lis).status, 503);
    journey_ready();
    EXPECT_EQ(call("POST", "/api/v2/scrobble-links/lastfm/authorize/lb", {}, lis).status, 404);
    EXPECT_EQ(call("POST", "/api/v2/scrobble-links/lastfm/authorize/fm").status, 401);

    const auto first = call("POST", "/api/v2/scrobble-links/lastfm/authorize/fm", {}, lis);
    ASSERT_EQ(first.status, 200) << first.body;
    const std::string state_word = text("SELECT state FROM lastfm_authorization");
    EXPECT_EQ(state_word.size(), 43u);
    EXPECT_EQ(first.body,
              R"({"authorize_url":"https://www.last.fm/api/auth/?api_key=lfk-7Q&cb=https%3A%2F%2F)"
              R"(m.test%2Fapi%2Fv2%2Fscrobble-links%2Flastfm%2Fcallback%2F)" +
                  state_word + R"(","expires_in":720})");
    const auto cookie = header(first, "set-cookie").value_or("");
    const std::string prefix = "tarnwick_lastfm_journey=";
    ASSERT_EQ(cookie.rfind(prefix, 0), 0u) << cookie;
    const std::string value = cookie.substr(prefix.size(), 43);
    EXPECT_EQ(cookie, prefix + value +
                          "; Path=/api/v2/scrobble-links/lastfm/callback/; HttpOnly; "
                          "SameSite=Lax; Max-Age=720; Secure");
    EXPECT_NE(value, state_word);
    EXPECT_EQ(text("SELECT hex(cookie_hash) FROM lastfm_authorization"), hex(auth::sha256(value)));
    EXPECT_EQ(text("SELECT user_id || ' ' || destination || ' ' || destination_fingerprint || ' ' "
                   "|| (expires_at - created_at) FROM lastfm_authorization"),
              lis_id + " fm fp-fm 720000");

    // A second journey replaces the first.
    ASSERT_EQ(call("POST", "/api/v2/scrobble-links/lastfm/authorize/fm", {}, lis).status, 200);
    EXPECT_EQ(count("SELECT count(*) FROM lastfm_authorization"), 1);
    EXPECT_NE(text("SELECT state FROM lastfm_authorization"), state_word);
}

TEST_F(ScrobblingRoutes, CallbacksWithoutTokenOrCookieLeaveTheJourneyAndOthersConsumeIt) {
    journey_ready();
    const auto opened = call("POST", "/api/v2/scrobble-links/lastfm/authorize/fm", {}, lis);
    ASSERT_EQ(opened.status, 200);
    const std::string state_word = text("SELECT state FROM lastfm_authorization");
    const std::string callback = "/api/v2/scrobble-links/lastfm/callback/" + state_word;
    const std::string good_cookie =
        header(opened, "set-cookie")
            .value_or("")
            .substr(0, std::string("tarnwick_lastfm_journey=").size() + 43);

    const struct {
        std::string target;
        std::string cookie;
    } untouched[] = {
        {callback, good_cookie},
        {callback + "?", good_cookie},
        {callback + "?token=", good_cookie},
        {callback + "?tok=x", good_cookie},
        {callback + "?token=a&token=b", good_cookie},
        {callback + "?token=&token=b", good_cookie},
        {callback + "?token=tok-9Z", ""},
        {callback + "?token=tok-9Z", "other_cookie=1"},
    };
    for (const auto& c : untouched) {
        SCOPED_TRACE(c.target + " " + c.cookie);
        Headers headers;
        if (!c.cookie.empty()) {
            headers.push_back({"cookie", c.cookie});
        }
        const auto answer = call("GET", c.target, {}, headers);
        EXPECT_EQ(answer.status, 404);
        EXPECT_FALSE(header(answer, "set-cookie"));
        EXPECT_FALSE(header(answer, "location"));
        EXPECT_EQ(count("SELECT count(*) FROM lastfm_authorization"), 1);
    }

    // A cookie of another journey consumes it; so does a late return, with the right cookie.
    auto answer = call("GET", callback + "/?token=tok-9Z", {},
                       {{"cookie", "tarnwick_lastfm_journey=" + std::string(43, 'A')}});
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(member(answer.body, "code"), "not_found");
    EXPECT_EQ(count("SELECT count(*) FROM lastfm_authorization"), 0);

    ASSERT_EQ(call("POST", "/api/v2/scrobble-links/lastfm/authorize/fm", {}, lis).status, 200);
    sql("UPDATE lastfm_authorization SET expires_at = created_at");
    const std::string late = text("SELECT state FROM lastfm_authorization");
    answer = call("GET", "/api/v2/scrobble-links/lastfm/callback/" + late + "?token=t", {},
                  {{"cookie", good_cookie}});
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(count("SELECT count(*) FROM lastfm_authorization"), 0);
    // A state that was never issued matches nothing.
    EXPECT_EQ(call("GET", "/api/v2/scrobble-links/lastfm/callback/x%2Fy?token=t", {},
                   {{"cookie", good_cookie}})
                  .status,
              404);
}

TEST_F(ScrobblingRoutes, ARepointedDestinationEndsTheJourneyWithoutALink) {
    journey_ready();
    const auto opened = call("POST", "/api/v2/scrobble-links/lastfm/authorize/fm", {}, lis);
    ASSERT_EQ(opened.status, 200);
    const std::string cookie = header(opened, "set-cookie").value_or("").substr(0, 67);
    const std::string state_word = text("SELECT state FROM lastfm_authorization");
    declare({{{"lastfm", "fm"}, "fp-other"}});
    const auto answer =
        call("GET", "/api/v2/scrobble-links/lastfm/callback/" + state_word + "?token=t", {},
             {{"cookie", cookie}});
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(count("SELECT count(*) FROM lastfm_authorization"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM scrobble_link"), 0);
}

TEST_F(ScrobblingRoutes, ACallbackWithTokenAndCookieLinksTheJourneysAccountAndRedirects) {
    const auto [callback, cookie] = opened_journey();
    // The caller's own bearer credential, if any, names nobody: the journey does.
    auto headers = admin;
    headers.push_back({"cookie", "a=b; " + cookie});
    const auto answer = call("GET", callback + "/?x=1&token=tok-9Z", {}, headers);
    ASSERT_EQ(answer.status, 303) << answer.body;
    EXPECT_EQ(answer.body, "");
    EXPECT_EQ(header(answer, "location"), "/settings/scrobbling?linked=lastfm&destination=fm");
    EXPECT_EQ(header(answer, "cache-control"), "no-store");
    EXPECT_EQ(header(answer, "referrer-policy"), "no-referrer");
    EXPECT_EQ(header(answer, "set-cookie"),
              "tarnwick_lastfm_journey=; Path=/api/v2/scrobble-links/lastfm/callback/; HttpOnly; "
              "SameSite=Lax; Max-Age=0; Secure");
    EXPECT_EQ(authorizer->exchanged, std::vector<std::string>{"tok-9Z"});
    EXPECT_EQ(text("SELECT user_id || ' ' || provider || ' ' || destination || ' ' || status || "
                   "' ' || destination_fingerprint FROM scrobble_link"),
              lis_id + " lastfm fm active fp-fm");
    auto conn = state.db->acquire();
    auto stmt =
        conn->prepare("SELECT credential_nonce, credential_ciphertext, id FROM scrobble_link");
    ASSERT_TRUE(stmt.step());
    const auto opened = auth::open_secret(
        *state.instance_key, stmt.row().blob_bytes(0), stmt.row().blob_bytes(1),
        auth::seal_context(auth::scrobble_credential_purpose, stmt.row().text(2)));
    EXPECT_EQ(std::string(opened.begin(), opened.end()), "sk-session-1");
    EXPECT_EQ(count("SELECT count(*) FROM lastfm_authorization"), 0);
    // Reloading the address finds nothing.
    EXPECT_EQ(call("GET", callback + "?token=tok-9Z", {}, {{"cookie", cookie}}).status, 404);
    EXPECT_EQ(authorizer->exchanged.size(), 1u);
}

TEST_F(ScrobblingRoutes, LastfmRefusalsAndAMissingAuthoriserAnswerAfterTheJourneyIsSpent) {
    const struct {
        std::optional<util::ServiceError::Kind> refusal;
        bool authoriser;
        int status;
    } cases[] = {
        {util::ServiceError::Kind::Invalid, true, 422},
        {util::ServiceError::Kind::Unavailable, true, 503},
        {std::nullopt, false, 503},
    };
    for (const auto& c : cases) {
        authorizer->refusal = c.refusal;
        const auto [callback, cookie] = opened_journey();
        if (!c.authoriser) {
            state.remote->lastfm_authorizers.reset();
        }
        const auto answer = call("GET", callback + "?token=t", {}, {{"cookie", cookie}});
        EXPECT_EQ(answer.status, c.status);
        EXPECT_FALSE(header(answer, "set-cookie"));
        EXPECT_FALSE(header(answer, "location"));
        EXPECT_EQ(count("SELECT count(*) FROM lastfm_authorization"), 0);
        EXPECT_EQ(count("SELECT count(*) FROM scrobble_link"), 0);
    }
}

} // namespace
} // namespace tarnwick::test
