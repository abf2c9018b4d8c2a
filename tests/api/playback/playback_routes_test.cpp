// The play report, now-playing, history, queue and transcoding status routes: the order of
// their refusals, what they write and what they answer.
#include "api/in_process_api.hpp"
#include "media/tools.hpp"
#include "util/clock.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

namespace tarnwick {
namespace {

namespace bj = boost::json;

constexpr std::string_view kLibrary = "00000000-0000-4000-8000-000000000001";
constexpr std::string_view kOther = "00000000-0000-4000-8000-000000000002";
constexpr std::string_view kA = "00000000-0000-4000-8000-0000000000a1";
constexpr std::string_view kB = "00000000-0000-4000-8000-0000000000a2";
constexpr std::string_view kC = "00000000-0000-4000-8000-0000000000c1";
constexpr std::string_view kDora = "00000000-0000-4000-8000-0000000000d0";
constexpr std::int64_t kT = 1'797'502'000'000; // a play time in 2026
constexpr std::string_view kValidation =
    R"({"code":"validation_error","message":"The request is invalid"})";
constexpr std::string_view kNotFound = R"({"code":"not_found","message":"Resource not found"})";

using Headers = std::vector<std::pair<std::string, std::string>>;

// Root's library Music holds tracks a and b; Dora's library Other holds c. Neither belongs to
// the other's library.
class PlaybackRoutes : public test::InProcessApi {
protected:
    void SetUp() override {
        InProcessApi::SetUp();
        session = admin_session();
        exec("INSERT INTO account (id, username, password_hash, role, disabled, created_at, "
             "updated_at) VALUES ('" +
             std::string(kDora) +
             "', 'dora', (SELECT password_hash FROM account WHERE username = 'root'), 'user', 0, "
             "1, 1)");
        dora = login("dora");
        library(kLibrary, "root");
        library(kOther, "dora");
        track(kA, kLibrary, "Alpha");
        track(kB, kLibrary, "Beta");
        track(kC, kOther, "Gamma");
    }

    void library(std::string_view id, std::string_view owner) {
        exec("INSERT INTO library (id, owner_user_id, name, root_path, visibility, created_at, "
             "updated_at) SELECT '" +
             std::string(id) + "', id, 'L', '/m/" + std::string(id) +
             "', 'private', 1, 1 FROM account WHERE username = '" + std::string(owner) + "'");
        exec("INSERT INTO library_member (library_id, user_id, role, created_at) SELECT '" +
             std::string(id) + "', id, 'owner', 1 FROM account WHERE username = '" +
             std::string(owner) + "'");
    }

    void track(std::string_view id, std::string_view library, std::string_view title) {
        exec("INSERT INTO track (id, library_id, relative_path, file_size, file_modified_at, "
             "quick_hash, full_hash, title, duration_ms, is_available, created_at, updated_at) "
             "VALUES ('" +
             std::string(id) + "', '" + std::string(library) + "', '" + std::string(id) +
             ".mp3', 1, 1, printf('%064d', 1), printf('%064d', 1), '" + std::string(title) +
             "', 3000, 1, 1, 1)");
    }

    void exec(const std::string& sql) { state.db->acquire()->exec(sql); }

    std::int64_t count(const std::string& sql) {
        return state.db->acquire()->prepare(sql).scalar_int().value_or(-1);
    }
    std::string text(const std::string& sql) {
        return state.db->acquire()->prepare(sql).scalar_text().value_or("<null>");
    }

    http::Response as(const std::string& credential, std::string method, std::string path,
                      std::string body = {}, Headers extra = {}) {
        Headers headers = bearer(credential);
        headers.insert(headers.end(), extra.begin(), extra.end());
        return call(std::move(method), std::move(path), std::move(body), std::move(headers));
    }

    static Headers op(std::string_view id) {
        return {{"x-tarnwick-operation-id", std::string(id)}};
    }

    static std::string report(std::string_view track, std::string_view rest = {}) {
        return R"({"track_id":")" + std::string(track) + "\"" + std::string(rest) + "}";
    }

    std::string last_event() {
        return text("SELECT entity_type || ' ' || action || ' ' || payload_json FROM sync_event "
                    "ORDER BY cursor DESC LIMIT 1");
    }

    static std::vector<std::string> song_ids(const bj::value& songs) {
        std::vector<std::string> out;
        for (const auto& song : songs.as_array()) {
            out.emplace_back(song.at("id").as_string());
        }
        return out;
    }

