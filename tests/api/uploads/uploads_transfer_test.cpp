// Chunk transfer and a session's state through the whole application, and the safety of the
// managed folder.
#include "uploads_fixture.hpp"

#include "full_disk.hpp"
#include "library/uploads/uploads_sweep.hpp"
#include "util/log_capture.hpp"

#include <fstream>
#include <functional>

namespace tarnwick {
namespace {

class UploadTransfer : public UploadRoutes {
protected:
    void SetUp() override {
        UploadRoutes::SetUp();
        library_id = open_library();
        for (int i = 0; i < 250; ++i) {
            bytes.push_back(static_cast<char>('a' + i % 26));
        }
        session = open_session(library_id, bytes);
        ASSERT_FALSE(session.empty());
    }

    std::filesystem::path staging() const { return managed() / (session + ".part"); }

    std::string state_text() {
        return sql_text("SELECT next_chunk || '/' || received_bytes FROM upload_session WHERE id "
                        "= '" +
                        session + "'");
    }

    std::string library_id;
    std::string bytes;
    std::string session;
};

TEST_F(UploadTransfer, ChunksAreTakenInOrderAtTheLengthTheServerDictates) {
    const struct Step {
        const char* index;
        std::size_t offset;
        std::size_t length;
        int status;
        const char* stored; // next_chunk/received_bytes afterwards
    } steps[] = {
        {"1", 0, 100, 409, "0/0"},     {"-1", 0, 100, 422, "0/0"},    {"0", 0, 99, 422, "0/0"},
        {"0", 0, 101, 422, "0/0"},     {"0", 0, 100, 200, "1/100"},   {"0", 0, 0, 200, "1/100"},
        {"+0", 0, 5, 200, "1/100"},    {"2", 100, 100, 409, "1/100"}, {"1", 100, 100, 200, "2/200"},
        {"2", 200, 100, 422, "2/200"}, {"2", 200, 49, 422, "2/200"},  {"2", 200, 50, 200, "3/250"},
        {"3", 0, 0, 422, "3/250"},     {"3", 0, 50, 422, "3/250"},    {"1", 0, 7, 200, "3/250"},
    };
    const auto expires =
        sql_text("SELECT expires_at FROM upload_session WHERE id = '" + session + "'");
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string("chunk ") + step.index + " of " + std::to_string(step.length));
        std::string body = bytes.substr(step.offset, step.length);
        body.resize(step.length, 'x');
        const auto answer = put_chunk(session, step.index, body, admin());
        EXPECT_EQ(answer.status, step.status) << answer.body;
        EXPECT_EQ(state_text(), step.stored);
        if (step.status == 200) {
            const std::string stored = step.stored;
            const auto slash = stored.find('/');
            EXPECT_EQ(answer.body, R"({"session_id":")" + session + R"(","next_chunk":)" +
                                       stored.substr(0, slash) + R"(,"received_bytes":)" +
                                       stored.substr(slash + 1) +
                                       R"(,"chunk_bytes":100,"expires_at":)" + expires + "}");
        }
        // What the file holds is always the accepted chunks: refusals write nothing.
        const auto received = std::stoul(std::string(step.stored).substr(2));
        EXPECT_EQ(test::read_file(staging()).substr(0, received), bytes.substr(0, received));
        if (received > 0) {
            EXPECT_EQ(std::filesystem::file_size(staging()), received);
        }
    }
    const auto read = call("GET", "/api/v2/uploads/" + session, {}, admin());
    EXPECT_EQ(read.status, 200);
    EXPECT_NE(read.body.find(R"("next_chunk":3,"received_bytes":250)"), std::string::npos);
}

TEST_F(UploadTransfer, AChunkWrittenButNotCountedIsAcceptedOnceAndNeverTruncates) {
    // A crash between the write and the row's update: the file holds chunk 0 and more.
    std::filesystem::create_directories(managed());
    {
        std::ofstream out(staging(), std::ios::binary);
        out << bytes.substr(0, 100) << std::string(150, 'z');
    }
    ASSERT_EQ(put_chunk(session, "0", bytes.substr(0, 100), admin()).status, 200);
    EXPECT_EQ(state_text(), "1/100");
    ASSERT_EQ(put_chunk(session, "0", bytes.substr(0, 100), admin()).status, 200);
    EXPECT_EQ(state_text(), "1/100");
    EXPECT_EQ(test::read_file(staging()), bytes.substr(0, 100) + std::string(150, 'z'));
    ASSERT_EQ(put_chunk(session, "1", bytes.substr(100, 100), admin()).status, 200);
    EXPECT_EQ(test::read_file(staging()), bytes.substr(0, 200) + std::string(50, 'z'));
    ASSERT_EQ(put_chunk(session, "2", bytes.substr(200), admin()).status, 200);
    EXPECT_EQ(test::read_file(staging()), bytes);
}

