// A library's track list, one track's detail, and its metadata correction over the JSON API:
// orders, paging bounds, search, what the list and the detail each show of a correction, and
// the order of the patch's refusals.

#include "api/browse_fixture.hpp"
#include "api/catalog/catalog_json.hpp"
#include "http/app.hpp"
#include "http/layers.hpp"
#include "library/scan/scanner.hpp"

namespace tarnwick::browse_test {
namespace {

class TrackRoutes : public BrowseApi {
protected:
    TrackRoutes() {
        state.scanner =
            std::make_shared<library::scan::ScannerHandle>(state.db, state.artwork_dir, 1);
        app = api::build(api::FrontOptions{}, api::route_context(state));
        owner = cat.account("owner");
        listener = cat.account("listener");
        stranger = cat.account("stranger");
        library = cat.library("Music", owner);
        cat.member(library, listener, "listener");
        other_library = cat.library("Other", stranger);
        owner_token = token_of(owner);
        listener_token = token_of(listener);
        stranger_token = token_of(stranger);
        list = "/api/v2/libraries/" + library.to_string() + "/tracks";
    }

    // A track with its full-text row at the track's rowid, as the catalogue writer keeps it.
    Uuid indexed(const std::string& title, bool available = true) {
        const Uuid id = cat.track(library, {.title = title, .available = available});
        cat.exec("INSERT INTO track_fts (rowid, track_id, library_id, title, album, artists, "
                 "genres) SELECT rowid, id, library_id, title, '', '', NULL FROM track WHERE id=?",
                 {id.to_string()});
        return id;
    }

    std::string fts_title(const Uuid& track) {
        auto conn = state.db->acquire();
        auto stmt = conn->prepare("SELECT title || '|' || artists FROM track_fts WHERE track_id=?");
        stmt.bind(1, track.to_string());
        return stmt.scalar_text().value_or("<none>");
    }

    http::Response patch(const Uuid& track, const std::string& body, const std::string& token,
                         const std::string& device = {}) {
        auto request = test::api_request("PATCH", "/api/v2/tracks/" + track.to_string(), body);
        request.headers.set("content-type", "application/json");
        if (!token.empty()) {
            request.headers.set("authorization", "Bearer " + token);
        }
        if (!device.empty()) {
            request.headers.set("x-tarnwick-device-id", device);
        }
        return app->handle(std::move(request));
    }

    Uuid owner, listener, stranger, library, other_library;
    std::string owner_token, listener_token, stranger_token, list;
};

TEST_F(TrackRoutes, ListsEveryTrackByTitleIgnoringCaseWithItsPrimaryArtist) {
    const Uuid b = indexed("beta");
    const Uuid a = indexed("Alpha");
    const Uuid gone = indexed("Charlie", false); // after "beta" only without case
    const Uuid first = cat.artist(library, "First");
    const Uuid second = cat.artist(library, "Second");
    cat.credit(library, a, second, "artist", 1);
    cat.credit(library, a, first, "artist", 0);
    cat.credit(library, b, second, "composer", 0);
    cat.track(other_library, {.title = "Aardvark"});

    const auto tracks = get_json(list, listener_token);
    EXPECT_EQ(members(tracks), texts({a, b, gone}));
    EXPECT_EQ(members(tracks, "artist_id"),
              (std::vector<std::string>{first.to_string(), "null", "null"}));
    EXPECT_EQ(members(tracks, "available"), (std::vector<std::string>{"true", "true", "false"}));
    EXPECT_EQ(boost::json::serialize(tracks.as_array()[0]),
              R"({"id":")" + a.to_string() + R"(","library_id":")" + library.to_string() +
                  R"(","relative_path":")" + a.to_string() +
                  R"(.flac","title":"Alpha","album":null,"artist":null,"artist_id":")" +
                  first.to_string() +
                  R"(","genre":null,"duration_ms":1000,"codec":null,"artwork_hash":null,)"
                  R"("full_hash":")" +
                  std::string(64, 'b') + R"(","available":true})");
    // The missing track is listed, but the detail answers it like a track that is not there.
    EXPECT_EQ(call("GET", "/api/v2/tracks/" + gone.to_string(), owner_token).status, 404);
}