    std::string session;
    std::string dora;
};

TEST_F(PlaybackRoutes, BodyAndQueryAreRefusedInPlainTextBeforeTheCredential) {
    const struct {
        std::string method;
        std::string path;
        std::string body;
        int status;
        std::string starts;
    } cases[] = {
        {"POST", "/api/v2/scrobbles", R"({"track_id":"x"})", 422,
         "Failed to deserialize the JSON body into the target type: "},
        {"POST", "/api/v2/scrobbles", report(kA, R"(,"submission":null)"), 422,
         "Failed to deserialize the JSON body into the target type: "},
        {"POST", "/api/v2/scrobbles", report(kA, R"(,"played_at":1.5)"), 422,
         "Failed to deserialize the JSON body into the target type: "},
        {"POST", "/api/v2/scrobbles", R"({"submission":true})", 422,
         "Failed to deserialize the JSON body into the target type: missing field `track_id`"},
        {"POST", "/api/v2/scrobbles", R"({"track_id":)", 400,
         "Failed to parse the request body as JSON"},
        {"PUT", "/api/v2/queue", R"({"track_ids":["x"]})", 422,
         "Failed to deserialize the JSON body into the target type: "},
        {"PUT", "/api/v2/queue", R"({"position_ms":1,"position_ms":2})", 422,
         "Failed to deserialize the JSON body into the target type: "},
        {"GET", "/api/v2/history?limit=-1", "", 400,
         "Failed to deserialize query string: limit: invalid digit found in string"},
        {"GET", "/api/v2/history?limit=1&limit=2", "", 400, "Failed to deserialize query string"},
    };
    for (const auto& c : cases) {
        const auto answer = call(c.method, c.path, c.body);
        EXPECT_EQ(answer.status, c.status) << c.method << " " << c.path << " " << c.body;
        EXPECT_TRUE(answer.body.starts_with(c.starts)) << answer.body;
    }
    http::Request request;
    request.method = "POST";
    request.target = request.path = "/api/v2/scrobbles";
    request.body = report(kA);
    request.headers.set("host", "tw.test");
    request.headers.set("content-type", "text/plain");
    EXPECT_EQ(app->handle(std::move(request)).status, 415);
    // Over the queue's own body limit, still before the credential.
    EXPECT_EQ(call("PUT", "/api/v2/queue", std::string(644097, ' ')).status, 413);
    for (const auto& [method, path, body] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {"POST", "/api/v2/scrobbles", report(kA)},
             {"GET", "/api/v2/now-playing", ""},
             {"GET", "/api/v2/history?limit=0", ""},
             {"GET", "/api/v2/queue", ""},
             {"PUT", "/api/v2/queue", "{}"},
             {"GET", "/api/v2/transcode/status", ""},
         }) {
        EXPECT_EQ(call(method, path, body).status, 401) << method << " " << path;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_operation"), 0);
}

TEST_F(PlaybackRoutes, ReportsKeepNowPlayingAndReplayByOperationId) {
    const std::string first = "7d0a5a8e-3c59-4d2c-9a53-2a4b0b8c1d01";
    ASSERT_EQ(as(session, "POST", "/api/v2/scrobbles", report(kA, R"(,"played_at":1797502000000)"),
                 op(first))
                  .status,
              204);
    EXPECT_EQ(text("SELECT track_id || ' ' || submission || ' ' || played_at FROM play_event"),
              std::string(kA) + " 0 1797502000000");
    EXPECT_EQ(text("SELECT track_id || ' ' || started_at FROM now_playing"),
              std::string(kA) + " 1797502000000");
    EXPECT_EQ(last_event(),
              R"(scrobble upsert {"played_at":1797502000000,"submission":false,"track_id":")" +
                  std::string(kA) + "\"}");

    // Every enabled account's entry, as far as the viewer sees the track.
    auto playing = bj::parse(as(session, "GET", "/api/v2/now-playing").body).as_array();
    ASSERT_EQ(playing.size(), 1u);
    EXPECT_EQ(playing[0].at("username").as_string(), "root");
    EXPECT_EQ(playing[0].at("song").at("id").as_string(), kA);
    EXPECT_EQ(playing[0].at("started_at").as_int64(), 1797502000000);
    EXPECT_EQ(as(dora, "GET", "/api/v2/now-playing").body, "[]");

