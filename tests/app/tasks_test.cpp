#include "app/tasks.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace tarnwick::app {
namespace {

// Tasks run until stopped and are stopped one by one, the last started first; a task that
// throws ends alone and takes nothing else down.
TEST(TaskList, StopsInReverseOrderAndSurvivesAFailingTask) {
    std::mutex mutex;
    std::vector<int> stopped;
    {
        TaskList tasks;
        for (int i = 0; i < 3; ++i) {
            tasks.start("loop", [i, &mutex, &stopped](std::stop_token stop) {
                std::mutex own;
                std::condition_variable_any wake;
                std::unique_lock lock(own);
                wake.wait(lock, stop, [] { return false; });
                std::lock_guard record(mutex);
                stopped.push_back(i);
            });
        }
        tasks.start("failing", [](std::stop_token) { throw std::runtime_error("broken"); });
        EXPECT_EQ(tasks.size(), 4u);
        tasks.stop_all();
        EXPECT_EQ(tasks.size(), 0u);
        tasks.stop_all(); // again: nothing left to stop
    }
    EXPECT_EQ(stopped, (std::vector<int>{2, 1, 0}));
}

} // namespace
} // namespace tarnwick::app
