#include "server_support.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

namespace tarnwick::e2e {
namespace {

// One server per data folder: a second one refuses before it opens the database, naming the
// folder, and the first keeps serving.
TEST(DataDir, SecondServerOnTheSameFolderRefuses) {
    ScratchDir work;
    const auto data = work.path() / "data";
    ServerProcess first(work.path(), {}, base_env(data));
    const auto address = first.wait_ready();
    ASSERT_TRUE(address && answering(*address)) << first.err();

    const auto second = run_binary(work.path(), {"serve"}, base_env(data));
    EXPECT_NE(second.status, 0);
    EXPECT_NE(second.err.find("another Tarnwick Server"), std::string::npos) << second.err;
    EXPECT_NE(second.err.find(data.string()), std::string::npos) << second.err;
    EXPECT_EQ(second.out.find("ready"), std::string::npos) << second.out;

    // The first server still answers.
    const auto health = run_binary(work.path(), {"health"}, [&] {
        auto env = base_env(data);
        env["TARNWICK_BIND"] = *address;
        return env;
    }());
    EXPECT_EQ(health.status, 0) << health.err;

    first.signal(SIGINT);
    EXPECT_EQ(first.wait_exit(), 0) << first.err();
}

// The database holds password hashes and token digests: it and its WAL files are the owner's
// alone, and a clean stop closes every connection (the background tasks included), so the WAL
// is folded back in and removed.
TEST(DataDir, DatabaseIsPrivateAndAStopLeavesNoWal) {
    ScratchDir work;
    const auto data = work.path() / "data";
    ServerProcess server(work.path(), {}, base_env(data));
    const auto address = server.wait_ready();
    ASSERT_TRUE(address && answering(*address)) << server.err();
    EXPECT_EQ(mode_of(data / "tarnwick.db"), 0600u);
    EXPECT_EQ(mode_of(data / "tarnwick.db-wal"), 0600u);
    EXPECT_EQ(mode_of(data / "tarnwick.db-shm"), 0600u);

    server.signal(SIGINT);
    EXPECT_EQ(server.wait_exit(), 0) << server.err();
    EXPECT_FALSE(std::filesystem::exists(data / "tarnwick.db-wal"));
    EXPECT_FALSE(std::filesystem::exists(data / "tarnwick.db-shm"));
    EXPECT_EQ(mode_of(data / "tarnwick.db"), 0600u);

    // The lock went with the process: the next server starts.
    ServerProcess again(work.path(), {}, base_env(data));
    const auto again_address = again.wait_ready();
    ASSERT_TRUE(again_address && answering(*again_address)) << again.err();
    again.signal(SIGINT);
    EXPECT_EQ(again.wait_exit(), 0) << again.err();
}

} // namespace
} // namespace tarnwick::e2e
