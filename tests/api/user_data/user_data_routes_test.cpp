// The star, rating and bookmark routes: the order of their refusals, and what they answer.
#include "api/in_process_api.hpp"
#include "http/app.hpp"
#include "http/layers.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

namespace tarnwick {
namespace {

namespace bj = boost::json;

// The administrator's library with tracks a and b; Dora belongs to no library.
class UserDataRoutes : public test::InProcessApi {
protected:
    void SetUp() override {
        InProcessApi::SetUp();
        create_admin();
        const auto signed_in = sign_in("root", "phone");
        session = signed_in.token;
        device = signed_in.device;
        add_admin_library();
        for (const auto id : {kA, kB}) {
            exec("INSERT INTO track (id, library_id, relative_path, file_size, file_modified_at, "
                 "quick_hash, full_hash, title, duration_ms, is_available, created_at, "
                 "updated_at) VALUES ('" +
                 std::string(id) + "', '" + std::string(kLibrary) + "', '" + std::string(id) +
                 ".mp3', 1, 1, printf('%064d', 1), printf('%064d', 1), 'T', 3000, 1, 1, 1)");
        }
        dora = add_dora();
    }

    void exec(const std::string& sql) { state.db->acquire()->exec(sql); }

    static Headers op(std::string_view id) {
        return {{"x-tarnwick-operation-id", std::string(id)}};
    }

