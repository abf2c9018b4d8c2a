#include "api/in_process_api.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// The administrator's library with tracks a ("Ant", 3 s) and b ("Bee", 2.5 s, by "Them"); a
// second account, Dora, who belongs to no library.
class PlaylistRoutes : public test::InProcessApi {
protected:
    void SetUp() override {
        InProcessApi::SetUp();
        session = admin_session();
        add_admin_library();
        state.db->acquire()->exec(
            "INSERT INTO track (id, library_id, relative_path, file_size, "
            "file_modified_at, quick_hash, full_hash, title, artist_display, duration_ms, "
            "is_available, created_at, updated_at) VALUES ('" +
            std::string(kA) + "', '" + std::string(kLibrary) +
            "', 'Ant/x 100%.mp3', 1, 1, printf('%064d', 1), printf('%064d', 1), 'Ant', "
            "NULL, 3000, 1, 1, 1), ('" +
            std::string(kB) + "', '" + std::string(kLibrary) +
            "', 'Bee/b.flac', 1, 1, printf('%064d', 2), printf('%064d', 2), 'Bee', "
            "' Them ', 2500, 1, 1, 1)");
        dora = add_dora();
    }

    std::string create(const std::string& body, Headers extra = {}) {
        const auto answer = as(session, "POST", "/api/v2/playlists", body, std::move(extra));
        EXPECT_EQ(answer.status, 201) << answer.body;
        return member(answer.body, "id");
    }

    static std::string ids(std::initializer_list<std::string_view> list) {
        std::string out = "[";
        for (const auto id : list) {
            out += (out.size() > 1 ? ",\"" : "\"") + std::string(id) + "\"";
        }
        return out + "]";
    }

    std::string session;
    std::string dora;
};

TEST_F(PlaylistRoutes, InputsAreRefusedInPlainTextBeforeTheCredential) {
    const std::string path = "/api/v2/playlists/00000000-0000-4000-8000-0000000000f1";
    const struct {
        std::string method;
        std::string path;
        std::string body;
        int status;
        std::string starts;
    } cases[] = {
        {"GET", "/api/v2/playlists/xyz", "", 400, "Invalid URL: playlist_id: UUID parsing failed"},
        {"PATCH", "/api/v2/playlists/xyz", "{}", 400, "Invalid URL: playlist_id: "},
        {"DELETE", "/api/v2/playlists/xyz", "", 400, "Invalid URL: playlist_id: "},
        {"GET", "/api/v2/playlists/xyz/export", "", 400, "Invalid URL: playlist_id: "},
        {"GET", "/api/v2/playlists?include_public=1", "", 400,
         "Failed to deserialize query string: "},
        {"GET", "/api/v2/playlists?include_public=TRUE", "", 400,
         "Failed to deserialize query string: "},
        {"GET", "/api/v2/playlists?include_public=", "", 400,
         "Failed to deserialize query string: "},
        {"GET", "/api/v2/playlists?include_public=true&include_public=true", "", 400,
         "Failed to deserialize query string: "},
        {"POST", "/api/v2/playlists/import?dry_run=1", "x.mp3", 400,
         "Failed to deserialize query string: "},
        {"POST", "/api/v2/playlists/import?library_id=nope", "x.mp3", 400,
         "Failed to deserialize query string: "},
        {"POST", "/api/v2/playlists", R"({"name":)", 400,
         "Failed to parse the request body as JSON"},
        {"POST", "/api/v2/playlists", R"({"track_ids":[]})", 422,
         "Failed to deserialize the JSON body into the target type: missing field `name`"},
        {"POST", "/api/v2/playlists", R"({"name":"x","track_ids":null})", 422,
         "Failed to deserialize the JSON body into the target type: "},
        {"POST", "/api/v2/playlists", R"([])", 422,
         "Failed to deserialize the JSON body into the target type: "},
        {"POST", "/api/v2/playlists", R"(["x",[],1])", 400,
         "Failed to parse the request body as JSON"},
        {"PATCH", path, R"({"remove_indexes":[-1]})", 422,
         "Failed to deserialize the JSON body into the target type: "},
        {"PATCH", path, R"({"remove_indexes":[1.5]})", 422,
         "Failed to deserialize the JSON body into the target type: "},
        {"PATCH", path, R"({"public":1})", 422,
         "Failed to deserialize the JSON body into the target type: "},
        {"PATCH", path, R"(["n",null])", 422,
         "Failed to deserialize the JSON body into the target type: "},
        {"POST", path + "/move", R"({"from":0})", 422,
         "Failed to deserialize the JSON body into the target type: missing field `to`"},
        {"POST", path + "/remove", R"({"position":0,"track_id":"x"})", 422,
         "Failed to deserialize the JSON body into the target type: "},
    };
    for (const auto& c : cases) {
        const auto answer = call(c.method, c.path, c.body);
        EXPECT_EQ(answer.status, c.status) << c.method << " " << c.path << " " << c.body;
        EXPECT_TRUE(answer.body.starts_with(c.starts)) << answer.body;
        EXPECT_EQ(answer.headers.get("content-type").value_or(""), "text/plain; charset=utf-8");
    }
    // No JSON content type: 415 even for valid JSON.
    http::Request request;
    request.method = "POST";
    request.target = request.path = "/api/v2/playlists";
    request.body = R"({"name":"x"})";
    request.headers.set("host", "tw.test");
    request.headers.set("content-type", "text/plain");
    const auto plain = app->handle(std::move(request));
    EXPECT_EQ(plain.status, 415);
    EXPECT_EQ(plain.body, "Expected request with `Content-Type: application/json`");
    // Well-formed requests without a credential reach authentication.
    EXPECT_EQ(call("GET", "/api/v2/playlists?include_public=true&other=1").status, 401);
    EXPECT_EQ(call("POST", "/api/v2/playlists/import?dry_run=true", "x.mp3").status, 401);
}

