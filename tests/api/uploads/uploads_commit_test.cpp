// The commit of an upload through the whole application: the fingerprint check, the move into
// the managed folder, the catalogue write with its events, and what each failure leaves behind.
#include "uploads_fixture.hpp"

#include "library/uploads/uploads_transfer.hpp"

#include <fstream>

namespace tarnwick {
namespace {

int fail_move_back(library::uploads::FileStep step) {
    return step == library::uploads::FileStep::MoveBack ? EIO : 0;
}
int fail_both(library::uploads::FileStep) {
    return EIO;
}

class UploadCommit : public UploadRoutes {
protected:
    void SetUp() override {
        UploadRoutes::SetUp();
        auto& settings = state.services->uploads;
        settings.chunk_bytes = 4096;
        settings.max_file_bytes = 1 << 20;
        settings.library_quota_bytes = 1 << 24;
        state.chunk_body_limit = 4096 + 4096;
        library_id = open_library();
        audio = flac();
        hash = core::extract::hash_bytes(audio);
    }
    void TearDown() override {
        library::uploads::set_file_step_fault(nullptr);
        UploadRoutes::TearDown();
    }

    std::int64_t sessions() { return count("SELECT COUNT(*) FROM upload_session"); }
    std::int64_t tracks_at(const std::string& relative) {
        return count("SELECT COUNT(*) FROM track WHERE relative_path = '" + relative + "'");
    }