TEST_F(TrackRoutes, PagingBoundsComeAfterMembership) {
    std::vector<Uuid> ids;
    for (const char* title : {"a", "b", "c"}) {
        ids.push_back(indexed(title));
    }
    const struct {
        std::string query, token;
        int status;
        std::vector<Uuid> expected;
    } cases[] = {
        {"?limit=2", owner_token, 200, {ids[0], ids[1]}},
        {"?offset=2&limit=500", owner_token, 200, {ids[2]}},
        {"?offset=3", owner_token, 200, {}},
        {"?limit=501", owner_token, 422, {}},
        {"?limit=0", owner_token, 422, {}},
        {"?limit=-1", owner_token, 422, {}},
        {"?offset=-1", owner_token, 422, {}},
        {"?limit=0", stranger_token, 404, {}},
        {"", stranger_token, 404, {}},
        {"?offset=3", stranger_token, 404, {}},
        {"?limit=abc", "", 400, {}},
        {"?offset=1&offset=2", "", 400, {}},
        {"", "", 401, {}},
    };
    for (const auto& c : cases) {
        const auto answer = call("GET", list + c.query, c.token);
        ASSERT_EQ(answer.status, c.status) << c.query << ": " << answer.body;
        if (c.status == 200) {
            EXPECT_EQ(members(boost::json::parse(answer.body)), texts(c.expected)) << c.query;
            // The whole list's length, whatever the window.
            EXPECT_EQ(answer.headers.get("X-Total-Count").value_or(""), "3") << c.query;
        } else {
            EXPECT_FALSE(answer.headers.contains("X-Total-Count")) << c.query;
        }
    }
    EXPECT_EQ(call("GET", list + "?limit=abc").body,
              "Failed to deserialize query string: limit: invalid digit found in string");
    EXPECT_EQ(call("GET", list + "?limit=0", owner_token).body,
              R"({"code":"validation_error","message":"The request is invalid"})");
    const auto bad_id = call("GET", "/api/v2/libraries/nope/tracks");
    EXPECT_EQ(bad_id.status, 400);
    EXPECT_TRUE(bad_id.body.starts_with("Invalid URL: library_id: UUID parsing failed: "))
        << bad_id.body;
}

std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

// The answer the I/O side gives the request through the application's layers, or nothing when it
// leaves the request to a worker.
std::optional<http::Response> at_once(const http::Application& app, const std::string& target,
                                      const std::string& token, const std::string& coding = {}) {
    auto request = test::api_request("GET", target);
    request.headers.set("authorization", "Bearer " + token);
    if (!coding.empty()) {
        request.headers.set("accept-encoding", coding);
    }
    const auto plan = app.plan(request);
    auto answer = app.run_quick(plan, request);
    if (answer) {
        http::Coding chosen = http::Coding::Identity;
        app.complete(plan, request, *answer, chosen);
        if (answer->shared_body) {
            answer->body = *answer->shared_body;
        }
    }
    return answer;
}

std::vector<std::pair<std::string, std::string>> head_of(const http::Response& response) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& entry : response.headers.entries()) {
        if (entry.name != "x-request-id") {
            out.emplace_back(entry.name, entry.value);
        }
    }
    return out;
}

