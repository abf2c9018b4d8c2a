// The periodic task loop: how many passes it runs around a stop.
#include "util/ticker.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(RunEvery, AStopAskedBeforeTheStartStillRunsTheFirstPassOnly) {
    std::stop_source source;
    source.request_stop();
    int passes = 0;
    util::run_every(source.get_token(), std::chrono::hours(24), [&] { ++passes; });
    EXPECT_EQ(passes, 1);
}

TEST(RunEvery, MissedPointsFollowAtOnceAndAStopInAPassEndsTheLoop) {
    // The fixed points lie in the past, so every wait ends at once; the third pass asks to stop.
    std::stop_source source;
    int passes = 0;
    util::run_every(source.get_token(), std::chrono::steady_clock::duration::zero(), [&] {
        if (++passes == 3) {
            source.request_stop();
        }
    });
    EXPECT_EQ(passes, 3);
}

} // namespace
} // namespace tarnwick
