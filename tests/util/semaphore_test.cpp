#include "util/semaphore.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tarnwick::util {
namespace {

using namespace std::chrono_literals;

TEST(Semaphore, PermitsReturnWhenDroppedAndWaitersGiveUpAtTheDeadline) {
    Semaphore gate(2);
    auto a = gate.try_acquire();
    auto b = gate.try_acquire();
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(gate.try_acquire());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(gate.try_acquire_for(50ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);

    std::thread releaser([&] {
        std::this_thread::sleep_for(20ms);
        a.reset();
    });
    auto c = gate.try_acquire_for(30s);
    releaser.join();
    EXPECT_TRUE(c);
    EXPECT_EQ(gate.available(), 0u);
    b->release();
    EXPECT_EQ(gate.available(), 1u);
    b->release(); // a second release gives nothing back
    EXPECT_EQ(gate.available(), 1u);
}

TEST(Semaphore, SeveralPermitsAreTakenAllOrNone) {
    Semaphore gate(3);
    auto one = gate.try_acquire();
    ASSERT_TRUE(one);
    EXPECT_FALSE(gate.try_acquire(3)); // only two free: nothing is taken
    EXPECT_EQ(gate.available(), 2u);
    auto two = gate.try_acquire(2);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->size(), 2u);
    EXPECT_EQ(gate.available(), 0u);
    two->pop_back(); // each permit returns on its own
    EXPECT_EQ(gate.available(), 1u);
    two.reset();
    one.reset();
    EXPECT_EQ(gate.available(), 3u);
}

TEST(Semaphore, OversizedCountsAreClamped) {
    Semaphore huge(~std::size_t{0});
    EXPECT_EQ(huge.capacity(), Semaphore::max_permits);
    EXPECT_EQ(huge.available(), Semaphore::max_permits);
    Semaphore none(0);
    EXPECT_FALSE(none.try_acquire());
}

} // namespace
} // namespace tarnwick::util
