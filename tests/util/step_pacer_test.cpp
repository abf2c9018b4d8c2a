#include "util/step_pacer.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tarnwick::util {
namespace {

using namespace std::chrono_literals;

TEST(StepPacer, AStepThatRanPastTheBatchsTimeEndsTheBatchAndShrinksTheNextOnes) {
    StepPacer pacer(16, 40ms);
    pacer.open();
    // No pace known yet: the most a step may take.
    EXPECT_EQ(pacer.next(), 16);
    std::this_thread::sleep_for(60ms);
    pacer.done(16);
    // The batch has had its time.
    EXPECT_EQ(pacer.next(), 0);

    // At 60 ms or more for 16 items, a fresh batch of 40 ms has room for 10 at most.
    pacer.open();
    const auto take = pacer.next();
    EXPECT_GE(take, 1);
    EXPECT_LE(take, 10);
    // However slow the last step, a batch's first step takes one item.
    std::this_thread::sleep_for(60ms);
    pacer.done(1);
    pacer.open();
    EXPECT_EQ(pacer.next(), 1);
}

// The time the last batch's commit took is kept out of the next batch's steps, but never more
// than half the batch's time. Steps of 20 ms in a 200 ms batch: a loaded machine may sleep longer
// than asked (fewer steps), never shorter, so the most steps that fit is exact.
TEST(StepPacer, ABatchsStepsLeaveRoomForTheCommitTheLastOneTook) {
    struct Case {
        std::chrono::milliseconds commit;
        int most;  // steps that fit
        int least; // steps a slow machine still gets
    };
    const Case cases[] = {
        {0ms, 10, 1},  // no commit yet: the whole time
        {60ms, 7, 1},  // 140 ms left for the steps
        {500ms, 5, 2}, // a commit slower than the batch: the steps still have half of it
    };
    for (const auto& c : cases) {
        StepPacer pacer(1, 200ms);
        pacer.closed(c.commit);
        pacer.open();
        int steps = 0;
        while (pacer.next() > 0) {
            std::this_thread::sleep_for(20ms);
            pacer.done(1);
            ++steps;
        }
        EXPECT_LE(steps, c.most) << c.commit.count() << " ms";
        EXPECT_GE(steps, c.least) << c.commit.count() << " ms";
    }
}

} // namespace
} // namespace tarnwick::util
