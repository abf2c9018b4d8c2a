// Scrobble delivery through the real binary: links sealed under the data folder's instance key
// and outbox rows written while the server is stopped; a local stand-in plays ListenBrainz,
// Maloja and Last.fm and answers as each test scripts it.
#include "server_support.hpp"

#include <gtest/gtest.h>

#include "auth/instance_key.hpp"
#include "config/config.hpp"
#include "core/file_io.hpp"
#include "remote/stub_http.hpp"
#include "services/scrobbling/scrobble_links.hpp"
#include "storage/database_test_support.hpp"
#include "util/clock.hpp"
#include "util/uuid.hpp"

#include <atomic>
#include <csignal>
#include <fstream>
#include <functional>
#include <thread>

namespace tarnwick::e2e {
namespace {

using namespace std::chrono_literals;
using config::ScrobbleProvider;

std::string body_of(const std::string& request) {
    return request.substr(request.find("\r\n\r\n") + 4);
}

// A stopped server's data folder with its accounts, links and rows.
class Scene {
public:
    explicit Scene(const std::string& fake_origin) : fake(fake_origin) {
        data = work.path() / "data";
        prepare_data_folder(data);
        // One start makes the database and the instance key.
        ServerProcess first(work.path(), {}, base_env(data));
        const auto address = first.wait_ready();
        EXPECT_TRUE(address && answering(*address)) << first.err();
        first.signal(SIGINT);
        EXPECT_EQ(first.wait_exit(), 0);
    }

    std::map<std::string, std::string> env(const std::string& maloja_origin = "") const {
        auto e = base_env(data);
        e["TARNWICK_SCROBBLE_ALLOW_PLAINTEXT"] = "true";
        e["TARNWICK_SCROBBLE_LISTENBRAINZ_URL"] = "lb=" + fake + "/lb";
        e["TARNWICK_SCROBBLE_MALOJA_URL"] =
            "home=" + (maloja_origin.empty() ? fake : maloja_origin) + "/mj";
        e["TARNWICK_SCROBBLE_LASTFM_URL"] = "fm=" + fake + "/fm";
        e["TARNWICK_SCROBBLE_LASTFM_API_KEY"] = "lfk-7Q";
        e["TARNWICK_SCROBBLE_LASTFM_SECRET"] = "lfs-7Q";
        e["TARNWICK_SCROBBLE_DRAIN_INTERVAL_SECS"] = "1";
        e["TARNWICK_SCROBBLE_REQUEST_TIMEOUT_SECS"] = "2";
        return e;
    }

    // A link sealed under the data folder's key; its id.
    std::string link(const std::string& user, ScrobbleProvider provider, const std::string& name,
                     const std::string& path, const std::string& secret) {
        const std::string bytes = core::read_whole_file(data / "instance.key", 64);
        std::array<std::uint8_t, 32> raw{};
        std::copy(bytes.begin(), bytes.end(), raw.begin());
        const auth::InstanceKey key(raw);
        const std::string url = config::ScrobbleDestination::check_url(fake + path, true);
        const services::scrobbling::DeclaredDestinations declared{
            {{config::provider_name(provider), name},
             config::ScrobbleDestination::fingerprint_of(url)}};
        auto db = storage::testing::open_database(data / "tarnwick.db");
        return services::scrobbling::create_link(db, key, declared, account(user), provider, name,
                                                 secret)
            .to_string();
    }

    util::Uuid account(const std::string& name) {
        const std::string existing = sql("SELECT id FROM account WHERE username='" + name + "'");
        if (!existing.empty()) {
            return *util::Uuid::parse(existing);
        }
        const util::Uuid id = util::Uuid::v4();
        sql("INSERT INTO account (id, username, password_hash, role, disabled, created_at, "
            "updated_at) VALUES ('" +
            id.to_string() + "', '" + name + "', 'x', 'user', 0, 1, 1)");
        return id;
    }

    // A pending row due now; its id.
    std::string row(const std::string& link, const std::string& title,
                    const std::string& artists = R"(["Singer"])",
                    std::int64_t played_at = 1700000000000) {
        return sql("INSERT INTO scrobble_outbox (public_id, link_id, played_at, title, "
                   "artists_json, state, next_attempt_at, created_at, updated_at) VALUES ('" +
                   util::Uuid::v4().to_string() + "', '" + link + "', " +
                   std::to_string(played_at) + ", '" + title + "', '" + artists +
                   "', 'pending', 0, 0, 0) RETURNING id");
    }

