// A library's settings and their edit, and its change feed with the devices' acknowledgements,
// through the whole application.
#include "api/library_fixture.hpp"

namespace tarnwick {
namespace {

constexpr std::string_view validation =
    R"({"code":"validation_error","message":"The request is invalid"})";
constexpr std::string_view not_found = R"({"code":"not_found","message":"Resource not found"})";

class LibraryAdminRoutes : public LibraryRoutes {
protected:
    // A library of the administrator over `folder`, its first scan finished.
    std::string library(std::string_view name, const std::filesystem::path& folder) {
        const auto created = create(create_body(name, folder));
        EXPECT_EQ(created.status, 201) << created.body;
        idle();
        return member(created.body, "library_id");
    }

    std::string account_id(std::string_view name) {
        return sql_text("SELECT id FROM account WHERE username = '" + std::string(name) + "'");
    }

    std::string device_of(std::string_view name) {
        return sql_text("SELECT id FROM device WHERE user_id = '" + account_id(name) + "'");
    }

    void add_event(const std::string& library_id, std::int64_t cursor,
                   std::string_view origin = "NULL") {
        sql("INSERT INTO library_event (cursor, event_id, library_id, entity_type, entity_id, "
            "action, payload_json, changed_at, origin_device_id) VALUES (" +
            std::to_string(cursor) + ", '" + util::Uuid::v4().to_string() + "', '" + library_id +
            "', 'track', '" + util::Uuid::v4().to_string() +
            R"(', 'upsert', '{"full_hash":"ab","n":1}', 5, )" + std::string(origin) + ")");
    }

    // A track whose file a scan no longer found, missing since `since`.
    std::string missing_track(const std::string& library_id, std::string_view file,
                              std::int64_t since) {
        const std::string id = util::Uuid::v4().to_string();
        sql("INSERT INTO track (id, library_id, relative_path, file_size, file_modified_at, "
            "quick_hash, full_hash, title, duration_ms, is_available, unavailable_since, "
            "created_at, updated_at) VALUES ('" +
            id + "', '" + library_id + "', '" + std::string(file) +
            "', 1, 1, printf('%064d', random()), printf('%064d', random()), 'T', 2000, 0, " +
            std::to_string(since) + ", 1, 1)");
        return id;
    }
};

TEST_F(LibraryAdminRoutes, SettingsAreForAdministratorsMemberOrNot) {
    const auto id = library("Music", music);
    const auto settings = call("GET", "/api/v2/libraries/" + id + "/settings", {}, admin());
    EXPECT_EQ(settings.status, 200);
    EXPECT_EQ(settings.body, R"({"id":")" + id + R"(","name":"Music","path":")" +
                                 std::filesystem::canonical(music).string() +
                                 R"(","follow_links":false,"watch":true,"accepts_uploads":false})");
    // The administrator is no member of this one: it still reads it.
    sql("DELETE FROM library_member");
    EXPECT_EQ(call("GET", "/api/v2/libraries/" + id + "/settings", {}, admin()).status, 200);
    const auto owner = user("owner", id, "owner");
    EXPECT_EQ(call("GET", "/api/v2/libraries/" + id + "/settings", {}, owner).status, 403);
    const auto missing =
        call("GET", "/api/v2/libraries/" + util::Uuid::v4().to_string() + "/settings", {}, admin());
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, not_found);
    EXPECT_EQ(call("GET", "/api/v2/libraries/nope/settings", {}, admin()).status, 400);
}

