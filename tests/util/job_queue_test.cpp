// The closable job queue: order, refusal after closing, and where dropped jobs go.
#include "util/job_queue.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick {
namespace {

// Writes its name to the log when it is destroyed.
struct Job {
    std::string name;
    std::vector<std::string>* log;
    ~Job() { log->push_back(name); }
};

TEST(JobQueue, TakesJobsInOrderAndNothingAfterTheStop) {
    std::vector<std::string> dropped;
    util::JobQueue<Job> queue;
    EXPECT_TRUE(queue.push(std::unique_ptr<Job>(new Job{"a", &dropped})));
    EXPECT_TRUE(queue.push(std::unique_ptr<Job>(new Job{"b", &dropped})));
    EXPECT_EQ(queue.size(), 2u);
    std::stop_source source;
    EXPECT_EQ(queue.pop(source.get_token())->name, "a");
    source.request_stop();
    EXPECT_EQ(queue.pop(source.get_token()), nullptr);
    EXPECT_EQ(queue.size(), 1u);
}

TEST(JobQueue, ClosingDropsTheWaitingJobsAndRefusesLaterOnes) {
    std::vector<std::string> dropped;
    util::JobQueue<Job> queue;
    EXPECT_TRUE(queue.push(std::unique_ptr<Job>(new Job{"waiting", &dropped})));
    queue.close();
    EXPECT_EQ(dropped, std::vector<std::string>{"waiting"});
    EXPECT_FALSE(queue.push(std::unique_ptr<Job>(new Job{"late", &dropped})));
    EXPECT_EQ(dropped, (std::vector<std::string>{"waiting", "late"}));
    EXPECT_EQ(queue.size(), 0u);
    EXPECT_EQ(queue.pop(std::stop_token()), nullptr);
}

} // namespace
} // namespace tarnwick
