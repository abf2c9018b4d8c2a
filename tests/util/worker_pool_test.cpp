#include "util/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

using tarnwick::util::WorkerPool;

TEST(WorkerPool, RefusesWorkBeyondItsQueueButNeverAContinuation) {
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    int running = 0;
    std::atomic<int> done{0};
    WorkerPool pool(1, 2);
    auto blocker = [&] {
        std::unique_lock lock(mutex);
        ++running;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
        ++done;
    };
    ASSERT_TRUE(pool.try_post(blocker));
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return running == 1; }));
    }
    EXPECT_TRUE(pool.try_post([&] { ++done; }));
    EXPECT_TRUE(pool.try_post([&] { ++done; }));
    EXPECT_TRUE(pool.full());
    EXPECT_FALSE(pool.try_post([&] { ++done; }));
    pool.post([&] { ++done; }); // admitted work goes on
    EXPECT_EQ(pool.queued(), 3u);
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    pool.stop(); // finishes what was queued
    EXPECT_EQ(done.load(), 4);
    EXPECT_FALSE(pool.try_post([] {}));
    pool.post([&] { ++done; }); // after the stop it runs on the caller's thread
    EXPECT_EQ(done.load(), 5);
}