TEST_F(LibraryAdminRoutes, EditsAreCheckedByTheCallersStanding) {
    const auto id = library("Music", music);
    const auto path = "/api/v2/libraries/" + id;
    const auto owner = user("owner", id, "owner");
    const auto listener = user("listener", id, "listener");
    const auto stranger = user("stranger");
    const struct {
        Headers who;
        std::string body;
        int status;
        std::string_view answer;
    } cases[] = {
        {owner, "{}", 422, validation},
        {owner, R"({"name":null,"watch":null})", 422, validation},
        {owner, R"({"watch":false})", 403, ""},
        {listener, R"({"name":"x"})", 404, not_found},
        {stranger, R"({"name":"x"})", 404, not_found},
        {owner, R"({"name":"   "})", 422, validation},
        {owner, R"({"name":")" + std::string(161, 'n') + "\"}", 422, validation},
        {admin(), R"({"path":")" + (dir / "missing").string() + "\"}", 422, validation},
        {{}, R"({"name":"x"})", 401, ""},
    };
    for (const auto& c : cases) {
        const auto answer = call("PATCH", path, c.body, c.who);
        EXPECT_EQ(answer.status, c.status) << c.body << " " << answer.body;
        if (!c.answer.empty()) {
            EXPECT_EQ(answer.body, c.answer) << c.body;
        }
    }
    // Nothing was written by any of them.
    EXPECT_EQ(sql_text("SELECT name FROM library"), "Music");
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_event WHERE kind LIKE 'library.%' AND kind != "
                    "'library.created'"),
              0);
    // An empty edit is refused before the library is looked for.
    EXPECT_EQ(
        call("PATCH", "/api/v2/libraries/" + util::Uuid::v4().to_string(), "{}", owner).status,
        422);

    // The owner renames; the name is stored trimmed and no scan is queued.
    const auto renamed = call("PATCH", path, R"({"name":"  Records  "})", owner);
    EXPECT_EQ(renamed.status, 200);
    EXPECT_EQ(renamed.body, R"({"scan_id":null})");
    EXPECT_EQ(sql_text("SELECT name FROM library"), "Records");
    EXPECT_EQ(sql_text("SELECT details_json FROM audit_event WHERE kind = 'library.renamed'"),
              R"({"name":"Records"})");
}

TEST_F(LibraryAdminRoutes, AMoveQueuesAScanAndAnotherLibrarysRootConflicts) {
    const auto id = library("Music", music);
    library("Other", other);
    const auto path = "/api/v2/libraries/" + id;
    const auto copy = dir / "copy";
    std::filesystem::create_directories(copy);

    const auto taken = call("PATCH", path, R"({"path":")" + other.string() + "\"}", admin());
    EXPECT_EQ(taken.status, 409) << taken.body;

    {
        // A scan holds the library: every change of root or watching waits its turn.
        auto hold = state.scanner->try_library_lock(util::Uuid::parse_any(id).value());
        ASSERT_TRUE(hold.has_value());
        EXPECT_EQ(call("PATCH", path, R"({"watch":false})", admin()).status, 409);
        // A rename does not need it.
        EXPECT_EQ(call("PATCH", path, R"({"name":"Renamed"})", admin()).status, 200);
    }

    const auto moved = call("PATCH", path, R"({"path":")" + copy.string() + "\"}", admin());
    ASSERT_EQ(moved.status, 200) << moved.body;
    const auto scan_id = member(moved.body, "scan_id");
    EXPECT_EQ(sql_text("SELECT trigger FROM scan_job WHERE id = '" + scan_id + "'"),
              "library_moved");
    EXPECT_EQ(sql_text("SELECT details_json FROM audit_event WHERE kind = 'library.moved'"), "{}");
    idle();
    EXPECT_EQ(sql_text("SELECT root_path FROM library WHERE id = '" + id + "'"),
              std::filesystem::canonical(copy).string());
}

TEST_F(LibraryAdminRoutes, TheFeedPagesAfterACursorForMembers) {
    const auto id = library("Music", music);
    sql("DELETE FROM library_event");
    const auto device = device_of("root");
    add_event(id, 10);
    add_event(id, 11, "'" + device + "'");
    add_event(id, 12);
    const auto events = "/api/v2/libraries/" + id + "/events";

    const auto first = call("GET", events + "?limit=2", {}, admin());
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_TRUE(first.body.starts_with(R"({"events":[{"cursor":10,"entity_type":"track",)"));
    EXPECT_NE(first.body.find(R"("payload":{"full_hash":"ab","n":1},"changed_at":5})"),
              std::string::npos)
        << first.body;
    EXPECT_NE(first.body.find(R"("origin_device_id":")" + device + "\"}"), std::string::npos);
    EXPECT_TRUE(first.body.ends_with(R"(],"next_cursor":11,"has_more":true,"purged_through":0})"));

    const auto last = call("GET", events + "?after=11&limit=2", {}, admin());
    EXPECT_TRUE(last.body.ends_with(R"(],"next_cursor":12,"has_more":false,"purged_through":0})"))
        << last.body;
    const auto empty = call("GET", events + "?after=40", {}, admin());
    EXPECT_EQ(empty.body, R"({"events":[],"next_cursor":40,"has_more":false,"purged_through":0})");

    sql("UPDATE library SET events_purged_through = 11");
    const struct {
        std::string query;
        Headers who;
        int status;
    } refused[] = {
        {"?limit=0", admin(), 422},  {"?limit=501", admin(), 422}, {"?after=-1", admin(), 422},
        {"?after=10", admin(), 409}, {"?after=x", admin(), 400},   {"", user("stranger"), 404},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(call("GET", events + c.query, {}, c.who).status, c.status) << c.query;
    }
    EXPECT_EQ(call("GET", events + "?after=11", {}, admin()).status, 200);
}

