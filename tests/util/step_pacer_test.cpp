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

} // namespace
} // namespace tarnwick::util