    std::string library_id;
    std::string audio;
    std::string hash;
};

TEST_F(UploadCommit, AReceivedFileBecomesATrackAtOnce) {
    const auto signed_in = call("POST", "/api/v2/auth/login",
                                R"({"username":"root","password":"correct horse 1",)"
                                R"("device_name":"uploader"})");
    const auto device = member(signed_in.body, "device_id");
    const Headers who = {{"authorization", "Bearer " + member(signed_in.body, "access_token")},
                         {"x-tarnwick-device-id", device}};
    const auto session = open_session(library_id, audio);
    const auto early = commit(session, who);
    EXPECT_EQ(early.status, 422) << early.body;
    send_all(session, audio);

    const auto answer = commit(session, who);
    ASSERT_EQ(answer.status, 201) << answer.body;
    const auto relative = ".tarnwick-managed/" + hash + ".flac";
    const auto track = sql_text("SELECT id FROM track WHERE relative_path = '" + relative + "'");
    EXPECT_EQ(answer.body, R"({"track_id":")" + track + R"(","full_hash":")" + hash + "\"}");
    EXPECT_EQ(test::read_file(managed() / (hash + ".flac")), audio);
    EXPECT_EQ(managed_names(), std::vector<std::string>{hash + ".flac"});
    EXPECT_EQ(sql_text("SELECT full_hash FROM track WHERE id = '" + track + "'"), hash);
    EXPECT_EQ(count("SELECT COUNT(*) FROM library_event WHERE entity_id = '" + track +
                    "' AND origin_device_id = '" + device + "'"),
              1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_event"), 0);
    EXPECT_EQ(sessions(), 0);
    EXPECT_EQ(commit(session, who).status, 404);
    EXPECT_EQ(call("GET", "/api/v2/uploads/" + session, {}, who).status, 404);
    // The same bytes again land on the same track.
    const auto again = open_session(library_id, audio);
    EXPECT_TRUE(again.empty()); // present already
}

TEST_F(UploadCommit, EachFailureLeavesTheSessionAndTheFilesAsItSays) {
    const std::string relative = ".tarnwick-managed/" + hash + ".flac";
    const struct Case {
        const char* name;
        std::string sent;      // the bytes received (the session declares `audio`)
        std::string extension; // declared
        library::uploads::FileStepFault fault;
        bool failing_catalogue;
        int status;
        std::vector<std::string> left; // the managed folder afterwards
        std::int64_t sessions_left;
    } cases[] = {
        {"other bytes under the declared hash",
         std::string(audio.size(), 'x'),
         "flac",
         nullptr,
         false,
         422,
         {},
         0},
        {"not audio: moved back, then removed with the session",
         std::string(audio.size(), 't'),
         "mp3",
         nullptr,
         false,
         422,
         {},
         0},
        {"not audio, and it cannot go back: removed in place",
         std::string(audio.size(), 't'),
         "mp3",
         &fail_move_back,
         false,
         422,
         {},
         0},
        {"not audio, and it can neither go back nor away: stuck, the session kept",
         std::string(audio.size(), 't'),
         "mp3",
         &fail_both,
         false,
         503,
         {"stuck.mp3"},
         1},
        {"the catalogue write fails: the file stays placed, the session kept",
         audio,
         "flac",
         nullptr,
         true,
         503,
         {hash + ".flac"},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sql("DELETE FROM upload_session");
        std::filesystem::remove_all(managed());
        // A FLAC session declares the audio's hash whatever arrives; the others declare theirs.
        const std::string declared =
            c.extension == "flac" ? hash : core::extract::hash_bytes(c.sent);
        const auto body =
            batch({offer(declared, static_cast<std::int64_t>(c.sent.size()), c.extension)});
        const auto negotiated = negotiate(library_id, body, admin());
        const auto at = negotiated.body.find(R"("session_id":")");
        ASSERT_NE(at, std::string::npos) << negotiated.body;
        const auto session = negotiated.body.substr(at + 14, 36);
        send_all(session, c.sent);
        library::uploads::set_file_step_fault(c.fault);
        if (c.failing_catalogue) {
            sql("CREATE TRIGGER refuse_tracks BEFORE INSERT ON track BEGIN SELECT "
                "RAISE(ABORT, 'refused'); END");
        }
        test::LogCapture log;
        const auto answer = commit(session, admin());
        library::uploads::set_file_step_fault(nullptr);
        EXPECT_EQ(answer.status, c.status) << answer.body;
        std::vector<std::string> left = c.left;
        if (!left.empty() && left[0] == "stuck.mp3") {
            left[0] = declared + ".mp3";
        }
        EXPECT_EQ(managed_names(), left);
        EXPECT_EQ(sessions(), c.sessions_left);
        EXPECT_EQ(
            count("SELECT COUNT(*) FROM track WHERE relative_path LIKE '.tarnwick-managed/%'"), 0);
        if (c.extension == "mp3") {
            EXPECT_EQ(log.count("a received file is not one the catalogue can read"), 1u);
            EXPECT_EQ(log.count("a file the catalogue cannot read is stuck in the library"),
                      c.status == 503 ? 1u : 0u);
        }
        if (c.failing_catalogue) {
            // The retry finds the file under its committed name and goes on from there.
            sql("DROP TRIGGER refuse_tracks");
            const auto retried = commit(session, admin());
            EXPECT_EQ(retried.status, 201) << retried.body;
            EXPECT_EQ(tracks_at(relative), 1);
            EXPECT_EQ(sessions(), 0);
            EXPECT_EQ(test::read_file(managed() / (hash + ".flac")), audio);
            sql("DELETE FROM track WHERE relative_path = '" + relative + "'");
        } else if (c.sessions_left == 0) {
            EXPECT_EQ(commit(session, admin()).status, 404);
        }
    }
}

// The library's derived values (album participants, role counts, sort names) are not made by
// the commit: the library's next scan must make them, whatever else it finds to do.
TEST_F(UploadCommit, ACommittedFileIsOwedToTheLibrarysNextDerivation) {
    state.db->acquire()->exec("UPDATE library SET derivations_owed = 0");
    const auto session = open_session(library_id, audio);
    send_all(session, audio);
    ASSERT_EQ(commit(session, admin()).status, 201);
    EXPECT_GT(count("SELECT derivations_owed FROM library WHERE id = '" + library_id + "'"), 0);
}

TEST_F(UploadCommit, AFileAlreadyUnderTheCommittedNameIsReplaced) {
    const auto session = open_session(library_id, audio);
    send_all(session, audio);
    {
        std::ofstream out(managed() / (hash + ".flac"), std::ios::binary);
        out << "an older file";
    }
    const auto answer = commit(session, admin());
    ASSERT_EQ(answer.status, 201) << answer.body;
    EXPECT_EQ(test::read_file(managed() / (hash + ".flac")), audio);
    EXPECT_EQ(managed_names(), std::vector<std::string>{hash + ".flac"});
}

TEST_F(UploadCommit, TwoAccountsCommittingTheSameBytesShareOneTrack) {
    const auto manager = user("manager", library_id, "manager");
    const auto first = open_session(library_id, audio);
    const auto negotiated = negotiate(
        library_id, batch({offer(hash, static_cast<std::int64_t>(audio.size()))}), manager);
    const auto at = negotiated.body.find(R"("session_id":")");
    ASSERT_NE(at, std::string::npos) << negotiated.body;
    const auto second = negotiated.body.substr(at + 14, 36);
    send_all(first, audio);
    for (std::size_t i = 0; i * 4096 < audio.size(); ++i) {
        ASSERT_EQ(
            put_chunk(second, std::to_string(i), audio.substr(i * 4096, 4096), manager).status,
            200);
    }
    const auto one = commit(first, admin());
    const auto two = commit(second, manager);
    ASSERT_EQ(one.status, 201) << one.body;
    ASSERT_EQ(two.status, 201) << two.body;
    EXPECT_EQ(one.body, two.body);
    EXPECT_EQ(count("SELECT COUNT(*) FROM track"), 1);
}

TEST_F(UploadCommit, ABadDeviceHeaderIsRefusedBeforeTheSession) {
    const auto session = open_session(library_id, audio);
    send_all(session, audio);
    Headers who = admin();
    who.emplace_back("x-tarnwick-device-id", util::Uuid::v4().to_string());
    EXPECT_EQ(commit(session, who).status, 422);
    EXPECT_EQ(sessions(), 1);
    EXPECT_EQ(commit("nope", {}).status, 400);
    EXPECT_EQ(commit(session, {}).status, 401);
}

} // namespace
} // namespace tarnwick