TEST_F(LibraryAdminRoutes, AcknowledgementsKeepTheGreaterCursorOfTheCallersOwnDevices) {
    const auto id = library("Music", music);
    sql("DELETE FROM library_event");
    add_event(id, 20);
    const auto ack = "/api/v2/libraries/" + id + "/events/ack";
    const auto headers = admin();
    const auto device = device_of("root");
    const auto listener = user("listener", id, "listener");
    const auto body = [](const std::string& dev, std::int64_t cursor) {
        return R"({"device_id":")" + dev + R"(","cursor":)" + std::to_string(cursor) + "}";
    };
    const struct {
        std::string body;
        int status;
    } refused[] = {
        {body(device, 21), 422},
        {body(device, -1), 422},
        {body(device_of("listener"), 5), 422}, // another account's device
        {body(util::Uuid::v4().to_string(), 5), 422},
        {R"({"device_id":"x","cursor":1})", 422},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(call("PUT", ack, c.body, headers).status, c.status) << c.body;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM library_event_ack"), 0);

    EXPECT_EQ(call("PUT", ack, body(device, 20), headers).status, 204);
    EXPECT_EQ(call("PUT", ack, body(device, 3), headers).status, 204);
    EXPECT_EQ(count("SELECT cursor FROM library_event_ack"), 20);
    // The listener acknowledges with its own device; a revoked device is refused.
    EXPECT_EQ(call("PUT", ack, body(device_of("listener"), 0), listener).status, 204);
    sql("UPDATE device SET revoked_at = 1 WHERE id = '" + device + "'");
    EXPECT_EQ(call("PUT", ack, body(device, 20), headers).status, 401);
}

TEST_F(LibraryAdminRoutes, MissingTracksArePurgedAndRestoredByTheLibrarysMaintainers) {
    state.services->purge_grace = services::Millis(604800000);
    const auto id = library("Music", music);
    const auto older = missing_track(id, "b.flac", 100);
    const auto newer = missing_track(id, "a.flac", 200);
    const auto listing = "/api/v2/libraries/" + id + "/unavailable-tracks";
    const auto listener = user("listener", id, "listener");
    const auto manager = user("manager", id, "manager");

    const auto page = call("GET", listing + "?limit=1", {}, manager);
    ASSERT_EQ(page.status, 200) << page.body;
    EXPECT_EQ(page.body, R"({"total":2,"tracks":[{"id":")" + older +
                             R"(","relative_path":"b.flac","title":"T","artist":null,)"
                             R"("album":null,"duration_ms":2000,"unavailable_since":100,)"
                             R"("playlist_entries":0,"favorites":0,"plays":0,"purged_at":null,)"
                             R"("deleted_after":null}]})");
    const struct {
        std::string target;
        Headers who;
        int status;
    } refused[] = {
        {listing, listener, 404},
        {listing + "?limit=501", manager, 422},
        {listing + "?offset=-1", manager, 422},
        // The bounds come before the library is looked for.
        {"/api/v2/libraries/" + util::Uuid::v4().to_string() + "/unavailable-tracks?limit=0",
         manager, 422},
        {"/api/v2/libraries/" + id + "/purged-tracks", listener, 404},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(call("GET", c.target, {}, c.who).status, c.status) << c.target;
    }

    const auto purge = listing + "/purge";
    for (const std::string body :
         {R"({"all":true,"track_ids":[]})", "{}", R"({"track_ids":[]})", R"({"all":false})"}) {
        const auto answer = call("POST", purge, body, manager);
        EXPECT_EQ(answer.status, 422) << body;
        EXPECT_EQ(answer.body, validation);
    }
    EXPECT_EQ(call("POST", purge, R"({"all":true})", listener).status, 404);

    const auto purged = call("POST", purge, R"({"track_ids":[")" + older + R"("]})", manager);
    ASSERT_EQ(purged.status, 200) << purged.body;
    const auto purged_at = count("SELECT purged_at FROM track WHERE id = '" + older + "'");
    EXPECT_EQ(purged.body,
              R"({"purged":1,"restorable_until":)" + std::to_string(purged_at + 604800000) + "}");
    EXPECT_TRUE(call("GET", listing, {}, manager).body.starts_with(R"({"total":1,)"));
    const auto held = call("GET", "/api/v2/libraries/" + id + "/purged-tracks", {}, manager);
    EXPECT_NE(held.body.find(R"("purged_at":)" + std::to_string(purged_at) +
                             R"(,"deleted_after":)" + std::to_string(purged_at + 604800000)),
              std::string::npos)
        << held.body;

    {
        // A purge tries the library lock; a restore does not.
        auto hold = state.scanner->try_library_lock(util::Uuid::parse_any(id).value());
        EXPECT_EQ(call("POST", purge, R"({"all":true})", manager).status, 409);
        const auto restored = call("POST", "/api/v2/libraries/" + id + "/purged-tracks/restore",
                                   R"({"all":true})", manager);
        EXPECT_EQ(restored.body, R"({"restored":1})");
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM track WHERE purged_at IS NOT NULL"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_event WHERE kind = 'library.purge_restored'"), 1);

    // Without a grace window the purge deletes the rows at once.
    state.services->purge_grace = services::Millis(0);
    const auto deleted = call("POST", purge, R"({"track_ids":[")" + newer + R"("]})", manager);
    EXPECT_EQ(deleted.body, R"({"purged":1,"restorable_until":null})");
    EXPECT_EQ(count("SELECT COUNT(*) FROM track WHERE id = '" + newer + "'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM track WHERE id = '" + older + "'"), 1);
}

