#include "util/run_workers.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

using tarnwick::util::run_workers;

namespace {

// A gate the workers wait at until `finish` opens it, as a queue's close lets its poppers go.
struct Gate {
    std::mutex mutex;
    std::condition_variable opened_cv;
    bool opened = false;
    void wait() {
        std::unique_lock lock(mutex);
        opened_cv.wait(lock, [&] { return opened; });
    }
    void open() {
        {
            std::lock_guard lock(mutex);
            opened = true;
        }
        opened_cv.notify_all();
    }
};

} // namespace

// Every thread runs the work, the caller's own included; `finish` lets the others return and
// the call ends with all of them joined.
TEST(RunWorkers, RunsTheWorkOnEveryThreadThenFinishesAndJoins) {
    Gate gate;
    std::atomic<int> ran{0};
    const auto caller = std::this_thread::get_id();
    std::atomic<bool> caller_ran{false};
    run_workers(
        4,
        [&] {
            ++ran;
            if (std::this_thread::get_id() == caller) {
                caller_ran = true;
                return; // the caller's share ends first; `finish` releases the rest
            }
            gate.wait();
        },
        [&] { gate.open(); });
    EXPECT_EQ(ran.load(), 4);
    EXPECT_TRUE(caller_ran.load());
}

// The caller's work throws: `finish` still runs and the other threads are joined, so the
// failure reaches the caller instead of ending the process.
TEST(RunWorkers, ACallerThatThrowsStillFinishesAndJoinsTheOthers) {
    Gate gate;
    std::atomic<int> returned{0};
    const auto caller = std::this_thread::get_id();
    EXPECT_THROW(run_workers(
                     3,
                     [&] {
                         if (std::this_thread::get_id() == caller) {
                             throw std::runtime_error("the caller's share failed");
                         }
                         gate.wait();
                         ++returned;
                     },
                     [&] { gate.open(); }),
                 std::runtime_error);
    EXPECT_EQ(returned.load(), 2);
}