    std::string session;
    std::string device;
    std::string dora;
};

TEST_F(UserDataRoutes, PathAndBodyAreRefusedInPlainTextBeforeTheCredential) {
    const std::string star = "/api/v2/favorites/track/";
    const std::string rate = "/api/v2/ratings/track/" + std::string(kA);
    const std::string mark = "/api/v2/bookmarks/" + std::string(kA);
    const struct {
        std::string method;
        std::string path;
        std::string body;
        int status;
        std::string starts;
    } cases[] = {
        {"PUT", star + "xyz", "", 400, "Invalid URL: entity_id: UUID parsing failed"},
        {"DELETE", star + "xyz", "", 400, "Invalid URL: entity_id: UUID parsing failed"},
        {"PUT", "/api/v2/ratings/track/xyz", R"({"rating":3})", 400, "Invalid URL: entity_id: "},
        {"PUT", "/api/v2/bookmarks/xyz", R"({"position_ms":1})", 400, "Invalid URL: track_id: "},
        {"DELETE", "/api/v2/bookmarks/xyz", "", 400, "Invalid URL: track_id: "},
        {"PUT", rate, R"({"rating":4.5})", 422,
         "Failed to deserialize the JSON body into the target type: "},
        {"PUT", rate, R"({"rating":"4"})", 422,
         "Failed to deserialize the JSON body into the target type: "},
        {"PUT", rate, R"({"rating":1,"rating":2})", 422,
         "Failed to deserialize the JSON body into the target type: "},
        {"PUT", rate, R"({})", 422,
         "Failed to deserialize the JSON body into the target type: missing field `rating`"},
        {"PUT", rate, R"({"rating":)", 400, "Failed to parse the request body as JSON"},
        {"PUT", mark, R"({"comment":"x"})", 422,
         "Failed to deserialize the JSON body into the target type: missing field `position_ms`"},
        {"PUT", mark, R"({"position_ms":1,"comment":2})", 422,
         "Failed to deserialize the JSON body into the target type: "},
    };
    for (const auto& c : cases) {
        const auto answer = call(c.method, c.path, c.body);
        EXPECT_EQ(answer.status, c.status) << c.method << " " << c.path << " " << c.body;
        EXPECT_TRUE(answer.body.starts_with(c.starts)) << answer.body;
    }
    http::Request request;
    request.method = "PUT";
    request.target = request.path = rate;
    request.body = R"({"rating":3})";
    request.headers.set("host", "tw.test");
    request.headers.set("content-type", "text/plain");
    EXPECT_EQ(app->handle(std::move(request)).status, 415);
    // Well-formed, without a credential: authentication answers.
    EXPECT_EQ(call("PUT", star + std::string(kA)).status, 401);
    EXPECT_EQ(call("PUT", rate, R"({"rating":9})").status, 401);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_operation"), 0);
}

TEST_F(UserDataRoutes, AStarIsOneOperationPerOperationId) {
    const std::string path = "/api/v2/favorites/track/" + std::string(kA);
    const std::string id = "7d0a5a8e-3c59-4d2c-9a53-2a4b0b8c1d01";
    EXPECT_EQ(as(session, "PUT", path, "", op(id)).status, 204);
    EXPECT_EQ(as(session, "PUT", path, "", op(id)).status, 204);
    EXPECT_EQ(count("SELECT COUNT(*) FROM user_star"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_event"), 1);
    auto answer = as(session, "DELETE", path, "", op(id));
    EXPECT_EQ(answer.status, 409);
    EXPECT_EQ(answer.body, kConflict);
    // The kind is judged after the claim.
    answer = as(session, "PUT", "/api/v2/favorites/playlist/" + std::string(kA), "", op(id));
    EXPECT_EQ(answer.status, 409);
    answer = as(session, "PUT", "/api/v2/favorites/Track/" + std::string(kA));
    EXPECT_EQ(answer.status, 422);
    EXPECT_EQ(answer.body, kValidation);
    EXPECT_EQ(as(session, "PUT", path, "", {{"x-tarnwick-operation-id", "nope"}}).status, 422);

    // The device header names a live device of the caller's own account.
    EXPECT_EQ(as(session, "PUT", path, "", {{"x-tarnwick-device-id", device}}).status, 204);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_event WHERE origin_device_id = '" + device + "'"),
              1);
    exec("INSERT INTO library_member (library_id, user_id, role, created_at) VALUES ('" +
         std::string(kLibrary) + "', '00000000-0000-4000-8000-0000000000d0', 'listener', 1)");
    answer = as(dora, "PUT", path, "", {{"x-tarnwick-device-id", device}});
    EXPECT_EQ(answer.status, 422);
    EXPECT_EQ(answer.body, kValidation);

    const auto listed = as(session, "GET", "/api/v2/favorites");
    ASSERT_EQ(listed.status, 200);
    const auto list = bj::parse(listed.body).as_array();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].at("entity_type").as_string(), "track");
    EXPECT_EQ(list[0].at("entity_id").as_string(), kA);
    // Unavailable: still listed, no longer written.
    exec("UPDATE track SET is_available = 0");
    EXPECT_EQ(as(session, "GET", "/api/v2/favorites").body, listed.body);
    answer = as(session, "DELETE", path);
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(answer.body, kNotFound);
}

TEST_F(UserDataRoutes, ARestrictedCredentialReadsButDoesNotWrite) {
    const auto created =
        as(session, "POST", "/api/v2/api-tokens", R"({"name":"player","scopes":["read"]})");
    ASSERT_EQ(created.status, 201) << created.body;
    const std::string reader = member(created.body, "secret");
    for (const auto& [method, path, body] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {"PUT", "/api/v2/favorites/track/" + std::string(kA), ""},
             {"DELETE", "/api/v2/favorites/track/" + std::string(kA), ""},
             {"PUT", "/api/v2/ratings/track/" + std::string(kA), R"({"rating":3})"},
             {"PUT", "/api/v2/bookmarks/" + std::string(kA), R"({"position_ms":3})"},
             {"DELETE", "/api/v2/bookmarks/" + std::string(kA), ""},
         }) {
        EXPECT_EQ(as(reader, method, path, body).status, 403) << method << " " << path;
    }
    for (const char* path : {"/api/v2/favorites", "/api/v2/ratings", "/api/v2/bookmarks"}) {
        const auto answer = as(reader, "GET", path);
        EXPECT_EQ(answer.status, 200) << path;
        EXPECT_EQ(answer.body, "[]");
        EXPECT_EQ(call("GET", path).status, 401);
    }
    // Outside the account's libraries: 404 and nothing stored.
    EXPECT_EQ(as(dora, "PUT", "/api/v2/favorites/track/" + std::string(kA)).status, 404);
    EXPECT_EQ(count("SELECT COUNT(*) FROM user_star"), 0);
}