TEST_F(LibraryAdminRoutes, AdministratorsSetAndRemoveMembershipsButNeverOwnership) {
    const auto id = library("Music", music);
    const auto members = "/api/v2/libraries/" + id + "/members";
    const auto second = user("Second");
    const auto second_id = account_id("Second");
    const auto root_id = account_id("root");

    const struct {
        std::string target;
        std::string body;
        int status;
        std::string_view starts;
    } refused[] = {
        {members + "/" + second_id, R"({"role":"owner"})", 422, validation},
        {members + "/" + second_id, R"({"role":"Owner"})", 422,
         "Failed to deserialize the JSON body into the target type: role: unknown variant "
         "`Owner`"},
        {members + "/" + util::Uuid::v4().to_string(), R"({"role":"listener"})", 422, validation},
        {"/api/v2/libraries/" + util::Uuid::v4().to_string() + "/members/" + second_id,
         R"({"role":"listener"})", 422, validation},
    };
    for (const auto& c : refused) {
        const auto answer = call("PUT", c.target, c.body, admin());
        EXPECT_EQ(answer.status, c.status) << c.body;
        EXPECT_TRUE(answer.body.starts_with(c.starts)) << answer.body;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM library_member"), 1);
    // Only administrators set memberships.
    EXPECT_EQ(call("PUT", members + "/" + second_id, R"({"role":"listener"})", second).status, 403);
    EXPECT_EQ(call("GET", members, {}, second).status, 404);

    ASSERT_EQ(call("PUT", members + "/" + second_id, R"({"role":"listener"})", admin()).status,
              204);
    sql("UPDATE library_member SET created_at = 7 WHERE user_id = '" + second_id + "'");
    ASSERT_EQ(call("PUT", members + "/" + second_id, R"(["manager"])", admin()).status, 204);
    const auto listed = call("GET", members, {}, second);
    ASSERT_EQ(listed.status, 200);
    const auto root_created =
        sql_text("SELECT created_at FROM library_member WHERE user_id = '" + root_id + "'");
    EXPECT_EQ(listed.body, R"([{"user_id":")" + root_id +
                               R"(","username":"root","role":"owner","created_at":)" +
                               root_created + R"(},{"user_id":")" + second_id +
                               R"(","username":"Second","role":"manager","created_at":7}])");
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_event WHERE kind = 'library.member_set'"), 2);

    // The owner's row stays; a member's goes once.
    EXPECT_EQ(call("DELETE", members + "/" + root_id, {}, admin()).status, 404);
    EXPECT_EQ(call("DELETE", members + "/" + second_id, {}, admin()).status, 204);
    EXPECT_EQ(call("DELETE", members + "/" + second_id, {}, admin()).status, 404);
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_event WHERE kind = 'library.member_removed'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM library_member"), 1);
}

