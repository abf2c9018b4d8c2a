// Callers' contracts: the write lock knows which thread holds it, and TW_ASSERT stops a caller
// that breaks a contract in the trees that check them (the tests', Debug and sanitizer builds)
// while the server's Release build compiles it out.

#include "storage/catalog/library_events.hpp"
#include "storage/database.hpp"
#include "storage/database_test_support.hpp"
#include "storage/sync/sync_journal.hpp"
#include "util/assert.hpp"
#include "util/must_not_block.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace tarnwick::storage {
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
    const auto soon = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    struct Case {
        const char* name;
        std::function<void()> broken;
        const char* message;
    };
    const std::vector<Case> cases = {
        // A library event outside any transaction would be committed alone, apart from its change.
        {"a library event outside a transaction",
         [&] {
             auto connection = db_.acquire();
             catalog::record_library_event(*connection, util::Uuid::v4(), "track", util::Uuid::v4(),
                                           "upsert", "{}", 0, std::nullopt);
         },
         "library_events\\.cpp:[0-9]+: assertion failed: a library event lands in the "
         "transaction of the change it tells \\(transaction\\.in_transaction\\(\\)\\)"},
        // Taking the write lock twice on one thread would wait for itself forever.
        {"the write lock twice",
         [&] {
             auto first = write_lock(db_);
             auto second = write_lock(db_);
         },
         "database\\.cpp:[0-9]+: assertion failed: the write lock is not taken twice"},
        {"the write lock twice, the second with a deadline",
         [&] {
             auto first = write_lock(db_);
             auto second = write_lock(db_, soon);
         },
         "database\\.cpp:[0-9]+: assertion failed: the write lock is not taken twice"},
        // A write transaction begun without the lock would meet another writer's "database is
        // locked" instead of waiting its turn.
        {"a write transaction without the write lock", [&] { auto tx = begin_immediate(db_); },
         "database\\.cpp:[0-9]+: assertion failed: a write transaction begins under the write "
         "lock"},
        // Nor does the lock another thread took count for this one.
        {"a write transaction under another thread's lock",
         [&] {
             auto guard = write_lock(db_);
             std::thread other([&] { auto tx = begin_immediate(db_); });
             other.join();
         },
         "database\\.cpp:[0-9]+: assertion failed: a write transaction begins under the write "
         "lock"},
        // An I/O thread serves every connection it owns from one loop: a wait there for a
        // connection or for the write lock would hold all of them up.
        {"a pooled connection on an I/O thread",
         [&] {
             const util::MustNotBlock io_thread;
             auto connection = db_.acquire();
         },
         "pool\\.cpp:[0-9]+: assertion failed: a pooled connection is never waited for on an "
         "I/O thread"},
        {"the write lock on an I/O thread",
         [&] {
             const util::MustNotBlock io_thread;
             auto guard = write_lock(db_, soon);
         },
         "database\\.cpp:[0-9]+: assertion failed: the write lock is never taken on an I/O "
         "thread"},
        // A journal event outside a transaction would outlive a change that rolled back.
        {"a journal entry outside a transaction",
         [&] {
             auto connection = db_.acquire();
             sync::delete_oldest_entries(*connection, util::Uuid::v4(), 1);
         },
         "sync_journal\\.cpp:[0-9]+: assertion failed: journal entries are deleted on the "
         "caller's open transaction"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DEATH(c.broken(), c.message);
    }
    // Taken the way the server takes it, the same transaction begins and commits; and a thread
    // marked for a while may wait again once the mark is gone.
    { const util::MustNotBlock io_thread; }
    EXPECT_TRUE(util::may_block());
    auto guard = write_lock(db_);
    auto tx = begin_immediate(db_);
    tx.commit();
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
    EXPECT_THROW(catalog::record_library_event(*connection, util::Uuid::v4(), "track",
                                               util::Uuid::v4(), "upsert", "{}", 0, std::nullopt),
                 Error);
}

#endif

} // namespace
} // namespace tarnwick::storage
