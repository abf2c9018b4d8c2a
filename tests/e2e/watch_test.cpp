// The running server follows the disk: changes under a library root become "watch" scans of
// the changed folders (or the whole library) once the library has been quiet for the delay.

#include "server_support.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace tarnwick::e2e {
namespace {

namespace fs = std::filesystem;

class WatchE2e : public ::testing::Test {
protected:
    std::string sql(const std::string& statement) {
        return run_shell("sqlite3 -cmd '.timeout 10000' '" + (data_ / "tarnwick.db").string() +
                         "' \"" + statement + "\"");
    }

    // Waits until the query answers `expected`, asking every 20 ms for up to a minute.
    bool eventually(const std::string& query, const std::string& expected) {
        for (int i = 0; i < 3000; ++i) {
            if (sql(query) == expected) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // A tagged FLAC made beside the library and moved in whole, as a finished copy lands.
    void flac(const std::string& relative, const std::string& title) {
        fs::create_directories((music_ / relative).parent_path());
        const auto made = work_.path() / "made.flac";
        ASSERT_EQ(run_shell("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=8000 "
                            "-t 0.2 -metadata title='" +
                            title + "' -metadata artist=Artist -metadata album=Album '" +
                            made.string() + "' && echo ok"),
                  "ok\n");
        fs::rename(made, music_ / relative);
    }

    // The data folder is made by a first start; the library goes in with sqlite3.
    void add_library() {
        {
            prepare_data_folder(data_);
            ServerProcess server(work_.path(), {}, base_env(data_));
            const auto address = server.wait_ready();
            ASSERT_TRUE(address) << server.err();
            ASSERT_TRUE(answering(*address));
            server.signal(SIGTERM);
            ASSERT_EQ(server.wait_exit(), 0);
        }
        sql("INSERT INTO account (id, username, password_hash, role, created_at, updated_at) "
            "VALUES ('00000000-0000-4000-8000-000000000001', 'ann', 'x', 'admin', 0, 0); "
            "INSERT INTO library (id, owner_user_id, name, root_path, visibility, created_at, "
            "updated_at) VALUES ('11111111-1111-4111-8111-111111111111', "
            "'00000000-0000-4000-8000-000000000001', 'music', '" +
            music_.string() + "', 'private', 0, 0);");
    }

    ScratchDir work_;
    fs::path data_ = work_.path() / "data";
    fs::path music_ = work_.path() / "music";
};

TEST_F(WatchE2e, ChangesBecomeScopedOrWholeLibraryWatchScans) {
    flac("Artist/Album/01.flac", "One");
    flac("Artist/Album/02.flac", "Two");
    add_library();
    auto env = base_env(data_);
    env["TARNWICK_WATCH_DELAY_SECS"] = "1";
    ServerProcess server(work_.path(), {}, env);
    const auto address = server.wait_ready();
    ASSERT_TRUE(address) << server.err();
    ASSERT_TRUE(answering(*address));
    ASSERT_TRUE(eventually("SELECT COUNT(*) FROM scan_job WHERE status = 'completed'", "1\n"));

    const std::string last_watch =
        "SELECT requested_by IS NULL, IFNULL(scope_json, 'NULL'), status FROM scan_job WHERE "
        "trigger = 'watch' ORDER BY created_at DESC LIMIT 1";
    // A new file in a folder: a scan of that folder alone, and its track.
    flac("Artist/Album/03.flac", "Three");
    EXPECT_TRUE(eventually(last_watch, "1|[\"Artist/Album\"]|completed\n"))
        << sql("SELECT * FROM scan_job");
    EXPECT_EQ(sql("SELECT COUNT(*) FROM scan_job WHERE trigger = 'watch'"), "1\n");
    EXPECT_TRUE(eventually("SELECT is_available FROM track WHERE relative_path = "
                           "'Artist/Album/03.flac'",
                           "1\n"));

    // A folder renamed: its parent is scanned and the tracks keep their ids.
    const std::string ids = "SELECT id FROM track ORDER BY title";
    const auto before = sql(ids);
    fs::rename(music_ / "Artist/Album", music_ / "Artist/Album2");
    EXPECT_TRUE(eventually("SELECT scope_json, moved, status FROM scan_job WHERE trigger = "
                           "'watch' ORDER BY created_at DESC LIMIT 1",
                           "[\"Artist\"]|3|completed\n"))
        << sql("SELECT * FROM scan_job");
    EXPECT_EQ(sql(ids), before);
    EXPECT_EQ(sql("SELECT COUNT(*) FROM track WHERE relative_path LIKE 'Artist/Album2/%' AND "
                  "is_available = 1"),
              "3\n");

    // A file in the root: the whole library.
    flac("loose.flac", "Loose");
    EXPECT_TRUE(eventually(last_watch, "1|NULL|completed\n")) << sql("SELECT * FROM scan_job");

    // SIGINT while a change is pending: a clean exit, the WAL folded in.
    flac("Artist/Album2/04.flac", "Four");
    server.signal(SIGINT);
    EXPECT_EQ(server.wait_exit(), 0) << server.err();
    EXPECT_FALSE(fs::exists(data_ / "tarnwick.db-wal"));
}

} // namespace
} // namespace tarnwick::e2e
