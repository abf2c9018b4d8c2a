// A library written straight into the database is scanned by every start of the server.

#include "server_support.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace tarnwick::e2e {
namespace {

// Waits until the query answers `expected`, asking every 20 ms for up to a minute.
bool eventually(const std::filesystem::path& data, const std::string& query,
                const std::string& expected) {
    for (int i = 0; i < 3000; ++i) {
        if (sql(data, query) == expected) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void start_and_stop(const std::filesystem::path& work, const std::filesystem::path& data,
                    const std::string& until_query = "", const std::string& until = "") {
    ServerProcess server(work, {}, base_env(data));
    const auto address = server.wait_ready();
    ASSERT_TRUE(address) << server.out() << server.err();
    // Signals are the server's own once it answers /ready.
    bool ready = false;
    for (int i = 0; i < 600 && !ready; ++i) {
        ready =
            run_shell("curl -s http://" + *address + "/ready").find("ready") != std::string::npos;
        if (!ready) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ASSERT_TRUE(ready);
    if (!until_query.empty()) {
        EXPECT_TRUE(eventually(data, until_query, until))
            << sql(data, "SELECT * FROM scan_job") << server.out();
    }
    server.signal(SIGTERM);
    EXPECT_EQ(server.wait_exit(), 0) << server.err();
}

// An account and its library, written straight into the database as an administrator might.
void add_library(const std::filesystem::path& data, const std::filesystem::path& music) {
    sql(data, "INSERT INTO account (id, username, password_hash, role, created_at, updated_at) "
              "VALUES ('00000000-0000-4000-8000-000000000001', 'ann', 'x', 'admin', 0, 0); "
              "INSERT INTO library (id, owner_user_id, name, root_path, visibility, created_at, "
              "updated_at) VALUES ('11111111-1111-4111-8111-111111111111', "
              "'00000000-0000-4000-8000-000000000001', 'music', '" +
                  music.string() +
                  "', 'private', 0, 0); INSERT INTO library_member (library_id, user_id, role, "
                  "created_at) VALUES ('11111111-1111-4111-8111-111111111111', "
                  "'00000000-0000-4000-8000-000000000001', 'owner', 0);");
}

TEST(ScanAtStart, ALibraryInsertedWithSqlite3IsScannedAtEveryStart) {
    ScratchDir work;
    const auto data = work.path() / "data";
    prepare_data_folder(data);
    const auto music = work.path() / "music";
    std::filesystem::create_directories(music / "a");
    for (const char* name : {"a/one.wav", "two.wav"}) {
        ASSERT_EQ(run_shell("ffmpeg -v error -f lavfi -i sine=frequency=440:sample_rate=8000 "
                            "-t 0.2 '" +
                            (music / name).string() + "' && echo ok"),
                  "ok\n");
    }
    start_and_stop(work.path(), data);
    add_library(data, music);

    const std::string done = "SELECT COUNT(*) FROM scan_job WHERE status = 'completed'";
    start_and_stop(work.path(), data, done, "1\n");
    EXPECT_EQ(sql(data, "SELECT trigger, total_files, added, skipped, errors FROM scan_job"),
              "boot|2|2|0|0\n");
    EXPECT_EQ(sql(data, "SELECT relative_path, sidecar_signature FROM track ORDER BY 1"),
              "a/one.wav|lrc:-|txt:-\ntwo.wav|lrc:-|txt:-\n");

    start_and_stop(work.path(), data, done, "2\n");
    EXPECT_EQ(sql(data, "SELECT trigger, total_files, added, skipped FROM scan_job ORDER BY "
                        "created_at"),
              "boot|2|2|0\nboot|2|0|2\n");
}

TEST(ScanAtStart, ARescanOfAFileWithAnEmbeddedCoverKeepsTheServerUp) {
    ScratchDir work;
    const auto data = work.path() / "data";
    prepare_data_folder(data);
    const auto music = work.path() / "music";
    const auto cover = work.path() / "cover.png";
    const auto song = music / "song.flac";
    std::filesystem::create_directories(music);
    ASSERT_EQ(run_shell("ffmpeg -v error -f lavfi -i color=c=red:s=32x32 -frames:v 1 '" +
                        cover.string() +
                        "' && ffmpeg -v error -f lavfi -i sine=frequency=440:sample_rate=8000 "
                        "-t 0.2 '" +
                        song.string() + "' && metaflac --import-picture-from='" + cover.string() +
                        "' '" + song.string() + "' && echo ok"),
              "ok\n");
    start_and_stop(work.path(), data);
    add_library(data, music);
    start_and_stop(work.path(), data, "SELECT COUNT(*) FROM scan_job WHERE status = 'completed'",
                   "1\n");
    ASSERT_EQ(sql(data, "SELECT COUNT(*) FROM track WHERE artwork_hash IS NOT NULL"), "1\n");

    // The next process extracts the file again and finds its thumbnails already made: that run
    // never starts the image library, and must not tear down what it never set up.
    ASSERT_EQ(run_shell("touch -d '+1 minute' '" + song.string() + "' && echo ok"), "ok\n");
    start_and_stop(work.path(), data, "SELECT COUNT(*) FROM scan_job WHERE status = 'completed'",
                   "2\n");
    EXPECT_EQ(sql(data, "SELECT trigger, updated, skipped FROM scan_job ORDER BY created_at"),
              "boot|0|0\nboot|1|0\n");
}

} // namespace
} // namespace tarnwick::e2e