TEST_F(TrackRoutes, ARepeatedPageIsAnsweredAtOnceAsAWorkerAnswersItUntilTheNextCommit) {
    const Uuid a = indexed("a");
    const Uuid b = indexed("b");
    const auto same_as = [&](const std::optional<http::Response>& quick,
                             const http::Response& worker) {
        ASSERT_TRUE(quick);
        EXPECT_EQ(quick->status, worker.status);
        EXPECT_EQ(head_of(*quick), head_of(worker));
        EXPECT_EQ(quick->body, worker.body);
    };
    // The credentials' first uses are written down (a commit); after them they are remembered.
    for (const auto* token : {&listener_token, &owner_token, &stranger_token}) {
        ASSERT_EQ(call("GET", "/api/v2/libraries", *token).status, 200);
    }
    EXPECT_FALSE(at_once(*app, list, listener_token)) << "nothing was read yet";

    const auto plain = call("GET", list, listener_token);
    ASSERT_EQ(plain.status, 200);
    same_as(at_once(*app, list, listener_token), plain);

    // Each compressed form is made by a worker once, then sent as it made it.
    for (const std::string coding : {"gzip", "br"}) {
        EXPECT_FALSE(at_once(*app, list, listener_token, coding)) << coding;
        auto request = test::api_request("GET", list);
        request.headers.set("authorization", "Bearer " + listener_token);
        request.headers.set("accept-encoding", coding);
        const auto compressed = app->handle(std::move(request));
        EXPECT_EQ(compressed.headers.get("content-encoding").value_or(""), coding);
        same_as(at_once(*app, list, listener_token, coding), compressed);
    }

    // Kept apart by account and by page; a refusal is never kept.
    EXPECT_FALSE(at_once(*app, list, owner_token));
    EXPECT_FALSE(at_once(*app, list + "?limit=1", listener_token));
    EXPECT_FALSE(at_once(*app, list + "?q=a", listener_token));
    EXPECT_EQ(call("GET", list, stranger_token).status, 404);
    EXPECT_FALSE(at_once(*app, list, stranger_token));

    // Any commit ends what was kept: a renamed track moves, a listener taken out is refused.
    cat.exec("UPDATE track SET title='z' WHERE id=?", {a.to_string()});
    EXPECT_FALSE(at_once(*app, list, listener_token));
    EXPECT_EQ(members(get_json(list, listener_token)), texts({b, a}));
    cat.exec("DELETE FROM library_member WHERE library_id=? AND user_id=?",
             {library.to_string(), listener.to_string()});
    EXPECT_FALSE(at_once(*app, list, listener_token));
    EXPECT_EQ(call("GET", list, listener_token).status, 404);
}

TEST_F(TrackRoutes, SearchMatchesPrefixesAndNeverBreaksOnQuotes) {
    const Uuid moon = indexed("Moonlight Sonata");
    const Uuid night = indexed("night moves");
    const Uuid other = indexed("Sonata Moon");
    const struct {
        std::string q;
        std::vector<Uuid> expected;
        bool title_order; // the plain list; otherwise relevance, compared as a set
    } cases[] = {
        {"moo", {moon, other}, false},     // the last word is a prefix
        {"moon%20sonata", {other}, false}, // only the last word is a prefix
        {"%22night%22", {night}, false},   // quotes are searched as text
        // Only the first 128 characters count: the word after them is left out.
        {"night" + repeat("%20", 123) + "zzz", {night}, false},
        {"%22", {moon, night, other}, true},    // no word is left: the plain list
        {"%20%20", {moon, night, other}, true}, // blank: the plain list
        {"", {moon, night, other}, true},       // empty: the plain list
    };
    for (const auto& c : cases) {
        const auto answer = call("GET", list + "?q=" + c.q + "&limit=1", owner_token);
        EXPECT_EQ(answer.headers.get("X-Total-Count").value_or(""),
                  std::to_string(c.expected.size()))
            << c.q;
        auto ids = members(get_json(list + "?q=" + c.q, owner_token));
        auto want = texts(c.expected);
        if (!c.title_order) {
            std::sort(ids.begin(), ids.end());
            std::sort(want.begin(), want.end());
        }
        EXPECT_EQ(ids, want) << c.q;
    }
}