TEST_F(PlaylistRoutes, CreateIsIdempotentByOperationId) {
    const std::string op = "7d0a5a8e-3c59-4d2c-9a53-2a4b0b8c1d01";
    const std::string body = R"({"name":" Mix ","track_ids":)" + ids({kA, kA, kB}) + "}";
    const auto first =
        as(session, "POST", "/api/v2/playlists", body, {{"x-tarnwick-operation-id", op}});
    ASSERT_EQ(first.status, 201) << first.body;
    EXPECT_EQ(member(first.body, "name"), "Mix");
    EXPECT_EQ(first.headers.get("content-type").value_or(""), "application/json");
    const auto again =
        as(session, "POST", "/api/v2/playlists", body, {{"x-tarnwick-operation-id", op}});
    EXPECT_EQ(again.status, 201);
    EXPECT_EQ(member(again.body, "id"), member(first.body, "id"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM playlist"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_event"), 1);

    const auto other = as(session, "POST", "/api/v2/playlists", R"({"name":"Other"})",
                          {{"x-tarnwick-operation-id", op}});
    EXPECT_EQ(other.status, 409);
    EXPECT_EQ(other.body, kConflict);
    const auto bad_header = as(session, "POST", "/api/v2/playlists", R"({"name":"x"})",
                               {{"x-tarnwick-operation-id", "xyz"}});
    EXPECT_EQ(bad_header.status, 422);
    EXPECT_EQ(bad_header.body, kValidation);
    EXPECT_EQ(
        call("POST", "/api/v2/playlists", R"({"name":"x"})", {{"x-tarnwick-operation-id", "xyz"}})
            .status,
        401);
    const auto blank = as(session, "POST", "/api/v2/playlists", R"({"name":" \t "})");
    EXPECT_EQ(blank.body, kValidation);
    const auto unseen =
        as(dora, "POST", "/api/v2/playlists", R"({"name":"x","track_ids":)" + ids({kA}) + "}");
    EXPECT_EQ(unseen.status, 404);
    EXPECT_EQ(unseen.body, kNotFound);
    // Extra members are ignored; the array form holds the members by position.
    EXPECT_EQ(
        as(session, "POST", "/api/v2/playlists", R"({"name":"y","songs":[1,{"a":2}]})").status,
        201);
    EXPECT_EQ(as(session, "POST", "/api/v2/playlists", R"(["z"])").status, 201);
    EXPECT_EQ(count("SELECT COUNT(*) FROM playlist"), 3);
}

