#include "media/transcode_cache.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <poll.h>
#include <stdexcept>
#include <thread>
#include <unistd.h>

#include "media/tools.hpp"
#include "media/transcode_names.hpp"
#include "temp_dir.hpp"

namespace tarnwick::media {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write(const fs::path& path, std::size_t size) {
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

void age(const fs::path& path, std::chrono::seconds by) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - by);
}

// A stand-in for FFmpeg: runs `body` with the working path (the last argument) as $out.
fs::path fake_ffmpeg(const fs::path& folder, const std::string& body) {
    const auto script = folder / "fake-ffmpeg";
    std::ofstream(script) << "#!/bin/sh\nfor out; do :; done\n" << body << "\n";
    fs::permissions(script, fs::perms::owner_all);
    return script;
}

class Cache : public ::testing::Test {
protected:
    void SetUp() override {
        dir = scratch.path / "transcode-cache";
        fs::create_directories(dir);
        tools.transcode_cache_dir = dir;
        tools.user_permits = std::make_shared<UserPermits>(2);
        tools.transcode_cache_max_bytes = 1 << 30;
    }

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(dir)) {
            out.push_back(entry.path().filename().string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    testing::TempDir scratch;
    fs::path dir;
    media::MediaTools tools{4};
};

TEST_F(Cache, PruningDeletesLeastRecentlyUsedEntriesDownToTheBound) {
    struct Case {
        std::uint64_t max_bytes;
        std::vector<std::string> left;
    };
    // old.mp3 (oldest by time), used.mp3 (old file, but just used), new.mp3: 100 bytes each,
    // beside a working file, a folder and a link that pruning never counts nor touches.
    const Case cases[] = {
        {300, {"a.mp3.part-1", "folder", "link", "new.mp3", "old.mp3", "used.mp3"}},
        {299, {"a.mp3.part-1", "folder", "link", "new.mp3", "used.mp3"}},
        {150, {"a.mp3.part-1", "folder", "link", "used.mp3"}},
        {0, {"a.mp3.part-1", "folder", "link"}},
    };
    for (const auto& c : cases) {
        fs::remove_all(dir);
        fs::create_directories(dir / "folder");
        for (const char* name : {"old.mp3", "used.mp3", "new.mp3"}) {
            write(dir / name, 100);
        }
        write(dir / "a.mp3.part-1", 1000);
        fs::create_symlink(dir / "new.mp3", dir / "link");
        age(dir / "old.mp3", 300s);
        age(dir / "used.mp3", 200s);
        age(dir / "new.mp3", 100s);
        record_use(tools, dir / "used.mp3");
        tools.transcode_cache_max_bytes = c.max_bytes;
        prune_cache(tools);
        EXPECT_EQ(names(), c.left) << c.max_bytes;
    }
}

TEST_F(Cache, BootRemovesWorkingFilesOnly) {
    write(dir / "K.mp3.part-0b5e", 10);
    write(dir / "K.mp3", 10);
    fs::create_directories(dir / "x.part-folder");
    EXPECT_EQ(remove_working_files(dir), 1u);
    EXPECT_EQ(names(), (std::vector<std::string>{"K.mp3", "x.part-folder"}));
}

TEST_F(Cache, AFillCommitsOnlyWhatFFmpegFinishedCleanly) {
    struct Case {
        std::string script;
        std::chrono::milliseconds deadline;
        bool committed;
    };
    const Case cases[] = {
        {"printf encoded > \"$out\"", 30s, true},
        {"printf half > \"$out\"; exit 1", 30s, false},
        {"printf half > \"$out\"; exec sleep 30", 300ms, false}, // past its deadline
    };
    for (const auto& c : cases) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        const auto final_path = dir / "K.mp3";
        Command command{fake_ffmpeg(scratch.path, c.script), {"-i", "in.flac"}};
        const auto started = std::chrono::steady_clock::now();
        const auto fd = fill_cache(tools, command, final_path, c.deadline, "in.flac");
        EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << c.script;
        EXPECT_EQ(fd.has_value(), c.committed) << c.script;
        if (fd) {
            char bytes[16] = {};
            EXPECT_EQ(::pread(*fd, bytes, sizeof bytes, 0), 7);
            EXPECT_EQ(std::string(bytes), "encoded");
            ::close(*fd);
            EXPECT_EQ(names(), std::vector<std::string>{"K.mp3"});
        } else {
            EXPECT_TRUE(names().empty()) << c.script;
        }
    }
}