TEST_F(TrackRoutes, DetailIsTheSongWithItsPathAndTheListKeepsTheFileValues) {
    const Uuid track = indexed("File Title");
    cat.exec("UPDATE track SET relative_path='a/b/File.flac' WHERE id=?", {track.to_string()});
    ASSERT_EQ(patch(track, R"({"title":"Corrected","year":1999})", owner_token).status, 200);

    const auto detail = call("GET", "/api/v2/tracks/" + track.to_string(), listener_token);
    ASSERT_EQ(detail.status, 200) << detail.body;
    const auto song = boost::json::parse(detail.body).as_object();
    EXPECT_EQ(song.at("title").as_string(), "Corrected");
    EXPECT_EQ(song.at("year").as_int64(), 1999);
    EXPECT_EQ(song.at("suffix").as_string(), "flac");
    // Flat: every song member first, the path last.
    EXPECT_EQ(song.size(), api::catalog::song_item_members + 1);
    EXPECT_EQ(std::prev(song.end())->key(), "relative_path");
    EXPECT_EQ(std::prev(song.end())->value().as_string(), "a/b/File.flac");

    EXPECT_EQ(members(get_json(list, owner_token), "title"),
              std::vector<std::string>{"File Title"});
    EXPECT_EQ(call("GET", "/api/v2/tracks/" + track.to_string(), stranger_token).status, 404);
    EXPECT_EQ(call("GET", "/api/v2/tracks/" + Uuid::v4().to_string(), owner_token).status, 404);
}

TEST_F(TrackRoutes, OverridesShowTheFileBesideTheCorrection) {
    const Uuid track = indexed("Title");
    const std::string target = "/api/v2/tracks/" + track.to_string() + "/overrides";
    EXPECT_EQ(
        call("GET", target, listener_token).body,
        R"({"source":{"title":"Title","sort_title":null,"year":null,"track_number":null,)"
        R"("disc_number":null,"musicbrainz_recording_id":null,"comment":null},"overrides":)"
        R"({"title":null,"sort_title":null,"year":null,"track_number":null,"disc_number":null,)"
        R"("musicbrainz_recording_id":null,"comment":null,"artists":null,"genres":null}})");

    ASSERT_EQ(
        patch(track, R"({"artists":[],"title":"  ","comment":" c ","track_number":0})", owner_token)
            .status,
        200);
    const auto overrides = get_json(target, listener_token).at("overrides");
    EXPECT_EQ(boost::json::serialize(overrides),
              R"({"title":null,"sort_title":null,"year":null,"track_number":0,)"
              R"("disc_number":null,"musicbrainz_recording_id":null,"comment":"c",)"
              R"("artists":[],"genres":null})");

    // A stored list that does not read as texts is shown as no correction.
    cat.exec("UPDATE track_override SET genres='[1]' WHERE track_id=?", {track.to_string()});
    EXPECT_TRUE(get_json(target, owner_token).at("overrides").at("genres").is_null());
    EXPECT_EQ(call("GET", target, stranger_token).status, 404);
    EXPECT_EQ(call("GET", target).status, 401);
}

