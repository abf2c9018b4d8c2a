// Callers' contracts: the write lock knows which thread holds it, and TW_ASSERT stops a caller
// that breaks a contract in Debug and sanitizer builds while Release compiles it out.

#include "storage/database.hpp"
#include "storage/database_test_support.hpp"
#include "storage/library_events.hpp"
#include "util/assert.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace tarnwick::database {
namespace {

class CallerContracts : public ::testing::Test {
protected:
    testing::TempDir dir_;
    Database db_{std::make_shared<Pool>(testing::pool_options(dir_ / "tarnwick.db"))};
};

TEST_F(CallerContracts, TheWriteLockIsHeldOnlyByTheThreadThatTookIt) {
    EXPECT_FALSE(write_lock_held_by_this_thread(db_));
    auto guard = write_lock(db_);
    EXPECT_TRUE(write_lock_held_by_this_thread(db_));
    bool seen_elsewhere = true;
    std::thread other([&] { seen_elsewhere = write_lock_held_by_this_thread(db_); });
    other.join();
    EXPECT_FALSE(seen_elsewhere);
    guard.unlock();
    EXPECT_FALSE(write_lock_held_by_this_thread(db_));

    // Handed over to a waiter on another thread, the lock is that thread's and no longer ours.
    guard = write_lock(db_);
    bool held_by_waiter = false;
    std::thread waiter([&] {
        auto taken = write_lock(db_, std::chrono::steady_clock::now() + std::chrono::minutes(1));
        held_by_waiter = write_lock_held_by_this_thread(db_);
    });
    while (write_lock_queue(db_) != 2) {
        std::this_thread::yield();
    }
    guard.unlock();
    waiter.join();
    EXPECT_TRUE(held_by_waiter);
    EXPECT_FALSE(write_lock_held_by_this_thread(db_));
}

#if defined(TARNWICK_ASSERTIONS) && TARNWICK_ASSERTIONS

TEST_F(CallerContracts, ABrokenContractAbortsWithItsPlaceAndText) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_TRUE(util::kAssertionsEnabled);
    // A library event outside any transaction would be committed alone, apart from its change.
    EXPECT_DEATH(
        {
            auto connection = db_.acquire();
            catalog::record_library_event(*connection, util::Uuid::v4(), "track", util::Uuid::v4(), "upsert",
                                 "{}", 0, std::nullopt);
        },
        "library_events\\.cpp:[0-9]+: assertion failed: a library event lands in the "
        "transaction of the change it tells \\(transaction\\.in_transaction\\(\\)\\)");
    // Taking the write lock twice on one thread would wait for itself forever.
    EXPECT_DEATH(
        {
            auto first = write_lock(db_);
            auto second = write_lock(db_);
        },
        "database\\.cpp:[0-9]+: assertion failed: the write lock is not taken twice");
}

#else

TEST_F(CallerContracts, AReleaseBuildCompilesTheChecksOut) {
    EXPECT_FALSE(util::kAssertionsEnabled);
    int evaluated = 0;
    TW_ASSERT(++evaluated == 0, "never evaluated in this build");
    EXPECT_EQ(evaluated, 0);
    // The contract is not checked, so the wrong caller gets on with its statement (which fails
    // here on the empty database rather than aborting the process).
    auto connection = db_.acquire();
    EXPECT_THROW(catalog::record_library_event(*connection, util::Uuid::v4(), "track", util::Uuid::v4(),
                                      "upsert", "{}", 0, std::nullopt),
                 Error);
}

#endif

} // namespace
} // namespace tarnwick::database