TEST_F(PlaylistRoutes, OtherAccountsSeePublicPlaylistsAndChangeNone) {
    const std::string id = create(R"({"name":"Mine","track_ids":)" + ids({kA, kB}) + "}");
    const std::string one = "/api/v2/playlists/" + id;
    EXPECT_EQ(as(dora, "GET", one).body, kNotFound);
    EXPECT_EQ(as(dora, "GET", "/api/v2/playlists?include_public=true").body, "[]");

    const auto published = as(session, "PATCH", one, R"({"public":true,"comment":"c"})");
    ASSERT_EQ(published.status, 200) << published.body;
    const auto listed = as(dora, "GET", "/api/v2/playlists?include_public=true");
    EXPECT_NE(listed.body.find(R"("name":"Mine","comment":"c","public":true,)"), std::string::npos)
        << listed.body;
    // Dora belongs to no library: she sees the playlist, not its songs.
    EXPECT_NE(listed.body.find(R"("songs":[]})"), std::string::npos) << listed.body;
    EXPECT_EQ(as(dora, "GET", "/api/v2/playlists").body, "[]");
    EXPECT_EQ(as(dora, "GET", one).status, 200);
    EXPECT_EQ(as(dora, "PATCH", one, R"({"name":"Hers"})").body, kNotFound);
    EXPECT_EQ(as(dora, "DELETE", one).body, kNotFound);
    EXPECT_EQ(as(dora, "POST", one + "/move", R"({"from":0,"to":1})").body, kNotFound);
    const auto exported = as(dora, "GET", one + "/export");
    EXPECT_EQ(exported.status, 200);
    EXPECT_EQ(exported.body, "#EXTM3U\n#PLAYLIST:Mine\n");
}

TEST_F(PlaylistRoutes, UpdatesRemovalsAndGuardedMoves) {
    const std::string id = create(R"({"name":"L","track_ids":)" + ids({kA, kB, kA}) + "}");
    const std::string one = "/api/v2/playlists/" + id;
    const auto song_order = [&](const http::Response& answer) {
        std::string order;
        for (std::size_t at = answer.body.find(R"({"id":"00000000-0000-4000-8000-0000000000a)");
             at != std::string::npos;
             at = answer.body.find(R"({"id":"00000000-0000-4000-8000-0000000000a)", at + 1)) {
            order += answer.body[at + 42] == '1' ? 'a' : 'b';
        }
        return order;
    };
    const auto removed = as(session, "PATCH", one, R"({"remove_indexes":[2,0]})");
    ASSERT_EQ(removed.status, 200) << removed.body;
    EXPECT_EQ(song_order(removed), "b");
    EXPECT_EQ(as(session, "PATCH", one, R"({"clear":["Comment"]})").body, kValidation);
    EXPECT_EQ(as(session, "PATCH", one, R"({"remove_indexes":[99]})").body, kValidation);
    const auto added = as(session, "PATCH", one,
                          R"({"comment":"x","add":)" + ids({kA}) + R"(,"clear":["comment"]})");
    EXPECT_NE(added.body.find(R"("comment":null)"), std::string::npos);
    EXPECT_EQ(song_order(added), "ba");

    const auto wrong = as(session, "POST", one + "/move",
                          R"({"from":0,"to":1,"track_id":")" + std::string(kA) + "\"}");
    EXPECT_EQ(wrong.status, 409);
    EXPECT_EQ(wrong.body, kConflict);
    EXPECT_EQ(as(session, "POST", one + "/move", R"({"from":0,"to":2})").body, kValidation);
    EXPECT_EQ(song_order(as(session, "GET", one)), "ba");
    const auto moved = as(session, "POST", one + "/move",
                          R"({"from":0,"to":1,"track_id":")" + std::string(kB) + "\"}");
    ASSERT_EQ(moved.status, 200) << moved.body;
    EXPECT_EQ(song_order(moved), "ab");
    const auto dropped = as(session, "POST", one + "/remove", R"({"position":1,"track_id":null})");
    EXPECT_EQ(song_order(dropped), "a");

    const std::string op = "7d0a5a8e-3c59-4d2c-9a53-2a4b0b8c1d02";
    EXPECT_EQ(as(session, "DELETE", one, "", {{"x-tarnwick-operation-id", op}}).status, 204);
    const auto replay = as(session, "DELETE", one, "", {{"x-tarnwick-operation-id", op}});
    EXPECT_EQ(replay.status, 204);
    EXPECT_TRUE(replay.body.empty());
    EXPECT_EQ(as(session, "DELETE", one).status, 404);
}

