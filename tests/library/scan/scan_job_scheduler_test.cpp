// The scheduler's passes over every library: the boot pass at start, then one pass per interval,
// the first of them a whole interval after the boot pass.

#include "library/scan/scan_job_support.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tarnwick::library::scan {
namespace {

using namespace std::chrono_literals;
using scan_test::ScanJob;

class ScanJobScheduler : public ScanJob {
protected:
    // Polls a count until it reaches `at_least`, for at most a minute; answers the last count.
    std::int64_t wait_for_count(const std::string& sql, std::int64_t at_least) {
        std::int64_t seen = count(sql);
        for (int i = 0; i < 1200 && seen < at_least; ++i) {
            std::this_thread::sleep_for(50ms);
            seen = count(sql);
        }
        return seen;
    }
};

TEST_F(ScanJobScheduler, TheFirstScheduledPassComesAWholeIntervalAfterTheBootPass) {
    tone("a.wav");
    handle_.spawn_scheduler(std::chrono::milliseconds(std::chrono::hours(1)));
    EXPECT_EQ(wait_for_count("SELECT COUNT(*) FROM scan_job WHERE status = 'completed'", 1), 1);
    wait_idle(handle_);
    // A first tick taken at once would have queued a "scheduled" scan right behind the boot one.
    EXPECT_EQ(rows("SELECT trigger, status, requested_by FROM scan_job"),
              (std::vector<std::string>{"boot|completed|-"}));
}

TEST_F(ScanJobScheduler, EveryIntervalQueuesAScanOfEveryLibrary) {
    const util::Uuid other = *util::Uuid::parse("44444444-4444-4444-8444-444444444444");
    std::filesystem::create_directories(dir_.path() / "other");
    add_library(other, (dir_.path() / "other").string());
    handle_.spawn_scheduler(20ms);
    const std::string scheduled =
        "SELECT COUNT(*) FROM scan_job WHERE trigger = 'scheduled' AND requested_by IS NULL AND "
        "library_id = '";
    EXPECT_GE(wait_for_count(scheduled + library_.to_string() + "'", 3), 3);
    EXPECT_GE(wait_for_count(scheduled + other.to_string() + "'", 3), 3);
    EXPECT_EQ(rows("SELECT library_id FROM scan_job WHERE trigger = 'boot' ORDER BY library_id"),
              (std::vector<std::string>{library_.to_string(), other.to_string()}));
}

} // namespace
} // namespace tarnwick::library::scan
