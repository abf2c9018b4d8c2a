// The libraries and scans endpoints through the whole application, in-process, over a fresh
// database and a running scanner.
#include "api/library_fixture.hpp"

namespace tarnwick {
namespace {

TEST_F(LibraryRoutes, BodiesAreRefusedBeforeTheCredentialIsLookedAt) {
    const struct {
        std::string body;
        std::string content_type;
        int status;
        std::string_view starts;
    } cases[] = {
        {R"({"name":"a","path":"/x"})", "application/json", 422,
         "Failed to deserialize the JSON body into the target type: missing field `visibility` "
         "at line 1 column "},
        {R"({"name":"a","path":"/x","visibility":"Private"})", "application/json", 422,
         "Failed to deserialize the JSON body into the target type: visibility: unknown variant "
         "`Private`"},
        {R"({"name":"a","path":"/x","visibility":"private"})", "text/plain", 415, ""},
        {R"(["a","/x"])", "application/json", 422, ""},
        {R"(["a","/x","private","more"])", "application/json", 400, ""},
        {R"({"name":"a",)", "application/json", 400, "Failed to parse the request body as JSON"},
        {R"({"name":"a","path":"/x","visibility":"private"})", "application/json", 401, ""},
    };
    for (const auto& c : cases) {
        const auto answer = call("POST", "/api/v2/libraries", c.body, {}, c.content_type);
        EXPECT_EQ(answer.status, c.status) << c.body << " " << answer.body;
        EXPECT_TRUE(answer.body.starts_with(c.starts)) << answer.body;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM library"), 0);
}

TEST_F(LibraryRoutes, CreationChecksTheFolderAndTheName) {
    test::write_file(dir / "a-file", "x");
    std::filesystem::create_symlink(music, dir / "link-to-music");
    std::filesystem::create_directories(dir / "real" / "inside");
    std::filesystem::create_symlink(dir / "real", dir / "linked-parent");
    const std::string long_name(161, 'n');
    const struct {
        std::string name;
        std::filesystem::path path;
    } refused[] = {
        {"a", dir / "a-file"}, {"a", dir / "link-to-music"}, {"a", dir / "missing"}, {"a", ""},
        {long_name, music},    {" \\t\u3000 ", music},
    };
    for (const auto& c : refused) {
        const auto answer = create(create_body(c.name, c.path));
        EXPECT_EQ(answer.status, 422) << c.path;
        EXPECT_EQ(answer.body, R"({"code":"validation_error","message":"The request is invalid"})");
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM library"), 0);

    // 160 characters once trimmed (multi-byte ones count once), through a linked parent.
    const std::string name = std::string(159, 'x') + "\u00e9";
    const auto made = create(create_body("\u2003 " + name + " ", dir / "linked-parent" / "inside"));
    ASSERT_EQ(made.status, 201) << made.body;
    EXPECT_EQ(sql_text("SELECT name FROM library"), name);
    EXPECT_EQ(sql_text("SELECT root_path FROM library"),
              std::filesystem::canonical(dir / "real" / "inside").string());

    // The same canonical folder again, by another spelling: a conflict, nothing written.
    const auto again = create(create_body("b", dir / "real" / "inside" / ".." / "inside"));
    EXPECT_EQ(again.status, 409) << again.body;
    EXPECT_EQ(member(again.body, "code"), "conflict");
    EXPECT_EQ(count("SELECT COUNT(*) FROM library"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_event WHERE kind = 'library.created'"), 1);
}

TEST_F(LibraryRoutes, CreationWritesTheLibraryItsOwnerAndQueuesTheFirstScan) {
    const auto made = create(create_body("Tunes", music, "shared"));
    ASSERT_EQ(made.status, 201) << made.body;
    const std::string library = member(made.body, "library_id");
    const std::string scan = member(made.body, "scan_id");
    EXPECT_EQ(made.body, R"({"library_id":")" + library + R"(","scan_id":")" + scan + "\"}");
    const std::string admin_id = sql_text("SELECT id FROM account");
    EXPECT_EQ(sql_text("SELECT owner_user_id || visibility || watch || follow_links FROM library"),
              admin_id + "shared10");
    EXPECT_EQ(sql_text("SELECT user_id || role FROM library_member"), admin_id + "owner");
    EXPECT_EQ(sql_text("SELECT actor_user_id || subject_id || details_json FROM audit_event "
                       "WHERE kind = 'library.created'"),
              admin_id + library + "{}");
    EXPECT_EQ(sql_text("SELECT library_id || trigger || requested_by FROM scan_job WHERE id = '" +
                       scan + "'"),
              library + "library_added" + admin_id);
    EXPECT_GE(state.scanner->library_changes(), 1u);
    idle();
    EXPECT_EQ(sql_text("SELECT status FROM scan_job"), "completed");

    // Only an administrator creates; a member of libraries is refused whatever its role.
    const auto listener = user("lena", library, "listener");
    EXPECT_EQ(call("POST", "/api/v2/libraries", create_body("x", other), listener).status, 403);
    EXPECT_EQ(count("SELECT COUNT(*) FROM library"), 1);
}

TEST_F(LibraryRoutes, TheListShowsTheCallersLibrariesWithItsRole) {
    EXPECT_EQ(call("GET", "/api/v2/libraries", {}, admin()).body, "[]");
    std::filesystem::create_directories(dir / "third");
    const auto b = member(create(create_body("beta", music)).body, "library_id");
    const auto a = member(create(create_body("Alpha", other)).body, "library_id");
    const auto c = member(create(create_body("ALPHA", dir / "third")).body, "library_id");
    idle();
    const auto listed = call("GET", "/api/v2/libraries", {}, admin()).body;
    const auto first = std::min(a, c);
    const auto second = std::max(a, c);
    EXPECT_LT(listed.find(first), listed.find(second));
    EXPECT_LT(listed.find(second), listed.find(b));

    // The feed head: the newest event, or the trimming watermark when that is higher.
    sql("UPDATE library SET events_purged_through = 1000000 WHERE id = '" + b + "'");
    const auto listener = user("lena", b, "listener");
    const auto mine = call("GET", "/api/v2/libraries", {}, listener).body;
    const auto started =
        sql_text("SELECT last_scan_started_at FROM library WHERE id = '" + b + "'");
    const auto completed =
        sql_text("SELECT last_scan_completed_at FROM library WHERE id = '" + b + "'");
    EXPECT_EQ(mine, R"([{"id":")" + b +
                        R"(","name":"beta","visibility":"private","role":"listener",)"
                        R"("last_scan_started_at":)" +
                        started + R"(,"last_scan_completed_at":)" + completed +
                        R"(,"accepts_uploads":false,"accepts_canvas":false,)"
                        R"("follow_links":false,"events_cursor":1000000}])");
}

TEST_F(LibraryRoutes, OwnersAndManagersAskForScansAndMembersReadThem) {
    const auto created = create(create_body("Tunes", music));
    const auto library = member(created.body, "library_id");
    const auto first_scan = member(created.body, "scan_id");
    idle();
    const auto listener = user("lena", library, "listener");
    const auto manager = user("mona", library, "manager");
    const auto stranger = user("sam");
    const std::string scans = "/api/v2/libraries/" + library + "/scans";

    for (const auto& refused : {listener, stranger}) {
        const auto answer = call("POST", scans, {}, refused);
        EXPECT_EQ(answer.status, 404);
        EXPECT_EQ(member(answer.body, "code"), "not_found");
    }
    EXPECT_EQ(
        call("POST", "/api/v2/libraries/" + util::Uuid::v4().to_string() + "/scans", {}, admin())
            .status,
        404);
    EXPECT_EQ(count("SELECT COUNT(*) FROM scan_job"), 1);

    const auto one = call("POST", scans, {}, manager);
    const auto two = call("POST", scans, {}, admin());
    ASSERT_EQ(one.status, 202);
    ASSERT_EQ(two.status, 202);
    EXPECT_NE(member(one.body, "scan_id"), member(two.body, "scan_id"));
    EXPECT_EQ(one.body, R"({"scan_id":")" + member(one.body, "scan_id") + "\"}");
    idle();
    EXPECT_EQ(count("SELECT COUNT(*) FROM scan_job WHERE trigger = 'manual' AND status = "
                    "'completed'"),
              2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_event WHERE kind LIKE 'scan%'"), 0);

    const auto status = call("GET", "/api/v2/scans/" + first_scan, {}, listener);
    EXPECT_EQ(status.status, 200);
    EXPECT_EQ(status.body, R"({"id":")" + first_scan + R"(","library_id":")" + library +
                               R"(","status":"completed","total_files":0,"processed_files":0,)"
                               R"("added":0,"updated":0,"moved":0,"skipped":0,"unavailable":0,)"
                               R"("errors":0,"excluded":0,"skipped_links":0,"current_path":null,)"
                               R"("message":null})");
    for (const auto& path :
         {"/api/v2/scans/" + first_scan, "/api/v2/scans/" + first_scan + "/events"}) {
        EXPECT_EQ(call("GET", path, {}, stranger).status, 404) << path;
    }
    EXPECT_EQ(call("GET", "/api/v2/scans/" + util::Uuid::v4().to_string(), {}, admin()).status,
              404);
    EXPECT_EQ(call("GET", "/api/v2/scans/not-a-uuid", {}, admin()).status, 400);
}

// Reads what the driver would send next, as it would: everything the body holds now.
http::ChannelBody::Taken take(const Response& response) {
    return response.channel->take();
}

TEST_F(LibraryRoutes, AFinishedScanStreamsItsSnapshotAlone) {
    const auto created = create(create_body("Tunes", music));
    idle();
    const std::string events = "/api/v2/scans/" + member(created.body, "scan_id") + "/events";
    for (const std::string method : {"GET", "HEAD"}) {
        const auto answer = call(method, events, {}, admin());
        ASSERT_EQ(answer.status, 200);
        ASSERT_EQ(answer.kind, Response::Kind::Channel);
        EXPECT_EQ(answer.headers.get("content-type").value_or(""), "text/event-stream");
        EXPECT_EQ(answer.headers.get("cache-control").value_or(""), "no-cache");
        EXPECT_FALSE(answer.headers.contains("content-encoding"));
        const auto taken = take(answer);
        ASSERT_EQ(taken.pieces.size(), 1u);
        EXPECT_TRUE(taken.pieces[0].starts_with("event: snapshot\ndata: {\"id\":"));
        EXPECT_NE(taken.pieces[0].find("\"status\":\"completed\""), std::string::npos);
        EXPECT_TRUE(taken.pieces[0].ends_with("}\n\n"));
        EXPECT_TRUE(taken.closed);
        EXPECT_EQ(answer.channel->keep_alive_piece(), ":\n\n");
        EXPECT_EQ(answer.channel->interval(), std::chrono::milliseconds(15000));
    }
}

TEST_F(LibraryRoutes, ALiveScanStreamsProgressDroppingWhatASlowReaderMissed) {
    auto [library_id, scan_id, hold] = held_scan();
    const auto stream =
        call("GET", "/api/v2/scans/" + scan_id.to_string() + "/events", {}, admin());
    ASSERT_EQ(stream.kind, Response::Kind::Channel);
    int wakes = 0;
    stream.channel->attach([&wakes] { ++wakes; });

    auto taken = take(stream);
    wakes = 0;
    ASSERT_EQ(taken.pieces.size(), 1u);
    EXPECT_NE(taken.pieces[0].find("\"status\":\"queued\""), std::string::npos);
    EXPECT_FALSE(taken.closed);

    // 200 records while the reader does not read: it gets the newest 128, in order.
    storage::rows::ScanJobRecord record;
    record.id = scan_id;
    record.library_id = library_id;
    record.status = "running";
    for (int i = 0; i < 200; ++i) {
        record.processed_files = i;
        state.scanner->publish_progress(record);
    }
    EXPECT_EQ(wakes, 200);
    taken = take(stream);
    ASSERT_EQ(taken.pieces.size(), 128u);
    record.processed_files = 72;
    EXPECT_EQ(taken.pieces.front(), api::libraries::scan_event("progress", record));
    record.processed_files = 199;
    EXPECT_EQ(taken.pieces.back(), api::libraries::scan_event("progress", record));
    EXPECT_FALSE(taken.closed);

    // The scan runs once the lock is free; its last record is the completed one, then the end.
    hold.reset();
    idle();
    taken = take(stream);
    ASSERT_FALSE(taken.pieces.empty());
    EXPECT_TRUE(taken.pieces.back().starts_with("event: progress\n"));
    EXPECT_NE(taken.pieces.back().find("\"status\":\"completed\""), std::string::npos);
    EXPECT_TRUE(taken.closed);
    EXPECT_FALSE(state.scanner->subscribe_progress(scan_id).has_value());
}

// The stream subscribes before it reads its snapshot, so that a scan ending in between is never
// shown running with nothing after it; records from before the snapshot's read, which it already
// holds, are not sent after it, and a stream never steps back.
TEST_F(LibraryRoutes, AScanStreamSendsNothingItsSnapshotAlreadyHolds) {
    auto [library_id, scan_id, hold] = held_scan();
    sql("UPDATE scan_job SET status = 'running', processed_files = 10 WHERE id = '" +
        scan_id.to_string() + "'");
    const auto stream =
        call("GET", "/api/v2/scans/" + scan_id.to_string() + "/events", {}, admin());
    ASSERT_EQ(stream.kind, Response::Kind::Channel);
    auto taken = take(stream);
    ASSERT_EQ(taken.pieces.size(), 1u);
    EXPECT_NE(taken.pieces[0].find("\"status\":\"running\""), std::string::npos) << taken.pieces[0];
    EXPECT_NE(taken.pieces[0].find("\"processed_files\":10,"), std::string::npos)
        << taken.pieces[0];

    storage::rows::ScanJobRecord record;
    record.id = scan_id;
    record.library_id = library_id;
    record.status = "running";
    for (const std::int64_t processed : {5, 9, 10, 15}) {
        record.processed_files = processed;
        state.scanner->publish_progress(record);
    }
    taken = take(stream);
    std::vector<std::string> sent;
    for (const auto& piece : taken.pieces) {
        const auto at = piece.find("\"processed_files\":");
        sent.push_back(piece.substr(at + 18, piece.find(',', at) - at - 18));
    }
    EXPECT_EQ(sent, (std::vector<std::string>{"10", "15"}));
    EXPECT_FALSE(taken.closed);

    hold.reset();
    idle();
    taken = take(stream);
    ASSERT_FALSE(taken.pieces.empty());
    EXPECT_NE(taken.pieces.back().find("\"status\":\"completed\""), std::string::npos);
    EXPECT_TRUE(taken.closed);
}

TEST_F(LibraryRoutes, SetupMakesTheFirstLibraryFromTheMusicFolder) {
    test::LogCapture logs;
    state.music_dir = music;
    const auto body = set_up();
    const auto library = sql_text("SELECT id FROM library");
    const auto scan = sql_text("SELECT id FROM scan_job");
    EXPECT_EQ(body, R"({"user_id":")" + sql_text("SELECT id FROM account") +
                        R"(","library":{"library_id":")" + library + R"(","scan_id":")" + scan +
                        "\"}}");
    EXPECT_EQ(sql_text("SELECT name || visibility || root_path FROM library"),
              "Musicprivate" + std::filesystem::canonical(music).string());
    EXPECT_EQ(logs.count("the first library was created from TARNWICK_MUSIC_DIR"), 1u);
    // A library exists: the task makes none, and says nothing.
    EXPECT_EQ(api::auth::first_library(state, util::Uuid::v4()), std::nullopt);
    EXPECT_EQ(count("SELECT COUNT(*) FROM library"), 1);
}

TEST_F(LibraryRoutes, SetupWithoutAUsableMusicFolderAnswersNoLibrary) {
    const struct {
        std::optional<std::filesystem::path> folder;
        std::string_view log;
    } cases[] = {
        {std::nullopt, ""},
        {dir / "nonexistent",
         "TARNWICK_MUSIC_DIR names no directory this server can register; add a library from "
         "Administration"},
    };
    for (const auto& c : cases) {
        test::LogCapture logs;
        state.music_dir = c.folder;
        const auto admin = util::Uuid::v4();
        sql("INSERT INTO account (id, username, password_hash, role, created_at, updated_at) "
            "VALUES ('" +
            admin.to_string() + "', 'a" + admin.to_string().substr(0, 8) +
            "', 'x', 'admin', 0, 0)");
        EXPECT_EQ(api::auth::first_library(state, admin), std::nullopt);
        if (c.log.empty()) {
            EXPECT_TRUE(logs.all().empty());
        } else {
            EXPECT_EQ(logs.count(c.log), 1u);
        }
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM library"), 0);
}

TEST_F(LibraryRoutes, ASlowFirstLibraryIsAnsweredNullAndMadeAfterTheAnswer) {
    test::LogCapture logs;
    state.music_dir = music;
    state.request_timeout = std::chrono::milliseconds(400);
    // The task thread is busy until released: the wait (at most 200 ms) runs out first.
    state.request_tasks = std::make_shared<util::WorkerPool>(1, 4);
    std::promise<void> release;
    state.request_tasks->try_post([gate = release.get_future().share()] { gate.wait(); });
    const auto body = set_up();
    EXPECT_NE(body.find("\"library\":null"), std::string::npos) << body;
    EXPECT_EQ(logs.count("the music folder is slow to answer"), 1u);
    release.set_value();
    state.request_tasks->stop();
    EXPECT_EQ(count("SELECT COUNT(*) FROM library WHERE name = 'Music'"), 1);
}

} // namespace
} // namespace tarnwick
