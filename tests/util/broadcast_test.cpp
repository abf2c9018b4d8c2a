#include "util/broadcast.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tarnwick::util {
namespace {

using namespace std::chrono_literals;

TEST(Broadcast, ReceiversSeeOnlyWhatWasSentAfterTheyAttached) {
    auto channel = Broadcast<int>::create(4);
    EXPECT_FALSE(channel->send(1)); // nobody listens: dropped
    auto early = channel->subscribe();
    EXPECT_TRUE(channel->send(2));
    auto late = channel->subscribe();
    EXPECT_TRUE(channel->send(3));
    EXPECT_EQ(early.try_recv(), 2);
    EXPECT_EQ(early.try_recv(), 3);
    EXPECT_EQ(early.try_recv(), std::nullopt);
    EXPECT_EQ(late.try_recv(), 3);
    EXPECT_EQ(late.try_recv(), std::nullopt);
}

TEST(Broadcast, ALaggingReceiverLosesTheOldestAndNeverBlocksTheSender) {
    auto channel = Broadcast<int>::create(3);
    auto slow = channel->subscribe();
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(channel->send(i));
    }
    EXPECT_EQ(slow.try_recv(), 7);
    EXPECT_EQ(slow.lagged(), 7u);
    EXPECT_EQ(slow.try_recv(), 8);
    EXPECT_EQ(slow.try_recv(), 9);
    EXPECT_EQ(slow.try_recv(), std::nullopt);
}

TEST(Broadcast, CloseEndsTheStreamAfterTheBufferedValues) {
    auto channel = Broadcast<int>::create(8);
    auto receiver = channel->subscribe();
    channel->send(5);
    channel->close();
    EXPECT_FALSE(channel->send(6));
    EXPECT_FALSE(receiver.ended());
    EXPECT_EQ(receiver.recv_for(1s), 5);
    EXPECT_EQ(receiver.recv_for(10s), std::nullopt); // returns at once: the stream ended
    EXPECT_TRUE(receiver.ended());
}

TEST(Broadcast, AWaitingReceiverWakesOnSendAndTheCallbackRunsWithoutAThread) {
    auto channel = Broadcast<int>::create(8);
    auto waiting = channel->subscribe();
    std::thread sender([&] {
        std::this_thread::sleep_for(20ms);
        channel->send(42);
    });
    EXPECT_EQ(waiting.recv_for(30s), 42);
    sender.join();

    auto hooked = channel->subscribe();
    std::atomic<int> calls{0};
    hooked.on_ready([&] { ++calls; });
    channel->send(1);
    channel->send(2);
    EXPECT_EQ(calls.load(), 2);
    channel->close();
    EXPECT_EQ(calls.load(), 3);
    {
        auto dropped = channel->subscribe();
        dropped.on_ready([&] { calls += 100; });
    } // a dropped receiver's callback is gone
    EXPECT_EQ(channel->receiver_count(), 2u);
}

} // namespace
} // namespace tarnwick::util