// The star and rating lists, the playlists, the sync snapshot, the disk and folder trees and a
// folder's tracks are kept as their answers while the tables they read stand: the I/O side then
// answers them (each compressed form once a worker made it) as a worker does; a write to a table
// one read (a star, a rating, a track taken away or moved, a renamed playlist, a new folder)
// ends it, and the next answer shows the write.
TEST_F(UserDataRoutes, WholeAnswersStandUntilACommitWritesWhatTheyRead) {
    const auto at_once = [&](const std::string& path,
                             const std::string& coding = {}) -> std::optional<http::Response> {
        auto request = test::api_request("GET", path);
        request.headers.set("authorization", "Bearer " + session);
        if (!coding.empty()) {
            request.headers.set("accept-encoding", coding);
        }
        const auto plan = app->plan(request);
        auto answer = app->run_quick(plan, request);
        if (answer) {
            http::Coding chosen = http::Coding::Identity;
            app->complete(plan, request, *answer, chosen);
            if (answer->shared_body) {
                answer->body = *answer->shared_body;
            }
            answer->join_pieces();
        }
        return answer;
    };
    const auto worker = [&](const std::string& path, const std::string& coding = {}) {
        Headers headers;
        if (!coding.empty()) {
            headers.emplace_back("accept-encoding", coding);
        }
        return as(session, "GET", path, "", headers);
    };
    const auto same_as = [](const std::optional<http::Response>& quick,
                            const http::Response& answer) {
        ASSERT_TRUE(quick);
        EXPECT_EQ(quick->status, answer.status);
        EXPECT_EQ(quick->headers.get("content-type"), answer.headers.get("content-type"));
        EXPECT_EQ(quick->headers.get("content-encoding"), answer.headers.get("content-encoding"));
        EXPECT_EQ(quick->body, answer.body);
    };
    ASSERT_EQ(as(session, "PUT", "/api/v2/favorites/track/" + std::string(kA)).status, 204);
    ASSERT_EQ(as(session, "PUT", "/api/v2/favorites/track/" + std::string(kB)).status, 204);
    ASSERT_EQ(
        as(session, "PUT", "/api/v2/ratings/track/" + std::string(kB), R"({"rating":4})").status,
        204);
    // The newer star first.
    exec("UPDATE user_star SET starred_at = CASE entity_id WHEN '" + std::string(kA) +
         "' THEN 2 ELSE 1 END");
    const auto created = as(session, "POST", "/api/v2/playlists",
                            R"({"name":"Mine","track_ids":[")" + std::string(kA) + R"(",")" +
                                std::string(kB) + R"("]})");
    ASSERT_EQ(created.status, 201) << created.body;
    const std::string playlist = "/api/v2/playlists/" + member(created.body, "id");
    const std::string library = "/api/v2/libraries/" + std::string(kLibrary);
    // The credential's first uses are written down (a commit); after them it is remembered.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(as(session, "GET", "/api/v2/libraries").status, 200);
    }
    struct List {
        std::string path;
        std::string change; // a write to a table the answer reads
        std::string shows;  // what the answer after that change holds, and the one before not
        bool first_read;    // nothing is kept for it yet
    };
    const std::vector<List> lists = {
        {"/api/v2/favorites", "DELETE FROM user_star WHERE entity_id = '" + std::string(kA) + "'",
         R"([{"entity_type":"track","entity_id":")" + std::string(kB), true},
        {"/api/v2/ratings", "UPDATE user_rating SET rating = 5", R"("rating":5)", true},
        {"/api/v2/favorites", "DELETE FROM track WHERE id = '" + std::string(kB) + "'", "[]",
         false},
        {"/api/v2/playlists", "UPDATE playlist SET name = 'Renamed'", R"("name":"Renamed")", true},
        {playlist, "UPDATE playlist SET name = 'Again'", R"("name":"Again")", true},
        {"/api/v2/sync/snapshot",
         "INSERT INTO user_star (user_id, entity_type, entity_id, starred_at) SELECT id, 'track', "
         "'" +
             std::string(kA) + "', 7 FROM account WHERE username = 'root'",
         R"("starred_at":7)", true},
        {library + "/tree",
         "UPDATE track SET relative_path = 'moved/a.mp3' WHERE id = '" + std::string(kA) + "'",
         R"("moved")", true},
        {library + "/folders",
         "INSERT INTO library_folder (id, library_id, parent_id, name, name_key, created_by, "
         "created_at, updated_at) SELECT '00000000-0000-4000-8000-0000000000f1', '" +
             std::string(kLibrary) +
             "', NULL, 'Filed', 'filed', id, 1, 1 FROM account WHERE "
             "username = 'root'",
         R"("Filed")", true},
        {library + "/folders/unfiled/tracks",
         "UPDATE track SET title = 'Retitled' WHERE id = '" + std::string(kA) + "'", "Retitled",
         true},
    };
    for (const auto& list : lists) {
        SCOPED_TRACE(list.path + ": " + list.change);
        if (list.first_read) {
            EXPECT_FALSE(at_once(list.path)) << "nothing was read yet";
        }
        const auto plain = worker(list.path);
        ASSERT_EQ(plain.status, 200);
        same_as(at_once(list.path), plain);
        for (const std::string coding : {"gzip", "br"}) {
            if (list.first_read) {
                EXPECT_FALSE(at_once(list.path, coding)) << coding;
            }
            const auto compressed = worker(list.path, coding);
            EXPECT_EQ(compressed.headers.get("content-encoding").value_or(""), coding);
            same_as(at_once(list.path, coding), compressed);
        }
        exec(list.change);
        EXPECT_FALSE(at_once(list.path));
        const auto changed = worker(list.path);
        EXPECT_EQ(plain.body.find(list.shows), std::string::npos) << plain.body;
        EXPECT_NE(changed.body.find(list.shows), std::string::npos) << changed.body;
        same_as(at_once(list.path), changed);
        // Another account's answer is its own.
        EXPECT_EQ(as(dora, "GET", list.path).body.find(kA), std::string::npos);
    }
}