TEST_F(Cache, BackgroundFillsNeedTwoFreeGlobalSlotsAndRunOncePerKey) {
    tools.ffmpeg_path = fake_ffmpeg(scratch.path, "sleep 0.3; printf encoded > \"$out\"");
    const auto final_path = dir / "K.mp3";
    auto held = tools.transcode_permits.try_acquire(3);
    ASSERT_TRUE(held);
    spawn_cache_fill(tools, "in.flac", json::TranscodeFormat::Mp3, 192, std::nullopt, "K",
                     final_path, 30s);
    EXPECT_FALSE(tools.filling->held("K")); // one slot free: no fill, the key let go
    EXPECT_EQ(tools.transcode_permits.available(), 1u);
    held->pop_back();

    spawn_cache_fill(tools, "in.flac", json::TranscodeFormat::Mp3, 192, std::nullopt, "K",
                     final_path, 30s);
    EXPECT_TRUE(tools.filling->held("K"));
    EXPECT_EQ(tools.transcode_permits.available(), 1u); // it holds one of the two
    EXPECT_EQ(tools.active.load(), 1u);
    spawn_cache_fill(tools, "in.flac", json::TranscodeFormat::Mp3, 192, std::nullopt, "K",
                     final_path,
                     30s); // already under way
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (tools.filling->held("K") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(tools.filling->held("K"));
    EXPECT_EQ(tools.transcode_permits.available(), 2u);
    EXPECT_EQ(tools.active.load(), 0u);
    EXPECT_EQ(names(), std::vector<std::string>{"K.mp3"});
}

TEST_F(Cache, StoppingKillsRunningFillsAndDeletesTheirWorkingFiles) {
    tools.ffmpeg_path = fake_ffmpeg(scratch.path, "printf half > \"$out\"; exec sleep 60");
    spawn_cache_fill(tools, "in.flac", json::TranscodeFormat::Opus, 128, std::nullopt, "K",
                     dir / "K.opus", 120s);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (names().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(names().size(), 1u);
    const auto started = std::chrono::steady_clock::now();
    tools.tasks.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    EXPECT_TRUE(names().empty());
    EXPECT_EQ(tools.active.load(), 0u);
    EXPECT_FALSE(tools.tasks.run([] {}));
}

TEST_F(Cache, AwaitedFillsOfOneKeyRunFFmpegOnce) {
    // Each run appends a line to a counter file, so the runs can be counted.
    const auto runs = scratch.path / "runs";
    tools.ffmpeg_path = fake_ffmpeg(scratch.path, "echo run >> '" + runs.string() +
                                                      "'; sleep 0.3; printf encoded > \"$out\"");
    const auto account = util::Uuid::parse_any("33333333-3333-4333-8333-333333333333").value();
    std::optional<int> results[2];
    std::thread other([&] {
        results[1] = fill_and_wait(tools, account, "in.flac", json::TranscodeFormat::Aac, 192,
                                   std::nullopt, 1000, "OK", dir / "OK.aac", 30s);
    });
    results[0] = fill_and_wait(tools, account, "in.flac", json::TranscodeFormat::Aac, 192,
                               std::nullopt, 1000, "OK", dir / "OK.aac", 30s);
    other.join();
    for (const auto& fd : results) {
        ASSERT_TRUE(fd);
        ::close(*fd);
    }
    std::ifstream counted(runs);
    std::string line;
    int count = 0;
    while (std::getline(counted, line)) {
        ++count;
    }
    EXPECT_EQ(count, 1);
    EXPECT_FALSE(tools.key_locks->held("OK"));
    EXPECT_EQ(tools.transcode_permits.available(), 4u);
}

TEST(KeyLocks, OneHolderPerKeyAndWaitersGoInWhenItLetsGo) {
    auto locks = KeyLocks::create();
    auto first = locks->try_acquire("k");
    ASSERT_TRUE(first);
    EXPECT_FALSE(locks->try_acquire("k"));
    EXPECT_TRUE(locks->try_acquire("other"));
    std::atomic<bool> entered{false};
    std::thread waiter([&] {
        auto second = locks->acquire("k");
        entered = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(entered);
    first.reset();
    waiter.join();
    EXPECT_TRUE(entered);
    EXPECT_FALSE(locks->held("k"));
}

} // namespace
} // namespace tarnwick::media

// Tasks destroyed from one of their own threads (a live transcode that dropped the last handle
// of its owner): the thread marks its slot finished and leaves without touching freed memory or
// a closed descriptor (the sanitizer builds check it); what a task lets escape is logged, not
// lost silently, and never ends the process.
TEST(TranscodeTasks, OwnerDestroyedFromItsOwnTaskLeavesThatThreadSafe) {
    using tarnwick::media::TranscodeTasks;
    for (int round = 0; round < 20; ++round) {
        auto tasks = std::make_shared<TranscodeTasks>();
        std::weak_ptr<TranscodeTasks> weak = tasks;
        std::atomic<bool> gone{false};
        auto* raw = tasks.get();
        ASSERT_TRUE(raw->run([&, held = std::move(tasks)]() mutable {
            held.reset();
            gone = weak.expired();
            throw std::runtime_error("escaped on purpose");
        }));
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!gone.load() && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(gone.load());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}