    // The same operation again: nothing new; with another intent: a conflict.
    EXPECT_EQ(as(session, "POST", "/api/v2/scrobbles", report(kA, R"(,"played_at":1797502000000)"),
                 op(first))
                  .status,
              204);
    EXPECT_EQ(as(session, "POST", "/api/v2/scrobbles",
                 report(kA, R"(,"played_at":1797502000000,"submission":true)"), op(first))
                  .status,
              409);
    EXPECT_EQ(count("SELECT COUNT(*) FROM play_event"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_event"), 1);

    // A listen of another track still ends the now playing.
    ASSERT_EQ(as(session, "POST", "/api/v2/scrobbles", report(kB, R"(,"submission":true)")).status,
              204);
    EXPECT_EQ(count("SELECT COUNT(*) FROM now_playing"), 0);
    EXPECT_TRUE(last_event().starts_with("scrobble append ")) << last_event();
    EXPECT_EQ(as(session, "GET", "/api/v2/now-playing").body, "[]");
}

TEST_F(PlaybackRoutes, AReportIsJudgedByVisibilityBeforeItsTime) {
    const std::int64_t far = util::now_millis() + 3'600'000;
    const struct {
        std::string credential_of;
        std::string body;
        int status;
        std::string_view answer;
    } cases[] = {
        {"dora", report(kA), 404, kNotFound},
        {"dora", report(kA, R"(,"played_at":-1)"), 404, kNotFound},
        {"root", report(kC), 404, kNotFound},
        {"root", report(kA, R"(,"played_at":-1)"), 422, kValidation},
        {"root", report(kA, R"(,"played_at":)" + std::to_string(far)), 422, kValidation},
        // Seconds where milliseconds belong would be a listen in 1970.
        {"root", report(kA, R"(,"played_at":1797502000)"), 422, kValidation},
        {"root", report(kA, R"(,"played_at":0)"), 422, kValidation},
    };
    for (const auto& c : cases) {
        const auto answer =
            as(c.credential_of == "dora" ? dora : session, "POST", "/api/v2/scrobbles", c.body);
        EXPECT_EQ(answer.status, c.status) << c.credential_of << " " << c.body;
        EXPECT_EQ(answer.body, c.answer);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM play_event"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_event"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_operation"), 0);
    EXPECT_EQ(as(session, "POST", "/api/v2/scrobbles", report(kA, R"(,"played_at":1000000000000)"))
                  .status,
              204);
}

TEST_F(PlaybackRoutes, HistoryIsNewestFirstWithinItsBounds) {
    for (const auto& [track, at] : std::vector<std::pair<std::string_view, std::int64_t>>{
             {kA, kT + 100}, {kB, kT + 300}, {kA, kT + 200}}) {
        ASSERT_EQ(as(session, "POST", "/api/v2/scrobbles",
                     report(track, R"(,"submission":true,"played_at":)" + std::to_string(at)))
                      .status,
                  204);
    }
    const auto all = bj::parse(as(session, "GET", "/api/v2/history").body).as_array();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].at("track_id").as_string(), kB);
    EXPECT_EQ(all[1].at("played_at").as_int64(), kT + 200);
    EXPECT_EQ(all[2].at("played_at").as_int64(), kT + 100);
    EXPECT_TRUE(all[0].at("submission").as_bool());
    EXPECT_EQ(bj::parse(as(session, "GET", "/api/v2/history?limit=1").body).as_array().size(), 1u);
    EXPECT_EQ(as(session, "GET", "/api/v2/history?limit=500").status, 200);
    for (const std::string limit : {"0", "501"}) {
        const auto answer = as(session, "GET", "/api/v2/history?limit=" + limit);
        EXPECT_EQ(answer.status, 422) << limit;
        EXPECT_EQ(answer.body, kValidation);
    }
    EXPECT_EQ(as(dora, "GET", "/api/v2/history").body, "[]");
}

TEST_F(PlaybackRoutes, TheQueueIsSavedWholeAndReadAsTheAccountSeesIt) {
    EXPECT_EQ(as(session, "GET", "/api/v2/queue").body, "null");

    const std::string saved = R"({"track_ids":[")" + std::string(kA) + R"(",")" + std::string(kA) +
                              R"(",")" + std::string(kB) + R"("],"current":")" + std::string(kB) +
                              R"(","position_ms":5000,"client":"cli"})";
    ASSERT_EQ(as(session, "PUT", "/api/v2/queue", saved).status, 204);
    auto queue = bj::parse(as(session, "GET", "/api/v2/queue").body);
    EXPECT_EQ(queue.at("current").as_string(), kB);
    EXPECT_EQ(queue.at("position_ms").as_int64(), 5000);
    EXPECT_EQ(queue.at("changed_by").as_string(), "cli");
    EXPECT_EQ(song_ids(queue.at("songs")),
              (std::vector<std::string>{std::string(kA), std::string(kA), std::string(kB)}));

    // Read after b became unavailable: left out, and so is the current.
    exec("UPDATE track SET is_available = 0 WHERE id = '" + std::string(kB) + "'");
    queue = bj::parse(as(session, "GET", "/api/v2/queue").body);
    EXPECT_TRUE(queue.at("current").is_null());
    EXPECT_EQ(queue.at("position_ms").as_int64(), 5000);
    EXPECT_EQ(song_ids(queue.at("songs")),
              (std::vector<std::string>{std::string(kA), std::string(kA)}));

    // Saved while b is unavailable: b is dropped and the position goes back to 0.
    ASSERT_EQ(as(session, "PUT", "/api/v2/queue", saved).status, 204);
    EXPECT_EQ(text("SELECT IFNULL(current_track_id, 'none') || ' ' || position_ms FROM "
                   "play_queue"),
              "none 0");
    EXPECT_EQ(count("SELECT COUNT(*) FROM play_queue_track"), 2);
    EXPECT_EQ(last_event(), R"(queue upsert {"client":"cli","current":null,"position_ms":0,)"
                            R"("track_ids":[")" +
                                std::string(kA) + R"(",")" + std::string(kA) + R"("]})");

    // A track outside the account's libraries refuses the whole save.
    const auto before = count("SELECT COUNT(*) FROM sync_event");
    for (const std::string& body :
         std::vector<std::string>{R"({"track_ids":[")" + std::string(kC) + R"("]})",
                                  R"({"current":")" + std::string(kC) + R"("})",
                                  R"({"track_ids":["00000000-0000-4000-8000-00000000dead"]})"}) {
        const auto answer = as(session, "PUT", "/api/v2/queue", body);
        EXPECT_EQ(answer.status, 404) << body;
        EXPECT_EQ(answer.body, kNotFound);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM play_queue_track"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_event"), before);

    // An empty save keeps the row with no entries; no client clears `changed_by`.
    ASSERT_EQ(as(session, "PUT", "/api/v2/queue", "{}").status, 204);
    queue = bj::parse(as(session, "GET", "/api/v2/queue").body);
    EXPECT_TRUE(queue.at("changed_by").is_null());
    EXPECT_TRUE(queue.at("songs").as_array().empty());
    // Dora's queue is her own.
    EXPECT_EQ(as(dora, "GET", "/api/v2/queue").body, "null");
}