// A kept playlist answer ends with a move of one of its entries whichever pooled connection
// wrote it, even one whose temporary data setting was changed beside the storage layer (which
// drops the triggers that count its writes, as a scan's batch once did): the next read shows
// the new order, on the I/O side as on a worker.
TEST_F(UserDataRoutes, AMovedPlaylistEntryIsSeenByTheNextReadOfItsPlaylist) {
    const auto created = as(session, "POST", "/api/v2/playlists",
                            R"({"name":"Mine","track_ids":[")" + std::string(kA) + R"(",")" +
                                std::string(kB) + R"("]})");
    ASSERT_EQ(created.status, 201) << created.body;
    const std::string playlist = "/api/v2/playlists/" + member(created.body, "id");
    const auto order = [&](const std::string& body) {
        std::vector<std::string> ids;
        const bj::value parsed = bj::parse(body);
        const auto* songs = parsed.as_object().if_contains("songs");
        if (songs == nullptr) {
            return std::vector<std::string>{body};
        }
        for (const auto& song : songs->as_array()) {
            ids.emplace_back(song.at("id").as_string());
        }
        return ids;
    };
    const std::vector<std::string> first = {std::string(kA), std::string(kB)};
    for (int i = 0; i < 2; ++i) { // the credential's first uses are written down, then kept
        ASSERT_EQ(as(session, "GET", playlist).status, 200);
    }
    const auto shown = as(session, "GET", playlist);
    ASSERT_EQ(order(shown.body), first) << shown.body;
    {
        // Every connection the pool holds, each with its setting changed behind its back.
        std::vector<storage::PooledConnection> held;
        for (std::size_t i = 0; i < state.db->pool().options().max_connections; ++i) {
            held.push_back(state.db->acquire());
            held.back()->exec("PRAGMA temp_store = 2");
        }
    }
    const auto moved = as(session, "POST", playlist + "/move", R"({"from":0,"to":1})",
                          op("00000000-0000-4000-8000-0000000000e1"));
    ASSERT_EQ(moved.status, 200) << moved.body;
    const std::vector<std::string> second = {std::string(kB), std::string(kA)};
    EXPECT_EQ(order(moved.body), second);
    EXPECT_EQ(order(as(session, "GET", playlist).body), second);
    auto request = test::api_request("GET", playlist);
    request.headers.set("authorization", "Bearer " + session);
    const auto plan = app->plan(request);
    auto quick = app->run_quick(plan, request);
    ASSERT_TRUE(quick);
    http::Coding chosen = http::Coding::Identity;
    app->complete(plan, request, *quick, chosen);
    ASSERT_TRUE(quick->shared_body);
    EXPECT_EQ(order(*quick->shared_body), second);
}

