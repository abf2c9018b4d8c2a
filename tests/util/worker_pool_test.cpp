#include "util/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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

// Many threads post small bursts and each waits for its own burst to run before the next, so
// the workers keep falling asleep while others post, and a burst often lands on a pool whose
// threads are all asleep: a wake-up lost on either edge leaves a task queued with nobody awake
// to take it, and that poster's wait runs out. Only then does `stop` run, which would run a
// stranded task itself.
TEST(WorkerPool, EveryTaskPostedFromManyThreadsRunsWhileItsWorkersFallAsleep) {
    constexpr int posters = 8;
    constexpr int rounds = 300;
    WorkerPool pool(4, 64);
    std::atomic<int> stranded{0};
    std::atomic<int> refused{0};
    std::atomic<int> ran{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < posters; ++p) {
        threads.emplace_back([&, p] {
            std::mutex mutex;
            std::condition_variable changed;
            int mine = 0;
            auto task = [&] {
                ++ran;
                std::lock_guard lock(mutex);
                ++mine;
                changed.notify_all();
            };
            int posted = 0;
            for (int r = 0; r < rounds; ++r) {
                const int burst = 1 + (p + r) % 3;
                for (int i = 0; i < burst; ++i) {
                    // Half through the bounded door, half as continuations.
                    if ((p + r + i) % 2 == 0) {
                        if (!pool.try_post(task)) {
                            ++refused;
                            continue;
                        }
                    } else {
                        pool.post(task);
                    }
                    ++posted;
                }
                std::unique_lock lock(mutex);
                if (!changed.wait_for(lock, std::chrono::seconds(10),
                                      [&] { return mine == posted; })) {
                    ++stranded;
                    return;
                }
                lock.unlock();
                if (r % 4 == 0) {
                    std::this_thread::sleep_for(std::chrono::microseconds(20 * (p + 1)));
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(stranded.load(), 0) << pool.queued() << " tasks still queued";
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(ran.load(), posters * rounds * 2);
    pool.stop();
}

// A stop ends threads in every state: asleep with nothing to do, and busy with a task that
// posts more work; the queued work still runs, and nothing runs twice.
TEST(WorkerPool, StopEndsSleepingAndBusyThreadsAndRunsWhatWasQueued) {
    for (const std::size_t threads : {std::size_t{1}, std::size_t{3}, std::size_t{16}}) {
        SCOPED_TRACE(threads);
        std::atomic<int> ran{0};
        std::atomic<bool> release{false};
        std::atomic<int> started{0};
        {
            WorkerPool pool(threads, 64);
            // Every thread asleep first.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ASSERT_TRUE(pool.try_post([&] {
                ++started;
                while (!release.load()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                pool.post([&] { ++ran; }); // a continuation posted while the pool stops
                ++ran;
            }));
            while (started.load() == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            for (int i = 0; i < 10; ++i) {
                pool.post([&] { ++ran; });
            }
            std::thread stopper([&] { pool.stop(); });
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            release = true;
            stopper.join();
            EXPECT_EQ(ran.load(), 12);
            EXPECT_FALSE(pool.try_post([&] { ++ran; }));
        }
        EXPECT_EQ(ran.load(), 12);
    }
}

// A pool destroyed from one of its own tasks (the task held the last handle of its owner):
// the other threads are joined, the running one ends by itself once its task returns, and
// nothing it touches afterwards is freed under it (the sanitizer builds check the last part).
TEST(WorkerPool, APoolDestroyedFromItsOwnTaskLeavesThatThreadSafe) {
    for (int round = 0; round < 20; ++round) {
        std::atomic<bool> destroyed{false};
        auto pool = std::make_shared<WorkerPool>(3, 8);
        std::weak_ptr<WorkerPool> weak = pool;
        std::mutex mutex;
        std::condition_variable done;
        auto* raw = pool.get();
        ASSERT_TRUE(raw->try_post([&, held = std::move(pool)]() mutable {
            held.reset(); // the last handle: the pool stops and goes from this thread
            std::lock_guard lock(mutex);
            destroyed = weak.expired();
            done.notify_all();
        }));
        std::unique_lock lock(mutex);
        ASSERT_TRUE(
            done.wait_for(lock, std::chrono::seconds(10), [&] { return destroyed.load(); }));
    }
    // The detached threads leave their loops at once; give them the moment to do so before the
    // process (and the sanitizers' leak check) ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// A pool sized for a burst starts one thread, and another only when a task finds every started
// thread busy: tasks that must all run at once (each waits for the others) get a thread each,
// up to the bound and no further.
TEST(WorkerPool, StartsThreadsOnlyAsItsWorkNeedsThem) {
    WorkerPool pool(16, 64);
    EXPECT_EQ(pool.started_threads(), 1u);
    EXPECT_EQ(pool.thread_count(), 16u);
    std::promise<void> ran;
    pool.post([&] { ran.set_value(); });
    ASSERT_EQ(ran.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);

    for (const int together : {6, 16}) {
        SCOPED_TRACE(together);
        std::mutex mutex;
        std::condition_variable changed;
        int arrived = 0;
        int finished = 0;
        int met = 0;
        for (int i = 0; i < together; ++i) {
            pool.post([&] {
                std::unique_lock lock(mutex);
                ++arrived;
                changed.notify_all();
                if (changed.wait_for(lock, std::chrono::seconds(30),
                                     [&] { return arrived >= together; })) {
                    ++met;
                }
                ++finished;
                changed.notify_all();
            });
        }
        std::unique_lock lock(mutex);
        ASSERT_TRUE(
            changed.wait_for(lock, std::chrono::seconds(60), [&] { return finished == together; }));
        EXPECT_EQ(met, together);
        lock.unlock();
        EXPECT_GE(pool.started_threads(), static_cast<std::size_t>(together));
        EXPECT_LE(pool.started_threads(), 16u);
    }
    pool.stop();
    EXPECT_EQ(pool.started_threads(), 16u);
}
