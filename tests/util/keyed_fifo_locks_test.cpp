#include "util/keyed_fifo_locks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

using tarnwick::util::KeyedFifoLocks;

TEST(KeyedFifoLocks, OneKeySharesOneMutexAndLeavesWithItsLastLease) {
    KeyedFifoLocks locks;
    {
        auto first = locks.lease("a");
        auto second = locks.lease("a");
        auto other = locks.lease("b");
        EXPECT_EQ(&first.mutex(), &second.mutex());
        EXPECT_NE(&first.mutex(), &other.mutex());
        EXPECT_EQ(locks.size(), 2u);
        auto moved = std::move(first);
        EXPECT_EQ(&moved.mutex(), &second.mutex());
    }
    EXPECT_EQ(locks.size(), 0u);
}

TEST(KeyedFifoLocks, AHolderKeepsItsLockAfterTheEntryIsGone) {
    KeyedFifoLocks locks;
    auto lease = std::make_unique<KeyedFifoLocks::Lease>(locks.lease("a"));
    auto guard = lease->mutex().lock();
    std::atomic<bool> entered{false};
    std::thread waiter([&] {
        auto mine = locks.lease("a");
        auto held = mine.mutex().lock();
        entered = true;
    });
    while (lease->mutex().waiting() < 2) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(entered);
    guard.unlock();
    waiter.join();
    EXPECT_TRUE(entered);
    lease.reset();
    EXPECT_EQ(locks.size(), 0u);
}
