#include "auth/sign_in.hpp"

#include <gtest/gtest.h>

#include <future>
#include <vector>

namespace tarnwick::auth {
namespace {

using std::chrono::seconds;

const Clock::time_point t0 = Clock::now();

TEST(SignInLimiter, TwentyKeptAttemptsPerMinuteThenRefusedUntilTheOldestAgesOut) {
    auto limiter = SignInLimiter::create(2);
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(limiter->admit_at("10.0.0.1", "alice", t0 + seconds(i))) << i;
    }
    EXPECT_FALSE(limiter->admit_at("10.0.0.1", "alice", t0 + seconds(59)));
    // Another account and another address have windows of their own.
    EXPECT_TRUE(limiter->admit_at("10.0.0.1", "bob", t0 + seconds(59)));
    EXPECT_TRUE(limiter->admit_at("10.0.0.2", "alice", t0 + seconds(59)));
    // The first stamp is 60 whole seconds old: one more attempt fits.
    EXPECT_TRUE(limiter->admit_at("10.0.0.1", "alice", t0 + seconds(60)));
    EXPECT_FALSE(limiter->admit_at("10.0.0.1", "alice", t0 + seconds(60)));
}

TEST(SignInLimiter, ReleasedSlotsStopCounting) {
    auto limiter = SignInLimiter::create(2);
    for (int i = 0; i < 50; ++i) {
        auto slot = limiter->admit_at("10.0.0.1", "alice", t0 + std::chrono::milliseconds(i));
        ASSERT_TRUE(slot) << i;
        release_slot(std::move(*slot));
    }
    // Held (not released) slots count while they are under way.
    std::vector<SignInSlot> held;
    for (int i = 0; i < 20; ++i) {
        held.push_back(*limiter->admit_at("10.0.0.1", "alice", t0 + seconds(1)));
    }
    EXPECT_FALSE(limiter->admit_at("10.0.0.1", "alice", t0 + seconds(1)));
}

TEST(SignInLimiter, FromTheThirtySecondNameAnAddressSharesOneWindow) {
    auto limiter = SignInLimiter::create(2);
    for (int i = 0; i < 31; ++i) {
        ASSERT_TRUE(limiter->admit_at("10.0.0.1", "user" + std::to_string(i), t0));
    }
    // Names 32 and on share the window "*": twenty attempts between them, then refusals.
    for (int i = 31; i < 51; ++i) {
        auto slot = limiter->admit_at("10.0.0.1", "user" + std::to_string(i), t0);
        ASSERT_TRUE(slot) << i;
        EXPECT_EQ(slot->key(), window_key("10.0.0.1", "*"));
    }
    EXPECT_FALSE(limiter->admit_at("10.0.0.1", "user99", t0));
    // An account that had its own window keeps it.
    auto own = limiter->admit_at("10.0.0.1", "user3", t0);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->key(), window_key("10.0.0.1", "user3"));
    // Another address is not affected.
    EXPECT_TRUE(limiter->admit_at("10.0.0.2", "user99", t0));
}

TEST(SignInLimiter, AFullTableRefusesNewWindowsButServesExistingOnes) {
    auto limiter = SignInLimiter::create(2);
    for (std::size_t i = 0; i < max_windows; ++i) {
        // One name per address keeps every window its own.
        ASSERT_TRUE(limiter->admit_at("a" + std::to_string(i), "x", t0));
    }
    EXPECT_EQ(limiter->window_count(), max_windows);
    EXPECT_FALSE(limiter->admit_at("new", "x", t0));
    EXPECT_TRUE(limiter->admit_at("a7", "x", t0));
    // After the window length, the next admission prunes and there is room again.
    EXPECT_TRUE(limiter->admit_at("new", "x", t0 + seconds(61)));
    EXPECT_EQ(limiter->window_count(), 1u);
}

TEST(SignInLimiter, KeysAndAccountKeys) {
    EXPECT_EQ(account_key("  AlIce\t"), "alice");
    EXPECT_EQ(account_key("ÉLAN"), "Élan"); // only ASCII letters are lowered
    EXPECT_NE(window_key("ab", "c"), window_key("a", "bc"));
    EXPECT_EQ(window_key("1.2.3.4", "x"), sha256(std::string_view("1.2.3.4\0x", 9)));
}

TEST(SignInLimiter, TheGateRefusesAtOnceWhenTheWaitingRoomIsFull) {
    auto limiter = SignInLimiter::create(1);
    ASSERT_EQ(limiter->waiting_bound(), 4u);
    auto held = limiter->acquire_check_permit();
    ASSERT_TRUE(held);
    std::vector<std::future<bool>> waiters;
    for (int i = 0; i < 4; ++i) {
        waiters.push_back(std::async(std::launch::async,
                                     [&] { return limiter->acquire_check_permit().has_value(); }));
    }
    // Wait until all four stand in the waiting room (each waits up to 5 s).
    for (int tries = 0; tries < 2000 && limiter->waiting() < 4; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(limiter->waiting(), 4u);
    const auto start = Clock::now();
    EXPECT_FALSE(limiter->acquire_check_permit());
    EXPECT_LT(Clock::now() - start, seconds(4)); // refused without waiting for a permit
    held->release();
    for (auto& waiter : waiters) {
        EXPECT_TRUE(waiter.get());
    }
}

TEST(SignInLimiter, RefusalsAreCountedPerSurfaceAndTakenBySummary) {
    auto limiter = SignInLimiter::create(2);
    limiter->record_refusal_at(SignInSurface::Web, SignInRefusal::Throttled, t0);
    limiter->record_refusal_at(SignInSurface::Web, SignInRefusal::Throttled, t0 + seconds(1));
    limiter->record_refusal_at(SignInSurface::Native, SignInRefusal::WrongCredentials, t0);
    EXPECT_EQ(limiter->counter(SignInSurface::Web, SignInRefusal::Throttled), 2u);
    const auto web = limiter->take_counters(SignInSurface::Web);
    EXPECT_EQ(web[0], 2u);
    EXPECT_EQ(limiter->counter(SignInSurface::Web, SignInRefusal::Throttled), 0u);
    EXPECT_EQ(limiter->counter(SignInSurface::Native, SignInRefusal::WrongCredentials), 1u);
}

} // namespace
} // namespace tarnwick::auth