TEST_F(UserDataRoutes, RatingsAndBookmarksAnswerTheirLists) {
    const std::string rate = "/api/v2/ratings/track/" + std::string(kA);
    auto answer = as(session, "PUT", rate, R"({"rating":6})");
    EXPECT_EQ(answer.status, 422);
    EXPECT_EQ(answer.body, kValidation);
    EXPECT_EQ(as(session, "PUT", rate, R"({"rating":-1})").status, 422);
    EXPECT_EQ(as(session, "PUT", rate, "[3]").status, 204);
    EXPECT_EQ(as(session, "PUT", "/api/v2/ratings/track/" + std::string(kB),
                 R"({"rating":2,"other":true})")
                  .status,
              204);
    exec("UPDATE user_rating SET updated_at = 5");
    const auto ratings = bj::parse(as(session, "GET", "/api/v2/ratings").body).as_array();
    ASSERT_EQ(ratings.size(), 2u);
    EXPECT_EQ(ratings[0].at("entity_id").as_string(), kA);
    EXPECT_EQ(bj::serialize(ratings[0]), R"({"entity_type":"track","entity_id":")" +
                                             std::string(kA) + R"(","rating":3,"updated_at":5})");

    const std::string mark = "/api/v2/bookmarks/" + std::string(kA);
    EXPECT_EQ(as(session, "PUT", mark, R"({"position_ms":1000,"comment":"x"})").status, 204);
    EXPECT_EQ(as(session, "PUT", mark, R"({"position_ms":2000})").status, 204);
    answer = as(session, "PUT", mark, R"({"position_ms":-1})");
    EXPECT_EQ(answer.status, 422);
    EXPECT_EQ(answer.body, kValidation);
    EXPECT_EQ(as(session, "PUT", "/api/v2/bookmarks/00000000-0000-4000-8000-0000000000ff",
                 R"({"position_ms":1})")
                  .body,
              kNotFound);
    const auto listed = as(session, "GET", "/api/v2/bookmarks");
    ASSERT_EQ(listed.status, 200);
    const auto items = bj::parse(listed.body).as_array();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_TRUE(items[0].at("comment").is_null());
    EXPECT_EQ(items[0].at("position_ms").as_int64(), 2000);
    EXPECT_EQ(items[0].at("song").at("id").as_string(), kA);
    EXPECT_EQ(items[0].at("song").as_object().size(), 44u);
    EXPECT_TRUE(listed.body.starts_with(R"([{"position_ms":2000,"comment":null,"created_at":)"));
    EXPECT_EQ(as(session, "DELETE", mark).status, 204);
    EXPECT_EQ(as(session, "DELETE", mark).status, 204);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_event WHERE entity_type = 'bookmark'"), 4);
    EXPECT_EQ(as(session, "GET", "/api/v2/bookmarks").body, "[]");
}

} // namespace
} // namespace tarnwick