    // Runs one statement through the sqlite3 program; its output without the last line feed.
    std::string sql(const std::string& statement) const {
        static std::atomic<int> counter{0}; // the stand-in's thread runs statements too
        const auto script = work.path() / ("statement-" + std::to_string(++counter) + ".sql");
        std::ofstream(script, std::ios::trunc) << ".timeout 5000\n" << statement << ";\n";
        std::string out =
            run_shell("sqlite3 -cmd '.timeout 10000' '" + (data / "tarnwick.db").string() +
                      "' < '" + script.string() + "'");
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
            out.pop_back();
        }
        return out;
    }

    // Polls until the query answers `expected` (at most 20 s); the last answer.
    std::string until(const std::string& query, const std::string& expected) const {
        std::string got;
        for (int i = 0; i < 200; ++i) {
            got = sql(query);
            if (got == expected) {
                break;
            }
            std::this_thread::sleep_for(100ms);
        }
        return got;
    }

    ScratchDir work;
    std::filesystem::path data;
    std::string fake;
};

std::string state_of(const std::string& id) {
    return "SELECT state || '/' || coalesce(last_failure, '-') FROM scrobble_outbox WHERE id=" + id;
}

TEST(ScrobbleDelivery, EachDestinationGetsItsListenOnceInItsOwnForm) {
    test::StubHttp fake([](const std::string& request) {
        if (request.rfind("POST /mj/", 0) == 0) {
            return test::http_reply(200, R"({"status":"success"})");
        }
        if (request.rfind("POST /fm/", 0) == 0) {
            return test::http_reply(200, R"({"scrobbles":{"@attr":{"accepted":1,"ignored":0}}})");
        }
        return test::http_reply(200, R"({"status":"ok"})");
    });
    Scene scene(fake.origin());
    const auto lb = scene.link("alice", ScrobbleProvider::ListenBrainz, "lb", "/lb", "lbtok-3F");
    const auto mj = scene.link("alice", ScrobbleProvider::Maloja, "home", "/mj", "mkey-5D");
    const auto fm = scene.link("alice", ScrobbleProvider::LastFm, "fm", "/fm", "fmsess-1");
    for (const auto& link : {lb, mj, fm}) {
        scene.row(link, "Song");
    }

    ServerProcess server(scene.work.path(), {}, scene.env());
    const auto address = server.wait_ready();
    ASSERT_TRUE(address && answering(*address)) << server.err();
    EXPECT_EQ(scene.until("SELECT group_concat(state || ' ' || attempts || ' ' || (terminal_at IS "
                          "NOT NULL)) FROM scrobble_outbox",
                          "sent 1 1,sent 1 1,sent 1 1"),
              "sent 1 1,sent 1 1,sent 1 1");
    EXPECT_EQ(scene.sql("SELECT count(*) FROM scrobble_link WHERE last_success_at IS NOT NULL"),
              "3");
    server.signal(SIGINT);
    ASSERT_EQ(server.wait_exit(), 0);

    ASSERT_EQ(fake.request_count(), 3u);
    std::map<std::string, std::string> by_path;
    for (const std::string& request : fake.requests()) {
        by_path[request.substr(0, request.find(" HTTP/1.1"))] = request;
    }
    const std::string lb_request = by_path["POST /lb/1/submit-listens"];
    EXPECT_NE(lb_request.find("\r\nAuthorization: Token lbtok-3F\r\n"), std::string::npos);
    EXPECT_EQ(body_of(lb_request),
              R"({"listen_type":"single","payload":[{"listened_at":1700000000,)"
              R"("track_metadata":{"artist_name":"Singer","track_name":"Song",)"
              R"("additional_info":{"submission_client":"Tarnwick Server",)"
              R"("submission_client_version":"2.4.0"}}}]})");
    EXPECT_EQ(body_of(by_path["POST /mj/apis/mlj_1/newscrobble"]),
              R"({"key":"mkey-5D","title":"Song","artists":["Singer"],"time":1700000000})");
    const std::string fm_body = body_of(by_path["POST /fm/2.0/"]);
    const std::string signature = run_shell(
        "/usr/bin/python3 -c \"import hashlib; print(hashlib.md5(b'api_keylfk-7QartistSinger"
        "methodtrack.scrobbleskfmsess-1timestamp1700000000trackSonglfs-7Q').hexdigest(), "
        "end='')\"");
    EXPECT_EQ(fm_body, "method=track.scrobble&artist=Singer&track=Song&timestamp=1700000000&sk="
                       "fmsess-1&api_key=lfk-7Q&api_sig=" +
                           signature + "&format=json");

    const std::string log = server.out() + server.err();
    EXPECT_NE(log.find("scrobble queue drained accepted=3 "), std::string::npos) << log;
    for (const char* secret : {"lbtok-3F", "mkey-5D", "fmsess-1", "lfk-7Q", "lfs-7Q"}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
}

TEST(ScrobbleDelivery, FailuresEndInTheirStatesAndStaleAndPoisonedRowsDoNotBlock) {
    // One account per behaviour, told apart by its token. The person behind "tok-gone" unlinks
    // while the destination holds its refusal.
    std::function<void()> unlink_while_held;
    test::StubHttp fake([&](const std::string& request) {
        const auto has = [&](const char* text) { return request.find(text) != std::string::npos; };
        if (has("Token tok-401")) {
            return test::http_reply(401, "");
        }
        if (has("Token tok-gone")) {
            unlink_while_held();
            return test::http_reply(401, "");
        }
        if (has("Token tok-429")) {
            return test::StubReply{"HTTP/1.1 429 Too Many Requests\r\nRetry-After: 300\r\n"
                                   "Content-Length: 0\r\nConnection: close\r\n\r\n"};
        }
        if (has("Token tok-503")) {
            return test::http_reply(503, "");
        }
        if (has("Token tok-slow")) {
            return test::http_reply(200, "", 4s);
        }
        return test::http_reply(200, "");
    });
    Scene scene(fake.origin());
    // The stub's workers run the handler, which writes through the scene: they are joined before
    // the scene goes, however the test ends.
    struct StopFirst {
        test::StubHttp& stub;
        ~StopFirst() { stub.stop(); }
    } stop_first{fake};
    const std::string now = std::to_string(util::now_millis());
    const auto refused = scene.link("a", ScrobbleProvider::ListenBrainz, "lb", "/lb", "tok-401");
    const auto limited_link =
        scene.link("b", ScrobbleProvider::ListenBrainz, "lb", "/lb", "tok-429");
    const auto failing_link =
        scene.link("c", ScrobbleProvider::ListenBrainz, "lb", "/lb", "tok-503");
    // The 503 goes to row 1, whose first delay is exact.
    const auto failing = scene.sql(
        "INSERT INTO scrobble_outbox (id, public_id, link_id, played_at, title, artists_json, "
        "state, next_attempt_at, created_at, updated_at) VALUES (1, 'one', '" +
        failing_link + "', 0, 'x', '[]', 'pending', 0, 0, 0) RETURNING id");
    const auto refused_row = scene.row(refused, "x");
    const auto refused_later =
        scene.sql("INSERT INTO scrobble_outbox (public_id, link_id, played_at, title, "
                  "artists_json, state, next_attempt_at, created_at, updated_at) VALUES ('" +
                  util::Uuid::v4().to_string() + "', '" + refused +
                  "', 0, 'later', '[]', 'pending', " + now + " + 3600000, 0, 0) RETURNING id");
    const auto limited = scene.row(limited_link, "x");
    const auto gone = scene.link("g", ScrobbleProvider::ListenBrainz, "lb", "/lb", "tok-gone");
    scene.row(gone, "x");
    unlink_while_held = [&] {
        scene.sql("UPDATE scrobble_link SET status='unlinked' WHERE id='" + gone + "'");
    };
    const auto slow =
        scene.row(scene.link("d", ScrobbleProvider::ListenBrainz, "lb", "/lb", "tok-slow"), "x");
    const auto good = scene.link("e", ScrobbleProvider::ListenBrainz, "lb", "/lb", "tok-ok");
    const auto poisoned = scene.row(good, "poison", R"({"a":1})");
    const auto fine1 = scene.row(good, "fine");
    const auto fine2 = scene.row(good, "fine");
    const auto stale = scene.sql(
        "INSERT INTO scrobble_outbox (public_id, link_id, played_at, title, artists_json, state, "
        "next_attempt_at, created_at, updated_at) VALUES ('stale', '" +
        good + "', 0, 'x', '[]', 'sending', 0, 0, " + now + " - 200000) RETURNING id");
    // Retention: finished rows two days old go at start, as does an expired journey.
    scene.sql("INSERT INTO scrobble_outbox (public_id, link_id, played_at, title, artists_json, "
              "state, next_attempt_at, created_at, updated_at, terminal_at) VALUES ('old', '" +
              good + "', 0, 'x', '[]', 'sent', 0, 0, 0, " + now + " - 172800000)");
    scene.sql("INSERT INTO lastfm_authorization (state, user_id, destination, "
              "destination_fingerprint, cookie_hash, created_at, expires_at) VALUES ('s', '" +
              scene.account("e").to_string() + "', 'fm', 'f', zeroblob(32), 0, 1)");

    auto env = scene.env();
    env["TARNWICK_SCROBBLE_RETENTION_DAYS"] = "1";
    ServerProcess server(scene.work.path(), {}, env);
    const auto address = server.wait_ready();
    ASSERT_TRUE(address && answering(*address)) << server.err();
    EXPECT_EQ(scene.until(state_of(slow), "uncertain/ambiguous"), "uncertain/ambiguous");
    EXPECT_EQ(scene.until(state_of(fine2), "sent/-"), "sent/-");
    server.signal(SIGINT);
    ASSERT_EQ(server.wait_exit(), 0);

    EXPECT_EQ(scene.sql(state_of(refused_row)), "cancelled/auth_broken");
    EXPECT_EQ(scene.sql(state_of(refused_later)), "cancelled/auth_broken");
    EXPECT_EQ(scene.sql("SELECT status || '/' || last_failure FROM scrobble_link WHERE id='" +
                        refused + "'"),
              "broken/auth_broken");
    EXPECT_EQ(scene.sql("SELECT status FROM scrobble_link WHERE id='" + gone + "'"), "unlinked");
    EXPECT_EQ(scene.sql(state_of(limited)), "pending/rate_limited");
    const std::int64_t limited_at = std::stoll(
        scene.sql("SELECT next_attempt_at - updated_at FROM scrobble_outbox WHERE id=" + limited));
    EXPECT_GE(limited_at, 300000);
    EXPECT_LT(limited_at, 375000);
    EXPECT_EQ(scene.sql(state_of(failing)), "pending/retryable");
    EXPECT_EQ(
        scene.sql("SELECT next_attempt_at - updated_at FROM scrobble_outbox WHERE id=" + failing),
        "65769");
    EXPECT_EQ(scene.sql("SELECT terminal_at IS NULL FROM scrobble_outbox WHERE id=" + slow), "1");
    EXPECT_EQ(scene.sql(state_of(poisoned)), "rejected/rejected");
    EXPECT_EQ(scene.sql(state_of(fine1)), "sent/-");
    EXPECT_EQ(scene.sql(state_of(stale)), "uncertain/interrupted");
    EXPECT_EQ(scene.sql("SELECT count(*) FROM scrobble_outbox WHERE public_id='old'"), "0");
    EXPECT_EQ(scene.sql("SELECT count(*) FROM lastfm_authorization"), "0");

    const std::string log = server.out() + server.err();
    EXPECT_NE(log.find("a scrobble submission passed its deadline and is now uncertain"),
              std::string::npos);
    EXPECT_NE(log.find("finished scrobble entries trimmed entries=1"), std::string::npos);
    EXPECT_NE(log.find("expired last.fm authorisations dropped journeys=1"), std::string::npos);
    EXPECT_NE(log.find("an outbox row could not be read; it was set aside as rejected"),
              std::string::npos);
    for (const char* secret : {"tok-401", "tok-429", "tok-ok", "lfk-7Q", "lfs-7Q"}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
}

TEST(ScrobbleDelivery, AMovedDestinationBreaksItsLinksAndAStopLeavesTheRowSending) {
    test::StubHttp holding(
        [](const std::string&) { return test::http_reply(200, R"({"status":"success"})", 60s); });
    Scene scene(holding.origin());
    const auto mj = scene.link("alice", ScrobbleProvider::Maloja, "home", "/mj", "mkey-5D");
    const auto held = scene.row(mj, "held");

    // The submission must still be held when the stop arrives, however slow the machine:
    // the stand-in holds it a minute, and so may the server.
    auto env = scene.env();
    env["TARNWICK_SCROBBLE_REQUEST_TIMEOUT_SECS"] = "60";
    ServerProcess server(scene.work.path(), {}, env);
    const auto address = server.wait_ready();
    ASSERT_TRUE(address && answering(*address)) << server.err();
    ASSERT_TRUE(holding.wait_requests(1, 20s));
    server.signal(SIGINT);
    // The stop cuts the submission: the server does not wait for the stand-in's minute.
    ASSERT_EQ(server.wait_exit(20s), 0);
    EXPECT_EQ(scene.sql(state_of(held)), "sending/-");

    test::StubHttp elsewhere([](const std::string&) { return test::http_reply(200, ""); });
    ServerProcess moved(scene.work.path(), {}, scene.env(elsewhere.origin()));
    const auto moved_address = moved.wait_ready();
    ASSERT_TRUE(moved_address && answering(*moved_address)) << moved.err();
    moved.signal(SIGINT);
    ASSERT_EQ(moved.wait_exit(), 0);
    EXPECT_EQ(
        scene.sql("SELECT status || '/' || last_failure FROM scrobble_link WHERE id='" + mj + "'"),
        "broken/destination_gone");
    EXPECT_EQ(elsewhere.request_count(), 0u);
}

} // namespace
} // namespace tarnwick::e2e
