// The single flights of the lyrics lookups: joining, the limit of 64 registrations, and the
// release of a registration whichever way its lookup ends.

#include <gtest/gtest.h>

#include "remote/lyrics/lrclib_inflight.hpp"

#include <list>
#include <thread>

namespace tarnwick::remote::lyrics {
namespace {

using namespace std::chrono_literals;

std::string key_of(int n) {
    return "key-" + std::to_string(n);
}

class Registrations : public ::testing::Test {
protected:
    std::shared_ptr<InflightRegistry> registry = std::make_shared<InflightRegistry>();
};

TEST_F(Registrations, ABackgroundLookupNobodyWatchesLeavesFalseAndClosed) {
    auto start = register_lookup(registry, "k");
    ASSERT_TRUE(start.registration);
    auto cell = start.watcher->cell();
    start.watcher.reset(); // the starter does not wait
    EXPECT_EQ(registry->in_flight(), 1u);
    start.registration.reset();
    EXPECT_EQ(registry->map.size(), 0u);
    EXPECT_EQ(registry->in_flight(), 0u);
    EXPECT_FALSE(cell->get()); // nobody watched: nothing written
    EXPECT_TRUE(cell->closed());
    EXPECT_EQ(cell->watcher_count(), 0u);
}

TEST_F(Registrations, StarterAndJoinersAllSeeTrueThenClosed) {
    auto start = register_lookup(registry, "k");
    auto first = register_lookup(registry, "k");
    auto second = register_lookup(registry, "k");
    ASSERT_TRUE(start.registration);
    EXPECT_FALSE(first.registration);
    EXPECT_FALSE(second.registration);
    EXPECT_EQ(registry->in_flight(), 1u); // joiners take no unit

    std::vector<Completion> watchers{*start.watcher, *first.watcher, *second.watcher};
    start.watcher.reset();
    first.watcher.reset();
    second.watcher.reset();
    std::vector<std::jthread> waiting;
    std::atomic<int> saw_true{0};
    for (auto& watcher : watchers) {
        waiting.emplace_back([&watcher, &saw_true] {
            if (watcher.wait_changed(std::chrono::steady_clock::now() + 10s) && watcher.get()) {
                ++saw_true;
            }
        });
    }
    std::thread([registration = std::move(*start.registration)] {}).join();
    waiting.clear(); // joins
    EXPECT_EQ(saw_true.load(), 3);
    for (auto& watcher : watchers) {
        EXPECT_TRUE(watcher.closed());
    }
}

TEST_F(Registrations, TheSixtyFifthKeyIsRefusedUntilOneIsReleased) {
    std::list<InflightLookup> live;
    for (int i = 0; i < 64; ++i) {
        auto start = register_lookup(registry, key_of(i));
        ASSERT_TRUE(start.registration) << i;
        live.push_back(std::move(*start.registration));
    }
    auto refused = register_lookup(registry, key_of(64));
    EXPECT_FALSE(refused.watcher);
    EXPECT_FALSE(refused.registration);
    EXPECT_EQ(registry->in_flight(), 64u);
    // A key in flight is still joined at the limit.
    EXPECT_TRUE(register_lookup(registry, key_of(3)).watcher);

    live.erase(std::next(live.begin(), 5));
    EXPECT_EQ(registry->in_flight(), 63u);
    auto admitted = register_lookup(registry, key_of(64));
    EXPECT_TRUE(admitted.registration);
    EXPECT_EQ(registry->in_flight(), 64u);
}

TEST_F(Registrations, AReleasedKeyStartsAfreshAndAnUnwoundLookupReleasesToo) {
    auto start = register_lookup(registry, "k");
    auto watcher = *start.watcher;
    try {
        auto owned = std::move(*start.registration);
        start.registration.reset();
        throw std::runtime_error("lookup failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(watcher.get());
    EXPECT_TRUE(watcher.closed());
    EXPECT_EQ(registry->in_flight(), 0u);
    auto again = register_lookup(registry, "k");
    EXPECT_TRUE(again.registration);
    EXPECT_NE(again.watcher->cell(), watcher.cell());
}

TEST_F(Registrations, OnlyTheExactKeyLeavesItsShard) {
    // One shard: every key shares it, and a prefix must not match a longer key.
    auto one = std::make_shared<InflightRegistry>(2);
    InflightMap single(2);
    EXPECT_EQ(single.shard_count(), 2u);
    auto longer = register_lookup(one, "abcdef");
    auto prefix = register_lookup(one, "abc");
    ASSERT_TRUE(longer.registration);
    ASSERT_TRUE(prefix.registration);
    prefix.registration.reset();
    EXPECT_EQ(one->map.size(), 1u);
    EXPECT_TRUE(one->map.join("abcdef"));
    EXPECT_FALSE(one->map.join("abc"));
    EXPECT_FALSE(one->map.remove("abcde"));
}

TEST_F(Registrations, RacingStartsOfOneKeyMakeOneRegistration) {
    std::atomic<int> registered{0};
    std::vector<std::unique_ptr<InflightLookup>> made(16);
    {
        std::vector<std::jthread> racers;
        for (int i = 0; i < 16; ++i) {
            racers.emplace_back([&, i] {
                auto start = register_lookup(registry, "same");
                if (start.registration) {
                    ++registered;
                    made[i] = std::make_unique<InflightLookup>(std::move(*start.registration));
                }
                EXPECT_TRUE(start.watcher);
            });
        }
    }
    EXPECT_EQ(registered.load(), 1);
    EXPECT_EQ(registry->in_flight(), 1u);
}

TEST(InflightMap, ShardCounts) {
    struct Case {
        unsigned processors;
        std::size_t shards;
    };
    for (const Case c : {Case{0, 4}, Case{1, 4}, Case{3, 16}, Case{8, 32}, Case{12, 64}}) {
        EXPECT_EQ(InflightMap::shard_count_for(c.processors), c.shards) << c.processors;
    }
}

} // namespace
} // namespace tarnwick::remote::lyrics