TEST_F(PlaylistRoutes, ExportWritesTheFileWithItsDisposition) {
    const std::string id =
        create(R"({"name":"\u00c9t\u00e9 2024 / Road","track_ids":)" + ids({kB, kA, kB}) + "}");
    const auto answer = as(session, "GET", "/api/v2/playlists/" + id + "/export");
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.body, "#EXTM3U\n#PLAYLIST:\xC3\x89t\xC3\xA9 2024 / Road\n"
                           "#EXTINF:2,Them - Bee\n./Bee/b.flac\n"
                           "#EXTINF:3,Ant\n./Ant/x 100%25.mp3\n"
                           "#EXTINF:2,Them - Bee\n./Bee/b.flac\n");
    EXPECT_EQ(answer.headers.get("content-type").value_or(""), "audio/x-mpegurl; charset=utf-8");
    EXPECT_EQ(answer.headers.get("content-disposition").value_or(""),
              "attachment; filename=\"t 2024  Road.m3u8\"; "
              "filename*=UTF-8''%C3%89t%C3%A9%202024%20%2F%20Road.m3u8");
    const std::string other = create(R"({"name":"\u00e9\u00e8"})");
    EXPECT_NE(as(session, "GET", "/api/v2/playlists/" + other + "/export")
                  .headers.get("content-disposition")
                  .value_or("")
                  .find("filename=\"playlist.m3u8\""),
              std::string::npos);
    EXPECT_EQ(as(dora, "GET", "/api/v2/playlists/" + id + "/export").body, kNotFound);
}

TEST_F(PlaylistRoutes, ImportReadsTheFileAndDryRunsWriteNothing) {
    const std::string file = "#EXTM3U\n#PLAYLIST:Trip\n"
                             "C:\\Users\\me\\Music\\Bee\\b.flac\n"
                             "http://radio.example/live\n"
                             "#EXTINF:3,Nobody - Nothing\n"
                             "missing.mp3\n";
    const auto dry = as(session, "POST", "/api/v2/playlists/import?dry_run=true", file,
                        {{"content-type", "audio/x-mpegurl"}});
    ASSERT_EQ(dry.status, 200) << dry.body;
    EXPECT_EQ(dry.body, R"({"playlist":null,"name":"Trip","encoding":"utf-8","entries":3,)"
                        R"("resolved":1,"unresolved":[)"
                        R"({"line":4,"entry":"http://radio.example/live","title":null,)"
                        R"("reason":"not-a-path"},)"
                        R"({"line":6,"entry":"missing.mp3","title":"Nobody - Nothing",)"
                        R"("reason":"no-match"}]})");
    EXPECT_EQ(count("SELECT COUNT(*) FROM playlist"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_operation"), 0);

    const std::string op = "7d0a5a8e-3c59-4d2c-9a53-2a4b0b8c1d03";
    const auto real = as(session, "POST", "/api/v2/playlists/import?name=%20Named%20", file,
                         {{"x-tarnwick-operation-id", op}});
    ASSERT_EQ(real.status, 201) << real.body;
    EXPECT_TRUE(real.body.starts_with(R"({"playlist":{"id":")")) << real.body;
    EXPECT_NE(real.body.find(R"("name":"Named","encoding":"utf-8","entries":3,"resolved":1,)"),
              std::string::npos);
    const auto replay = as(session, "POST", "/api/v2/playlists/import?name=Named", file,
                           {{"x-tarnwick-operation-id", op}});
    EXPECT_EQ(replay.status, 201);
    EXPECT_EQ(count("SELECT COUNT(*) FROM playlist"), 1);

    EXPECT_EQ(as(session, "POST", "/api/v2/playlists/import", "#EXTM3U\n").body, kValidation);
    EXPECT_EQ(as(session, "POST", "/api/v2/playlists/import?dry_run=true", "a.mp3",
                 {{"x-tarnwick-device-id", "00000000-0000-4000-8000-00000000dead"}})
                  .body,
              kValidation);
}

TEST_F(PlaylistRoutes, OnlyTheImportTakesALargerBody) {
    const http::Router router =
        api::api_router(api::route_context(state), std::chrono::seconds(30));
    const auto import = router.match("POST", "/api/v2/playlists/import");
    ASSERT_EQ(import.outcome, http::RouteMatch::Outcome::Found);
    EXPECT_EQ(import.endpoint->options.body_limit, std::optional<std::uint64_t>(5124096));
    EXPECT_FALSE(import.endpoint->options.json_body);
    const auto create = router.match("POST", "/api/v2/playlists");
    ASSERT_EQ(create.outcome, http::RouteMatch::Outcome::Found);
    EXPECT_EQ(create.endpoint->options.body_limit, std::nullopt);
    EXPECT_TRUE(create.endpoint->options.json_body);
}

} // namespace
} // namespace tarnwick