TEST_F(LibraryAdminRoutes, DeletionNeedsTheExactNameAndLeavesTheFilesAlone) {
    const auto id = library("Music", music);
    const auto kept = library("Other", other);
    test::write_file(music / "song.flac", "bytes");
    const auto track = missing_track(id, "song.flac", 1);
    const auto other_track = missing_track(kept, "x.flac", 1);
    sql("INSERT INTO user_star (user_id, entity_type, entity_id, starred_at) SELECT id, 'track', "
        "'" +
        track + "', 1 FROM account");
    const auto target = "/api/v2/libraries/" + id;
    const auto owner = user("owner", id, "owner");

    const struct {
        std::string body;
        Headers who;
        int status;
    } refused[] = {
        {R"({"confirm":"music"})", admin(), 422},
        {R"({"confirm":"Music "})", admin(), 422},
        {R"({"confirm":"Music"})", owner, 403},
        {R"({})", admin(), 422},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(call("DELETE", target, c.body, c.who).status, c.status) << c.body;
    }
    {
        auto hold = state.scanner->try_library_lock(util::Uuid::parse_any(id).value());
        EXPECT_EQ(call("DELETE", target, R"({"confirm":"Music"})", admin()).status, 409);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM library"), 2);

    const auto deleted = call("DELETE", target, R"(["Music"])", admin());
    ASSERT_EQ(deleted.status, 200) << deleted.body;
    EXPECT_EQ(deleted.body, R"({"tracks":1,"albums":0,"artists":0})");
    EXPECT_EQ(count("SELECT COUNT(*) FROM track WHERE library_id = '" + id + "'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM track WHERE id = '" + other_track + "'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM library_member WHERE library_id = '" + id + "'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM user_star"), 0);
    EXPECT_EQ(sql_text("SELECT details_json FROM audit_event WHERE kind = 'library.deleted'"),
              R"({"albums":0,"artists":0,"name":"Music","tracks":1})");
    EXPECT_TRUE(std::filesystem::exists(music / "song.flac"));
    EXPECT_EQ(call("DELETE", target, R"({"confirm":"Music"})", admin()).status, 404);
}

TEST_F(LibraryAdminRoutes, DeletionClearsStagingFilesAndCanvasesNoOtherLibraryUses) {
    const auto id = library("Music", music);
    const auto kept = library("Other", other);
    const auto canvas_dir = dir / "canvas";
    state.services->canvas_dir = canvas_dir;
    const std::string own(64, 'a');
    const std::string shared(64, 'b');
    for (const auto& hash : {own, shared}) {
        sql("INSERT INTO canvas (hash, format, byte_size, created_at) VALUES ('" + hash +
            "', 'mp4', 5, 1)");
        test::write_file(canvas_dir / (hash + ".mp4"), "loop!");
    }
    const auto place = [&](const std::string& library_id, const std::string& track,
                           const std::string& hash) {
        sql("INSERT INTO track_canvas (track_id, library_id, canvas_hash, created_at) VALUES ('" +
            track + "', '" + library_id + "', '" + hash + "', 1)");
    };
    place(id, missing_track(id, "a.flac", 1), own);
    place(id, missing_track(id, "b.flac", 1), shared);
    place(kept, missing_track(kept, "c.flac", 1), shared);

    // An unfinished upload's staging file goes; other files under the upload folder stay, and
    // a session id that is no id names no file at all.
    const auto managed = music / ".tarnwick-managed";
    const std::string session = util::Uuid::v4().to_string();
    test::write_file(managed / (session + ".part"), "half");
    test::write_file(managed / "uploaded.flac", "whole");
    test::write_file(dir / "outside.part", "not ours");
    for (const auto& session_id : {session, std::string("../../outside")}) {
        sql("INSERT INTO upload_session (id, library_id, user_id, declared_hash, declared_size, "
            "extension, created_at, expires_at) SELECT '" +
            session_id + "', '" + id + "', id, printf('%064d', random()), 4, 'flac', 1, " +
            "9999999999999 FROM account WHERE username = 'root'");
    }

    const auto deleted =
        call("DELETE", "/api/v2/libraries/" + id, R"({"confirm":"Music"})", admin());
    ASSERT_EQ(deleted.status, 200) << deleted.body;
    EXPECT_EQ(deleted.body, R"({"tracks":2,"albums":0,"artists":0})");
    EXPECT_FALSE(std::filesystem::exists(managed / (session + ".part")));
    EXPECT_TRUE(std::filesystem::exists(managed / "uploaded.flac"));
    EXPECT_TRUE(std::filesystem::exists(dir / "outside.part"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM upload_session"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM canvas WHERE hash = '" + own + "'"), 0);
    EXPECT_FALSE(std::filesystem::exists(canvas_dir / (own + ".mp4")));
    EXPECT_EQ(count("SELECT COUNT(*) FROM canvas WHERE hash = '" + shared + "'"), 1);
    EXPECT_TRUE(std::filesystem::exists(canvas_dir / (shared + ".mp4")));
}

} // namespace
} // namespace tarnwick