TEST_F(UploadTransfer, AChunkTheDiskCannotHoldIsLoggedAndAnsweredAsAStorageFailure) {
    const auto who = admin();
    test::LogCapture logs;
    Response answer;
    {
        const test::FullDisk full(40); // the chunk's 100 bytes do not fit
        answer = put_chunk(session, "0", bytes.substr(0, 100), who);
    }
    EXPECT_EQ(answer.status, 503);
    EXPECT_EQ(answer.body, R"({"code":"service_unavailable","message":"The server could not )"
                           R"(write to its storage; try again later"})");
    EXPECT_EQ(state_text(), "0/0");
    const auto& lines = logs.all();
    const auto line = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("an upload chunk could not be written") != std::string::npos;
    });
    ASSERT_NE(line, lines.end());
    EXPECT_NE(line->find("WARN"), std::string::npos) << *line;
    EXPECT_NE(line->find(session), std::string::npos) << *line;
    EXPECT_NE(line->find("offset=0"), std::string::npos) << *line;
    EXPECT_NE(line->find("File too large"), std::string::npos) << *line;
    // Room again: the same chunk is taken whole.
    EXPECT_EQ(put_chunk(session, "0", bytes.substr(0, 100), who).status, 200);
    EXPECT_EQ(test::read_file(staging()).substr(0, 100), bytes.substr(0, 100));
}