TEST_F(TrackRoutes, PatchCorrectsTheTitleBesideTheRowAndRecordsTheDevice) {
    const Uuid track = indexed("Original");
    const std::string device = Uuid::v4().to_string();
    cat.exec("INSERT INTO device (id, user_id, name, created_at, last_seen_at) VALUES "
             "(?, ?, 'phone', 1, 1)",
             {device, owner.to_string()});

    const auto answer = patch(track, R"({"title":"X"})", owner_token, device);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(boost::json::parse(answer.body).at("title").as_string(), "X");
    EXPECT_EQ(count("SELECT COUNT(*) FROM track WHERE title='Original'"), 1);
    EXPECT_EQ(fts_title(track), "X|");
    EXPECT_EQ(count("SELECT COUNT(*) FROM library_event WHERE entity_type='track' AND "
                    "action='upsert' AND origin_device_id='" +
                    device + "' AND payload_json='{\"full_hash\":\"" + std::string(64, 'b') +
                    "\"}'"),
              1);

    // Nothing to change: no lock, no event, the song all the same.
    const auto unchanged = patch(track, "{}", owner_token);
    EXPECT_EQ(unchanged.status, 200);
    EXPECT_EQ(boost::json::parse(unchanged.body).at("title").as_string(), "X");
    EXPECT_EQ(count("SELECT COUNT(*) FROM library_event"), 1);

    // Removing the title correction writes the file's title back into the search row.
    ASSERT_EQ(patch(track, R"({"title":null})", owner_token).status, 200);
    EXPECT_EQ(fts_title(track), "Original|");
    EXPECT_EQ(count("SELECT COUNT(*) FROM track_override"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM library_event"), 2);
}

TEST_F(TrackRoutes, PatchRefusalsComeInTheirOrder) {
    const Uuid track = indexed("Title");
    const std::string revoked = Uuid::v4().to_string();
    cat.exec("INSERT INTO device (id, user_id, name, created_at, last_seen_at, revoked_at) VALUES "
             "(?, ?, 'old', 1, 1, 2)",
             {revoked, owner.to_string()});
    const std::string invalid = R"({"code":"validation_error","message":"The request is invalid"})";
    const std::string not_found = R"({"code":"not_found","message":"Resource not found"})";
    const struct {
        std::string body, token, device;
        int status;
        std::string answer; // the beginning of the body
    } cases[] = {
        {R"({"title":)", "", "", 400, "Failed to parse the request body as JSON"},
        {R"({"year":"x"})", "", "", 422,
         "Failed to deserialize the JSON body into the target type"},
        {R"({"artists":[1]})", "", "", 422, "Failed to deserialize"},
        {R"({"year":0})", "", "", 401, R"({"code":"unauthorized")"},
        {R"({"year":1})", owner_token, revoked, 422, invalid},
        {R"({"year":1})", owner_token, "not-a-uuid", 422, invalid},
        {R"({"year":0})", owner_token, "", 422, invalid},
        {R"({"year":10000})", owner_token, "", 422, invalid},
        {R"({"track_number":-1})", owner_token, "", 422, invalid},
        {R"({"disc_number":-1})", owner_token, "", 422, invalid},
        {R"({"year":0})", stranger_token, "", 422, invalid},
        {R"({"year":1})", listener_token, "", 404, not_found},
        {"{}", listener_token, "", 404, not_found},
        {R"({"year":1})", stranger_token, "", 404, not_found},
    };
    for (const auto& c : cases) {
        const auto answer = patch(track, c.body, c.token, c.device);
        EXPECT_EQ(answer.status, c.status) << c.body << ": " << answer.body;
        EXPECT_TRUE(answer.body.starts_with(c.answer)) << c.body << ": " << answer.body;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM track_override"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM library_event"), 0);

    auto plain = patch(track, R"({"year":"x"})", "");
    EXPECT_EQ(plain.headers.get("content-type"), "text/plain; charset=utf-8");
    http::Request no_type;
    no_type.method = "PATCH";
    no_type.path = no_type.target = "/api/v2/tracks/" + track.to_string();
    no_type.body = "{}";
    no_type.headers.set("host", "tw.test");
    EXPECT_EQ(app->handle(std::move(no_type)).status, 415);
    const auto bad_id = call("PATCH", "/api/v2/tracks/xyz", owner_token, "{}");
    EXPECT_EQ(bad_id.status, 400);
    EXPECT_TRUE(bad_id.body.starts_with("Invalid URL: track_id: UUID parsing failed: "));
    // Year bounds themselves are accepted.
    EXPECT_EQ(patch(track, R"({"year":1})", owner_token).status, 200);
    EXPECT_EQ(patch(track, R"({"year":9999,"disc_number":0})", owner_token).status, 200);
}

} // namespace
} // namespace tarnwick::browse_test
