// Request pacing: successive slots one interval apart, and a stopped wait.

#include <gtest/gtest.h>

#include "remote/http/rate_gate.hpp"

#include <thread>

namespace tarnwick::remote::http {
namespace {

using namespace std::chrono_literals;

TEST(RateGate, ReservationsAreOneIntervalApartAndOpenAfterAQuietPeriod) {
    // An interval no pause of a loaded machine between two calls reaches: the slots are
    // exactly one apart.
    RateGate spaced(60s);
    const auto start = RateGate::Clock::now();
    const auto first = spaced.reserve();
    const auto second = spaced.reserve();
    const auto third = spaced.reserve();
    EXPECT_LE(first, RateGate::Clock::now());
    EXPECT_GE(first, start);
    EXPECT_EQ(second - first, 60s);
    EXPECT_EQ(third - second, 60s);

    RateGate gate(100ms);
    for (int i = 0; i < 3; ++i) {
        gate.reserve();
    }
    std::this_thread::sleep_for(350ms);
    // Quiet for longer than the backlog: the next slot is now, not in the past.
    const auto before = RateGate::Clock::now();
    EXPECT_GE(gate.reserve(), before);
}

TEST(RateGate, IntervalFromTheRate) {
    struct Case {
        unsigned rate;
        std::chrono::nanoseconds interval;
    };
    for (const Case c :
         {Case{0, 1s}, Case{1, 1s}, Case{2, 500ms}, Case{3, 333333333ns}, Case{4, 250ms}}) {
        EXPECT_EQ(interval_for_rate(c.rate), c.interval) << c.rate;
    }
}

TEST(RateGate, WaitTurnSleepsUntilTheSlotAndAStopEndsTheWaitKeepingTheSlotUsed) {
    RateGate gate(300ms);
    const auto start = RateGate::Clock::now();
    EXPECT_TRUE(wait_turn(gate)); // the first turn is at once
    EXPECT_TRUE(wait_turn(gate));
    // The second turn is one interval after the first, which came no sooner than the start.
    EXPECT_GE(RateGate::Clock::now() - start, 300ms);

    std::stop_source source;
    std::jthread stopper([&] { source.request_stop(); });
    stopper.join();
    EXPECT_FALSE(wait_turn(gate, source.get_token()));
    // The stopped caller's slot stays used: the next one is the fourth, three intervals after
    // the first (measured from the start, so a slow machine cannot eat into it).
    const auto next = gate.reserve();
    EXPECT_GE(next - start, 900ms);
}

} // namespace
} // namespace tarnwick::remote::http