TEST_F(UploadTransfer, TheRoutesRefuseBeforeTheyLookAndAnswerOnlyTheOwnerOfAnOpenSession) {
    const auto listener = user("listener", library_id, "listener");
    const auto chunk = "/api/v2/uploads/" + session + "/chunks/0";
    const auto reader_token = member(
        call("POST", "/api/v2/api-tokens", R"({"name":"r","scopes":["read"]})", admin()).body,
        "secret");
    const struct Case {
        const char* name;
        std::string method;
        std::string path;
        std::string body;
        Headers who;
        int status;
    } cases[] = {
        {"a session id that is no UUID", "GET", "/api/v2/uploads/nope", {}, {}, 400},
        {"an index with a fraction",
         "PUT",
         "/api/v2/uploads/" + session + "/chunks/3.0",
         "x",
         {},
         400},
        {"a sign alone", "PUT", "/api/v2/uploads/" + session + "/chunks/-", "x", {}, 400},
        {"an index past the 64-bit range",
         "PUT",
         "/api/v2/uploads/" + session + "/chunks/9223372036854775808",
         "x",
         {},
         400},
        {"a body over the chunk limit", "PUT", chunk, std::string(100 + 4096 + 1, 'x'), {}, 413},
        {"no credential on the state", "GET", "/api/v2/uploads/" + session, {}, {}, 401},
        {"the state asks for write access",
         "GET",
         "/api/v2/uploads/" + session,
         {},
         bearer(reader_token),
         403},
        {"a chunk within the limit but longer than expected", "PUT", chunk,
         std::string(100 + 4096, 'x'), admin(), 422},
        {"a listener's chunk", "PUT", chunk, bytes.substr(0, 100), listener, 404},
        {"a listener's state", "GET", "/api/v2/uploads/" + session, {}, listener, 404},
        {"an unknown session",
         "GET",
         "/api/v2/uploads/" + util::Uuid::v4().to_string(),
         {},
         admin(),
         404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = call(c.method, c.path, c.body, c.who, "text/plain");
        EXPECT_EQ(answer.status, c.status) << answer.body;
    }
    EXPECT_FALSE(std::filesystem::exists(managed()));

    // An upper-case session id finds the same session; the answer carries it in lower case.
    std::string upper = session;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    const auto read = call("GET", "/api/v2/uploads/" + upper, {}, admin());
    EXPECT_EQ(read.status, 200);
    EXPECT_NE(read.body.find(session), std::string::npos);

    // Closed since the negotiation: 409; expired too: 404; expired alone, exactly now or
    // before: 404.
    sql("UPDATE library SET accepts_uploads = 0");
    EXPECT_EQ(put_chunk(session, "0", bytes.substr(0, 100), admin()).status, 409);
    EXPECT_EQ(call("GET", "/api/v2/uploads/" + session, {}, admin()).status, 409);
    sql("UPDATE upload_session SET expires_at = 1");
    EXPECT_EQ(call("GET", "/api/v2/uploads/" + session, {}, admin()).status, 404);
    sql("UPDATE library SET accepts_uploads = 1");
    EXPECT_EQ(put_chunk(session, "0", bytes.substr(0, 100), admin()).status, 404);
    EXPECT_FALSE(std::filesystem::exists(managed()));
}

// What the server judges of a chunk from its head alone, before a byte of the body is read (and
// so before anything is written to the spool): the credential, the session's owner and state,
// the index and the announced length. Each refusal is the answer the handler would give.
TEST_F(UploadTransfer, AChunksHeadIsJudgedBeforeItsBody) {
    const auto listener = user("listener", library_id, "listener");
    const auto chunk = "/api/v2/uploads/" + session + "/chunks/";
    const struct Case {
        const char* name;
        std::string path;
        Headers who;
        const char* length; // the announced content-length; none: chunked
        int status;         // 0: admitted
        std::uint64_t limit = 0;
    } cases[] = {
        {"no credential", chunk + "0", {}, "100", 401},
        {"an unknown session", "/api/v2/uploads/" + util::Uuid::v4().to_string() + "/chunks/0",
         admin(), "100", 404},
        {"another account's session", chunk + "0", listener, "100", 404},
        {"an index past the next", chunk + "1", admin(), "100", 409},
        {"a negative index", chunk + "-1", admin(), "100", 422},
        {"shorter than the chunk", chunk + "0", admin(), "99", 422},
        {"longer than the chunk", chunk + "0", admin(), "101", 422},
        {"the chunk's length", chunk + "0", admin(), "100", 0, 100},
        {"chunked, held to the chunk's length", chunk + "0", admin(), nullptr, 0, 100},
    };
    if (!app) {
        build_app();
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = test::api_request("PUT", c.path, {});
        for (const auto& [name, value] : c.who) {
            request.headers.add(name, value);
        }
        if (c.length) {
            request.headers.set("content-length", c.length);
        } else {
            request.headers.set("transfer-encoding", "chunked");
        }
        const auto plan = app->plan(request);
        ASSERT_FALSE(plan.early) << plan.early->status;
        ASSERT_TRUE(plan.body_to_file && plan.admit);
        const auto refusal = app->admit(plan, request);
        EXPECT_EQ(refusal ? refusal->status : 0, c.status) << (refusal ? refusal->body : "");
        if (!refusal) {
            EXPECT_EQ(request.body_limit, c.limit);
        }
    }
    EXPECT_FALSE(std::filesystem::exists(managed()));
    EXPECT_EQ(state_text(), "0/0");
}

TEST_F(UploadTransfer, WritesStayInTheManagedFolderOfARootThatIsThere) {
    const auto outside = dir / "outside";
    std::filesystem::create_directories(outside);
    const auto moved = dir / "moved";
    const struct Case {
        const char* name;
        std::function<void()> plant;
        std::function<void()> undo;
    } cases[] = {
        {"a link in place of the managed folder",
         [&] { std::filesystem::create_directory_symlink(outside, managed()); },
         [&] { std::filesystem::remove(managed()); }},
        {"a file in place of the managed folder", [&] { std::ofstream(managed()) << "x"; },
         [&] { std::filesystem::remove(managed()); }},
        {"a link in place of the staging file",
         [&] {
             std::filesystem::create_directory(managed());
             std::filesystem::create_symlink(outside / "x", staging());
         },
         [&] { std::filesystem::remove_all(managed()); }},
        {"a root moved away", [&] { std::filesystem::rename(music, moved); },
         [&] { std::filesystem::rename(moved, music); }},
    };
    test::LogCapture log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.plant();
        const auto answer = put_chunk(session, "0", bytes.substr(0, 100), admin());
        EXPECT_EQ(answer.status, 503) << answer.body;
        EXPECT_TRUE(std::filesystem::is_empty(outside));
        c.undo();
    }
    EXPECT_FALSE(std::filesystem::exists(moved));
    EXPECT_EQ(log.count("cannot create the managed directory"), 3u);
    EXPECT_EQ(log.count("cannot open a staging file"), 1u);
    EXPECT_EQ(state_text(), "0/0");
    // With the folder sound again, the same chunk goes in.
    EXPECT_EQ(put_chunk(session, "0", bytes.substr(0, 100), admin()).status, 200);
}

TEST_F(UploadTransfer, AVanishedRootIsNeverMadeAgain) {
    std::filesystem::remove_all(music);
    EXPECT_EQ(put_chunk(session, "0", bytes.substr(0, 100), admin()).status, 503);
    EXPECT_FALSE(std::filesystem::exists(music));
}

} // namespace
} // namespace tarnwick