TEST_F(PlaybackRoutes, QueueLimitsLeaveTheOperationIdFreeAndAReplayWritesNothing) {
    std::string ids = R"({"track_ids":[)";
    for (int i = 0; i < 10001; ++i) {
        ids += (i ? ",\"" : "\"") + std::string(kA) + "\"";
    }
    const std::string too_long = ids + "]}";
    const std::string id = "7d0a5a8e-3c59-4d2c-9a53-2a4b0b8c1d02";
    auto answer = as(session, "PUT", "/api/v2/queue", too_long, op(id));
    EXPECT_EQ(answer.status, 422);
    EXPECT_EQ(answer.body, kValidation);
    EXPECT_EQ(as(session, "PUT", "/api/v2/queue", R"({"position_ms":-1})").status, 422);
    EXPECT_EQ(count("SELECT COUNT(*) FROM play_queue"), 0);

    // 10,000 entries pass; repeating that operation is a replay, another body a conflict.
    const std::string longest = ids.substr(0, ids.size() - std::string(kA).size() - 3) + "]}";
    ASSERT_EQ(as(session, "PUT", "/api/v2/queue", longest, op(id)).status, 204);
    EXPECT_EQ(count("SELECT COUNT(*) FROM play_queue_track"), 10000);
    EXPECT_EQ(as(session, "PUT", "/api/v2/queue", longest, op(id)).status, 204);
    EXPECT_EQ(as(session, "PUT", "/api/v2/queue", "{}", op(id)).status, 409);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_event"), 1);
    EXPECT_EQ(bj::parse(as(session, "GET", "/api/v2/queue").body).at("songs").as_array().size(),
              10000u);
}

TEST_F(PlaybackRoutes, TranscodeStatusReportsTheSharedState) {
    auto media = std::make_shared<media::MediaTools>(6);
    media->transcode_per_user_limit = 2;
    media->available = true;
    media->active = 1;
    state.media = media;
    app = api::build(api::FrontOptions{}, api::route_context(state)); // routes copy the state
    const auto answer = as(dora, "GET", "/api/v2/transcode/status");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, R"({"available":true,"active":1,"global_limit":6,"per_user_limit":2,)"
                           R"("formats":["mp3","opus","aac"]})");
}

} // namespace
} // namespace tarnwick
