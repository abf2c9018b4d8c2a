#include "database_test_support.hpp"

#include "storage/readers.hpp"
#include "storage/statement_limits.hpp"
#include "storage/verified_cache.hpp"

#include "util/fifo_mutex.hpp"
#include "util/start_error.hpp"
#include "util/work_limit.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace tarnwick::storage {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

TEST(FifoMutex, WaitersAreServedInArrivalOrder) {
    util::FifoMutex mutex;
    std::vector<int> order;
    std::mutex order_mutex;
    auto held = mutex.lock();
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            auto guard = mutex.lock();
            std::lock_guard lock(order_mutex);
            order.push_back(i);
        });
        // Each thread is queued before the next one starts.
        while (mutex.waiting() != static_cast<std::uint64_t>(i + 2)) {
            std::this_thread::yield();
        }
    }
    held.unlock();
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(FifoMutex, GuardMovesAndReleasesOnce) {
    util::FifoMutex mutex;
    auto first = mutex.lock();
    EXPECT_FALSE(mutex.try_lock().owns_lock());
    util::FifoMutex::Guard moved = std::move(first);
    EXPECT_FALSE(first.owns_lock());
    EXPECT_TRUE(moved.owns_lock());
    std::thread other([guard = std::move(moved)]() mutable { guard.unlock(); });
    other.join();
    EXPECT_TRUE(mutex.try_lock().owns_lock());
}

TEST(FifoMutex, AWaiterThatGivesUpLeavesTheQueueInOrder) {
    util::FifoMutex mutex;
    auto held = mutex.lock();
    std::vector<int> order;
    std::mutex order_mutex;
    std::atomic<bool> given_up{false};
    std::thread late([&] {
        // Queued behind the holder and behind the one that gives up (whose ticket was drawn
        // once it waits, or once it has already given up on a slow machine).
        while (mutex.waiting() != 2 && !given_up.load()) {
            std::this_thread::yield();
        }
        auto guard = mutex.lock();
        std::lock_guard lock(order_mutex);
        order.push_back(2);
    });
    auto gave_up = mutex.try_lock_until(std::chrono::steady_clock::now() + 50ms);
    EXPECT_FALSE(gave_up.owns_lock());
    given_up = true;
    while (mutex.waiting() != 2) { // the holder and the late thread, no ghost in between
        std::this_thread::yield();
    }
    held.unlock();
    late.join();
    EXPECT_EQ(order, std::vector<int>{2});
    EXPECT_TRUE(mutex.try_lock_until(std::chrono::steady_clock::now() + 30s).owns_lock());
}

class DatabasePoolTest : public ::testing::Test {
protected:
    // The log cases reckon their lengths and rows in 4 KB pages: the file is made with them
    // before a pool opens it, whatever size the server gives a new database. The pool's own
    // reckoning is in pages, whatever their size.
    void make_with_default_pages() {
        Connection made(file_.string(), OpenOptions{true});
        made.exec("PRAGMA page_size = 4096");
        made.exec("PRAGMA journal_mode = WAL");
    }

    TempDir dir_;
    std::filesystem::path file_ = dir_ / "tarnwick.db";
};

TEST_F(DatabasePoolTest, OpenCreatesDataDirectoryAndAppliesConnectionSettings) {
    DatabaseOptions options;
    options.data_dir = dir_ / "a" / "b" / "data";
    options.pool = testing::pool_options(options.data_dir / "tarnwick.db");
    Database db = open(options);
    EXPECT_TRUE(std::filesystem::exists(options.data_dir / "tarnwick.db"));
    EXPECT_EQ(db.pool().size(), 1u);
    EXPECT_EQ(db.pool().idle_count(), 1u);
    auto conn = db.acquire();
    EXPECT_EQ(conn->prepare("PRAGMA journal_mode").scalar_text(), "wal");
    EXPECT_EQ(conn->prepare("PRAGMA foreign_keys").scalar_int(), 1);
    EXPECT_EQ(conn->prepare("PRAGMA synchronous").scalar_int(), 1); // NORMAL
    EXPECT_EQ(conn->prepare("SELECT 'Disc 9' < 'Disc 10' COLLATE natural_order").scalar_int(), 1);
    ping(db);
}

TEST_F(DatabasePoolTest, OpenReportsConnectFailures) {
    DatabaseOptions options;
    options.data_dir = dir_.path();
    options.pool = testing::pool_options(dir_ / "missing" / "tarnwick.db");
    options.pool.create_if_missing = false;
    try {
        open(options);
        FAIL() << "expected a start error";
    } catch (const util::StartError& error) {
        EXPECT_EQ(error.message(), "sqlite connect failed: unable to open database file");
    }
}

TEST_F(DatabasePoolTest, AcquireTimesOutWithThePoolText) {
    auto options = testing::pool_options(file_);
    options.max_connections = 1;
    options.acquire_timeout = 100ms;
    Database db(std::make_shared<Pool>(options));
    auto guard = write_lock(db);
    auto tx = begin_immediate(db);
    // A second statement on the pool while the only connection holds the transaction.
    try {
        ping(db);
        FAIL() << "expected a time-out";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "pool timed out while waiting for an open connection");
    }
    tx.commit();
}

// Readers holding every connection (slow reads at many connections) never make a write wait:
// the holder of the write lock has a connection of its own beyond them, and readers never take
// it, even once it is idle.
TEST_F(DatabasePoolTest, AWriteIsServedWhileReadersHoldEveryConnection) {
    auto options = testing::pool_options(file_);
    options.max_connections = 2;
    options.acquire_timeout = 100ms;
    Database db(std::make_shared<Pool>(options));
    db.acquire()->exec("CREATE TABLE t (n INTEGER)");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "the writer's connection opened"
                                : "the writer's connection idle");
        auto first = db.acquire();
        auto second = db.acquire();
        {
            auto guard = write_lock(db);
            auto tx = begin_immediate(db);
            tx->exec("INSERT INTO t VALUES (1)");
            tx.commit();
        }
        try {
            db.acquire();
            ADD_FAILURE() << "a reader took a third connection";
        } catch (const Error& error) {
            EXPECT_STREQ(error.what(), kPoolTimedOut);
        }
    }
    EXPECT_EQ(db.acquire()->prepare("SELECT count(*) FROM t").scalar_int(), 2);
    EXPECT_LE(db.pool().size(), 3u);
}

TEST_F(DatabasePoolTest, ARequestDeadlineEndsWaitsForTheWriteLockAndTheLastConnection) {
    auto options = testing::pool_options(file_);
    options.max_connections = 1;
    options.acquire_timeout = 60s; // the deadline, not this, must end the waits
    Database db(std::make_shared<Pool>(options));
    auto guard = write_lock(db);
    std::optional<Transaction> tx(begin_immediate(db));
    const auto deadline = std::chrono::steady_clock::now() + 100ms;
    std::thread other([&] {
        try {
            write_lock(db, deadline);
            ADD_FAILURE() << "the write lock was taken twice";
        } catch (const Error& error) {
            EXPECT_STREQ(error.what(), kWriteLockTimedOut);
        }
        try {
            db.acquire(deadline);
            ADD_FAILURE() << "the only connection was handed out twice";
        } catch (const Error& error) {
            EXPECT_STREQ(error.what(), kPoolTimedOut);
        }
    });
    other.join();
    tx->commit();
    tx.reset();
    // Without a deadline in the way, both come at once.
    guard.unlock();
    EXPECT_TRUE(write_lock(db, std::chrono::steady_clock::now() + 30s).owns_lock());
    EXPECT_TRUE(db.acquire(std::nullopt));
}

TEST_F(DatabasePoolTest, WaitingCallersGetConnectionsInArrivalOrder) {
    auto options = testing::pool_options(file_);
    options.max_connections = 1;
    Pool pool(options);
    auto held = pool.acquire();
    std::vector<int> order;
    std::mutex order_mutex;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            auto conn = pool.acquire();
            std::lock_guard lock(order_mutex);
            order.push_back(i);
        });
        // Each caller is queued before the next one starts.
        while (pool.waiting() != static_cast<std::size_t>(i + 1)) {
            std::this_thread::yield();
        }
    }
    held = PooledConnection();
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(DatabasePoolTest, ConnectionsFreedTogetherServeAsManyWaitersInArrivalOrder) {
    auto options = testing::pool_options(file_);
    options.max_connections = 2;
    options.acquire_timeout = 60s; // a waiter left asleep fails at the deadline below instead
    Pool pool(options);
    auto first = pool.acquire();
    auto second = pool.acquire();
    std::vector<int> order;
    std::mutex order_mutex;
    std::vector<std::thread> threads;
    std::vector<PooledConnection> served(3);
    for (int i = 0; i < 3; ++i) {
        threads.emplace_back([&, i] {
            try {
                served[i] = pool.acquire(std::chrono::steady_clock::now() + 30s);
                std::lock_guard lock(order_mutex);
                order.push_back(i);
            } catch (const Error& error) {
                ADD_FAILURE() << "waiter " << i << ": " << error.what();
            }
        });
        while (pool.waiting() != static_cast<std::size_t>(i + 1)) {
            std::this_thread::yield();
        }
    }
    // Both come back before the first in line has woken: each of the first two gets one, and
    // the third keeps waiting for a connection of its own.
    first = PooledConnection();
    second = PooledConnection();
    threads[0].join();
    threads[1].join();
    EXPECT_EQ(pool.waiting(), 1u);
    served[0] = PooledConnection();
    threads[2].join();
    // The first two may note themselves in either order; the third came last.
    std::sort(order.begin(), order.begin() + 2);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(pool.size(), 2u);
}

TEST_F(DatabasePoolTest, AReturnedConnectionIsHandedToTheFirstInLineBeforeItWakes) {
    // Left idle until the first in line wakes, a returned connection would make everyone after
    // it (the next waiter, and any newcomer) queue behind that thread's wake-up.
    auto options = testing::pool_options(file_);
    options.max_connections = 2;
    options.acquire_timeout = 60s;
    Pool pool(options);
    auto first = pool.acquire();
    auto second = pool.acquire();
    std::vector<std::thread> threads;
    std::vector<PooledConnection> served(2);
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&, i] { served[i] = pool.acquire(); });
        while (pool.waiting() != static_cast<std::size_t>(i + 1)) {
            std::this_thread::yield();
        }
    }
    // Each return leaves the line one shorter and nothing idle, whether or not the waiter it
    // went to has run yet.
    first = PooledConnection();
    EXPECT_EQ(pool.waiting(), 1u);
    EXPECT_EQ(pool.idle_count(), 0u);
    second = PooledConnection();
    EXPECT_EQ(pool.waiting(), 0u);
    EXPECT_EQ(pool.idle_count(), 0u);
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_TRUE(served[0] && served[1]);
    served.clear();
    // With nobody in line a newcomer takes an idle connection at once.
    auto newcomer = pool.acquire(std::chrono::steady_clock::now() + 10ms);
    EXPECT_EQ(pool.size(), 2u);
}

TEST_F(DatabasePoolTest, AConnectionLeftUnusableIsReplacedForTheNextCaller) {
    auto options = testing::pool_options(file_);
    options.max_connections = 1;
    // No log beside the file: a file created anew at the path is a new, empty database.
    options.wal = false;
    Pool pool(options);
    pool.acquire()->exec("CREATE TABLE t (v INTEGER)");
    // The file is deleted (a restore moving another file into place does the same) while the
    // pool keeps its only connection open: that connection still reads the old file, so a
    // liveness query passes, but it can never write again.
    std::filesystem::remove(file_);
    std::optional<std::int64_t> tables_seen_by_waiter;
    std::thread waiter;
    {
        auto conn = pool.acquire();
        EXPECT_EQ(conn->prepare("SELECT 1").scalar_int(), 1);
        try {
            conn->exec("INSERT INTO t VALUES (1)");
            ADD_FAILURE() << "a write went to a deleted file";
        } catch (const Error& error) {
            EXPECT_EQ(error.extended_code(), SQLITE_READONLY_DBMOVED);
        }
        EXPECT_TRUE(conn->unusable());
        // A caller in line meanwhile is served when the broken connection comes back.
        waiter = std::thread([&] {
            try {
                auto next = pool.acquire(std::chrono::steady_clock::now() + 30s);
                tables_seen_by_waiter =
                    next->prepare("SELECT count(*) FROM sqlite_schema").scalar_int();
            } catch (const Error& error) {
                ADD_FAILURE() << error.what();
            }
        });
        while (pool.waiting() != 1) {
            std::this_thread::yield();
        }
    }
    waiter.join();
    // A fresh connection, on the file now at the path.
    EXPECT_EQ(tables_seen_by_waiter, std::optional<std::int64_t>(0));
    auto conn = pool.acquire();
    conn->exec("CREATE TABLE t (v INTEGER)");
    conn->exec("INSERT INTO t VALUES (1)");
    EXPECT_FALSE(conn->unusable());
    EXPECT_EQ(pool.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(file_));
}

TEST_F(DatabasePoolTest, FailuresThatLeaveAConnectionUsableKeepIt) {
    auto options = testing::pool_options(file_);
    options.max_connections = 1;
    Database db(std::make_shared<Pool>(options));
    Connection* const only = &db.acquire().get();
    db.acquire()->exec("CREATE TABLE t (v INTEGER PRIMARY KEY)");
    db.acquire()->exec("INSERT INTO t VALUES (1)");
    struct Case {
        const char* sql;
        bool prepared; // stepped as a prepared statement rather than run by exec
    };
    const Case failing[] = {
        {"INSERT INTO t VALUES (1)", false}, // constraint
        {"INSERT INTO t VALUES (1)", true},
        {"SELECT nothing FROM t", true}, // a mistake in the statement
        {"SELEC 1", false},              // syntax
    };
    for (const auto& [sql, prepared] : failing) {
        auto conn = db.acquire();
        EXPECT_THROW(prepared ? (void)conn->prepare(sql).run() : conn->exec(sql), Error) << sql;
        EXPECT_FALSE(conn->unusable()) << sql;
    }
    // The one connection was kept through every failure.
    EXPECT_EQ(&db.acquire().get(), only);
    EXPECT_EQ(db.pool().size(), 1u);
}

TEST_F(DatabasePoolTest, ReadConnectionsSeeEachCommitAtOnceAndNeverWrite) {
    auto options = testing::pool_options(dir_ / "odd?name#%.db");
    options.max_connections = 1;
    Database db(std::make_shared<Pool>(options));
    {
        auto conn = db.acquire();
        conn->exec("CREATE TABLE credential (digest TEXT NOT NULL, revoked INTEGER NOT NULL)");
        conn->exec("INSERT INTO credential VALUES ('k', 0)");
    }
    auto live = [&] {
        auto reader = read_connection(db);
        return reader->prepare("SELECT COUNT(*) FROM credential WHERE revoked = 0").scalar_int();
    };
    // The reader is taken while the pool's only connection is on loan and holds the write
    // lock's transaction: credential checks never wait for the writers.
    auto guard = write_lock(db);
    auto tx = begin_immediate(db);
    EXPECT_EQ(live(), 1);
    tx->exec("UPDATE credential SET revoked = 1");
    EXPECT_EQ(live(), 1); // not committed yet
    tx.commit();
    EXPECT_EQ(live(), 0); // the next read refuses the revoked credential
    auto reader = read_connection(db);
    EXPECT_THROW(reader->exec("INSERT INTO credential VALUES ('x', 0)"), Error);
    EXPECT_EQ(reader->prepare("SELECT 'Disc 9' < 'Disc 10' COLLATE natural_order").scalar_int(), 1);
}

TEST_F(DatabasePoolTest, EveryReadingThreadTheServerExpectsGetsAReaderWithoutWaiting) {
    auto options = testing::pool_options(file_);
    options.max_connections = 1;
    Database db(std::make_shared<Pool>(options));
    db.acquire()->exec("CREATE TABLE t (v INTEGER)");
    const std::size_t threads = reader_count(options) + 7;
    expect_reading_threads(threads);
    struct Reset {
        ~Reset() { expect_reading_threads(0); }
    } reset;
    // Every reader held at once: one more than the readers would wait, and the deadline (not a
    // measure of speed: it only makes a waiting acquire fail at once) turns that into a throw.
    std::vector<PooledConnection> held;
    for (std::size_t i = 0; i < threads; ++i) {
        held.push_back(read_connection(db, std::chrono::steady_clock::now() + 2s));
        EXPECT_EQ(held.back()->prepare("SELECT COUNT(*) FROM t").scalar_int(), 0);
    }
    EXPECT_THROW(read_connection(db, std::chrono::steady_clock::now() + 10ms), Error);
}

// The read-only pool and the cache are the pool's own: each database opened reads its own file
// whichever pool was there before, and they close before the pool's connections, so the last
// connection to close is one that writes and takes the log with it.
TEST_F(DatabasePoolTest, TheReadersAndTheCacheCloseWithTheirPoolBeforeItsConnections) {
    for (const std::string name : {"first.db", "second.db", "third.db"}) {
        const auto file = dir_ / name;
        {
            Database db(std::make_shared<Pool>(testing::pool_options(file)));
            {
                auto conn = db.acquire();
                conn->exec("CREATE TABLE t (v TEXT)");
                conn->prepare("INSERT INTO t VALUES (?)").bind(1, name).run();
            }
            EXPECT_EQ(read_connection(db)->prepare("SELECT v FROM t").scalar_text(), name);
            EXPECT_NE(verified_cache(db), nullptr);
            EXPECT_TRUE(std::filesystem::exists(file.string() + "-wal"));
        }
        EXPECT_FALSE(std::filesystem::exists(file.string() + "-wal")) << name;
    }
}

TEST_F(DatabasePoolTest, ADatabaseInMemoryReadsOnItsOwnPool) {
    auto options = testing::pool_options(":memory:");
    Database db(std::make_shared<Pool>(options));
    db.acquire()->exec("CREATE TEMP TABLE only_here (v INTEGER)");
    // The same connection (the pool's only idle one), so the temporary table is there.
    EXPECT_EQ(read_connection(db)->prepare("SELECT COUNT(*) FROM only_here").scalar_int(), 0);
}

TEST_F(DatabasePoolTest, DroppedTransactionLeavesNoTraceAndConnectionIsReusable) {
    Database db = testing::open_database(file_, 1);
    {
        auto conn = db.acquire();
        conn->exec("CREATE TABLE t (v INTEGER NOT NULL)");
    }
    {
        auto guard = write_lock(db);
        auto tx = begin_immediate(db);
        tx->exec("INSERT INTO t VALUES (1)");
        tx->exec("INSERT INTO t VALUES (2)");
    }
    {
        auto guard = write_lock(db);
        auto tx = begin_immediate(db);
        tx->exec("INSERT INTO t VALUES (3)");
        tx.commit();
    }
    auto conn = db.acquire();
    EXPECT_FALSE(conn->in_transaction());
    EXPECT_EQ(conn->prepare("SELECT group_concat(v) FROM t").scalar_text(), "3");
}

// Counts to a billion: minutes of work unless something stops it.
constexpr const char* kSlowCount = "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c "
                                   "WHERE n < 1000000000) SELECT count(*) FROM c";

void expect_deadline_error(Connection& connection, std::string_view sql) {
    try {
        connection.prepare(sql).scalar_int();
        ADD_FAILURE() << "the statement ran to its end";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), kDeadlinePassed);
        EXPECT_TRUE(is_interrupted(error));
    }
}

TEST_F(DatabasePoolTest, AStatementPastItsDeadlineStopsAndItsConnectionIsReusable) {
    auto options = testing::pool_options(file_);
    options.max_connections = 1;
    Database db(std::make_shared<Pool>(options));
    {
        // An idle connection is lent whatever the deadline; the deadline then only has to pass
        // while the statement (minutes of work) runs.
        auto conn = db.acquire(std::chrono::steady_clock::now() + 50ms);
        expect_deadline_error(*conn, kSlowCount);
        // The same connection answers at once; so does the pool's only one, without a deadline.
        EXPECT_FALSE(conn->in_transaction());
    }
    EXPECT_EQ(db.pool().idle_count(), 1u);
    auto conn = db.acquire();
    EXPECT_EQ(conn->prepare("WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c "
                            "WHERE n < 100000) SELECT count(*) FROM c")
                  .scalar_int(),
              100000);
}

TEST_F(DatabasePoolTest, AnInterruptedWriteGoesBackToThePoolWithoutItsTransaction) {
    Database db = testing::open_database(file_, 1);
    db.acquire()->exec("CREATE TABLE t (v INTEGER NOT NULL)");
    {
        // The limit starts once the transaction holds its row, so that only the slow statement
        // can run into it however long the machine takes to get there; the transaction is still
        // dropped under it.
        std::optional<util::WorkLimitScope> limit;
        auto guard = write_lock(db);
        auto tx = begin_immediate(db);
        tx->exec("INSERT INTO t VALUES (1)");
        limit.emplace(util::WorkLimit{std::chrono::steady_clock::now() + 50ms, nullptr});
        try {
            tx->exec(std::string("INSERT INTO t ") + kSlowCount);
            ADD_FAILURE() << "the statement ran to its end";
        } catch (const Error& error) {
            EXPECT_STREQ(error.what(), kDeadlinePassed);
        }
    }
    auto conn = db.acquire();
    EXPECT_FALSE(conn->in_transaction());
    EXPECT_EQ(conn->prepare("SELECT count(*) FROM t").scalar_int(), 0);
}

TEST_F(DatabasePoolTest, TheThreadsWorkLimitStopsStatementsOnAnyConnection) {
    Database db = testing::open_database(file_, 2);
    std::atomic<bool> settled{false};
    const char* quick = "SELECT count(*) FROM (WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL "
                        "SELECT n + 1 FROM c WHERE n < 10000) SELECT n FROM c)";
    {
        util::WorkLimitScope limit({std::nullopt, &settled});
        auto conn = db.acquire(); // no deadline of its own
        EXPECT_EQ(conn->prepare(quick).scalar_int(), 10000);
        settled = true; // the answer went out (a 408): the rest of the work is for nobody
        expect_deadline_error(*conn, quick);
    }
    {
        util::WorkLimitScope limit({std::chrono::steady_clock::now() - 1ms, nullptr});
        expect_deadline_error(*db.acquire(), quick);
    }
    // Outside any limit the same statement runs to its end on the same connections.
    EXPECT_EQ(db.acquire()->prepare(quick).scalar_int(), 10000);
}

TEST_F(DatabasePoolTest, WritersUnderTheLockNeverCollide) {
    Database db = testing::open_database(file_, 4);
    db.acquire()->exec("CREATE TABLE counter (n INTEGER NOT NULL); INSERT INTO counter VALUES (0)");
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            for (int j = 0; j < 10; ++j) {
                auto guard = write_lock(db);
                auto tx = begin_immediate(db);
                auto n = tx->prepare("SELECT n FROM counter").scalar_int().value();
                tx->prepare("UPDATE counter SET n = ?1").bind(1, n + 1).run();
                tx.commit();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(db.acquire()->prepare("SELECT n FROM counter").scalar_int(), 80);
}

TEST_F(DatabasePoolTest, ConnectionsReopenedAfterIdleCloseKeepTheirSettings) {
    auto options = testing::pool_options(file_);
    options.idle_timeout = 5ms;
    Pool pool(options);
    std::this_thread::sleep_for(10ms); // the steady clock: the idle time has passed after it
    pool.prune();
    EXPECT_EQ(pool.size(), 0u);
    auto conn = pool.acquire();
    EXPECT_EQ(conn->prepare("PRAGMA foreign_keys").scalar_int(), 1);
    EXPECT_EQ(conn->prepare("PRAGMA journal_mode").scalar_text(), "wal");
    EXPECT_EQ(conn->prepare("SELECT 'a10' > 'a9' COLLATE natural_order").scalar_int(), 1);
}

// random() on every connection of the pool and of its readers comes from the calling thread's own
// generator, not from SQLite's one generator of the process (one mutex for every value drawn):
// with SQLite's generator seeded, its sequence is known, and no connection of ours repeats it.
// The values stay what random() gives: fresh at each call, in every row of one statement.
TEST_F(DatabasePoolTest, RandomDrawsFromTheCallingThreadNotFromTheProcesssSharedGenerator) {
    auto options = testing::pool_options(file_);
    Database db(std::make_shared<Pool>(options));
    const std::string draws =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
        "SELECT random() FROM n";
    auto sequence = [&](Connection& conn) {
        std::vector<std::int64_t> out;
        auto stmt = conn.prepare(draws);
        while (stmt.step()) {
            out.push_back(stmt.row().integer(0));
        }
        return out;
    };
    Connection plain(":memory:", OpenOptions{true});
    auto seeded_builtin = [&] {
        sqlite3_test_control(SQLITE_TESTCTRL_PRNG_SEED, 20261220, nullptr);
        return sequence(plain);
    };
    const auto builtin = seeded_builtin();
    ASSERT_EQ(builtin, seeded_builtin()); // the seed makes SQLite's own sequence known
    struct Case {
        const char* name;
        std::function<PooledConnection()> lend;
    };
    const Case cases[] = {
        {"pool", [&] { return db.acquire(); }},
        {"reader", [&] { return read_connection(db); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto conn = c.lend();
        sqlite3_test_control(SQLITE_TESTCTRL_PRNG_SEED, 20261220, nullptr);
        const auto ours = sequence(*conn);
        ASSERT_EQ(ours.size(), builtin.size());
        EXPECT_TRUE(ours != builtin) << "the first value drawn: " << ours.front();
        EXPECT_EQ(std::set<std::int64_t>(ours.begin(), ours.end()).size(), ours.size());
        // Negative and positive values alike, over the whole 64-bit range.
        EXPECT_TRUE(std::any_of(ours.begin(), ours.end(), [](auto v) { return v < 0; }));
        EXPECT_TRUE(std::any_of(ours.begin(), ours.end(), [](auto v) { return v > 0; }));
    }
    // Two threads draw different values.
    std::vector<std::int64_t> other;
    std::thread([&] {
        auto conn = db.acquire();
        other = sequence(*conn);
    }).join();
    auto conn = db.acquire();
    EXPECT_TRUE(sequence(*conn) != other);
    // A shuffle by RANDOM() keeps every row once.
    EXPECT_EQ(conn->prepare("SELECT COUNT(DISTINCT i) FROM (WITH RECURSIVE n(i) AS (SELECT 1 UNION "
                            "ALL SELECT i + 1 FROM n WHERE i < 100) SELECT i FROM n ORDER BY "
                            "RANDOM())")
                  .scalar_int(),
              100);
}

// The server's task closes the idle connections of the pool and of its readers once past their
// idle time, with no acquire to do it: each had mapped the file, and the mappings go with them.
TEST_F(DatabasePoolTest, TheIdleConnectionTaskClosesWhatABurstOfReadsOpened) {
    auto options = testing::pool_options(file_);
    options.max_connections = 4;
    options.idle_timeout = 30ms;
    Database db(std::make_shared<Pool>(options));
    // In the file itself, which the connections map, not only in the log.
    db.acquire()->exec("CREATE TABLE t (n INTEGER); INSERT INTO t VALUES (1); PRAGMA "
                       "wal_checkpoint(TRUNCATE)");
    const auto mappings = [&] {
        std::ifstream maps("/proc/self/maps");
        std::size_t count = 0;
        for (std::string line; std::getline(maps, line);) {
            count += line.ends_with(file_.string()) ? 1 : 0;
        }
        return count;
    };
    {
        std::vector<PooledConnection> held;
        for (int i = 0; i < 4; ++i) {
            held.push_back(db.acquire());
            held.push_back(read_connection(db));
        }
        for (auto& conn : held) {
            EXPECT_EQ(conn->prepare("SELECT n FROM t").scalar_int(), 1);
        }
    }
    ASSERT_EQ(db.pool().size(), 4u);
    ASSERT_GE(mappings(), 8u);
    std::jthread task(
        [db](std::stop_token stop) { close_idle_connections(std::move(stop), db, 10ms); });
    const auto until = std::chrono::steady_clock::now() + 60s;
    while ((db.pool().size() > 0 || mappings() > 0) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(db.pool().size(), 0u);
    EXPECT_EQ(mappings(), 0u);
    task.request_stop();
    task.join();
    // The pool and its readers open connections again as they are asked for.
    EXPECT_EQ(db.acquire()->prepare("SELECT n FROM t").scalar_int(), 1);
    EXPECT_EQ(read_connection(db)->prepare("SELECT n FROM t").scalar_int(), 1);
}

TEST_F(DatabasePoolTest, DetachedConnectionLeavesThePool) {
    auto options = testing::pool_options(file_);
    options.max_connections = 1;
    options.acquire_timeout = 200ms;
    Pool pool(options);
    auto detached = pool.acquire().detach();
    EXPECT_EQ(pool.size(), 0u);
    // The pool opens a replacement even though the detached one is still open.
    auto replacement = pool.acquire();
    EXPECT_NE(&replacement.get(), detached.get());
}

TEST_F(DatabasePoolTest, TheLogIsCopiedIntoTheFileBesideTheWritersNotInTheirCommits) {
    make_with_default_pages();
    Pool pool(testing::pool_options(file_));
    constexpr std::uintmax_t written = 1500u * 4000u;
    {
        auto conn = pool.acquire();
        conn->exec("CREATE TABLE filler (b BLOB)");
        // Some 1,500 log pages in one commit: well past the point where a checkpoint is due.
        conn->exec("BEGIN IMMEDIATE");
        conn->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                   "1500) INSERT INTO filler SELECT zeroblob(4000) FROM n");
        conn->exec("COMMIT");
        // The committing connection has no automatic checkpoint of its own.
        EXPECT_EQ(conn->prepare("PRAGMA wal_autocheckpoint").scalar_int(), 0);
    }
    // With no further write and no connection closed, the pages still reach the file.
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (std::filesystem::file_size(file_) < written &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_GE(std::filesystem::file_size(file_), written);
    // A connection taken out of the pool checkpoints for itself again.
    auto detached = pool.acquire().detach();
    EXPECT_EQ(detached->prepare("PRAGMA wal_autocheckpoint").scalar_int(), 1000);
}

TEST_F(DatabasePoolTest, AWriterCopiesALogFarBehindBackBeforeItTakesTheWriteLock) {
    // Small pages, so that a log far past what the checkpointer is let fall behind stays small.
    {
        Connection setup(file_.string(), OpenOptions{true});
        setup.exec("PRAGMA page_size = 512");
        setup.exec("CREATE TABLE filler (b BLOB)");
    }
    auto pool = std::make_shared<Pool>(testing::pool_options(file_));
    Database db(pool);
    const auto size_before = std::filesystem::file_size(file_);
    constexpr std::uintmax_t written = 20000u * 400u;
    {
        // While this reader reads, no checkpoint may copy the pages committed after it began.
        auto reader = pool->acquire();
        reader->exec("BEGIN");
        EXPECT_EQ(reader->prepare("SELECT COUNT(*) FROM filler").scalar_int(), 0);
        const auto tries_before = pool->checkpointer_copy_tries();
        {
            auto writer = pool->acquire();
            writer->exec("BEGIN IMMEDIATE");
            // One row a page: some 20,000 log pages in one commit.
            writer->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                         "20000) INSERT INTO filler SELECT zeroblob(400) FROM n");
            writer->exec("COMMIT");
        }
        // The checkpointer, woken by that commit, finds nothing it may copy yet; the reader ends
        // only once it has tried, so that no copy of its own can stand in for the writer's.
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (pool->checkpointer_copy_tries() == tries_before &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_GT(pool->checkpointer_copy_tries(), tries_before);
        reader->exec("COMMIT");
    }
    // No commit comes to wake the checkpointer; the next writer copies the log back before it
    // waits for the write lock, and holds no lock while it does.
    auto guard = write_lock(db);
    EXPECT_GE(std::filesystem::file_size(file_), size_before + written);
}

// The log's length in pages as the size of its file shows it: a 32-byte header, then frames of a
// page and a 24-byte header each.
std::uintmax_t log_file_pages(const std::filesystem::path& file) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file.string() + "-wal", error);
    return error || size < 32 ? 0 : (size - 32) / (4096 + 24);
}

// The log's length in pages as its file shows it: the frames from its start that carry the salts
// of its header (those of the log before the last restart, which the file keeps up to its cut
// length, carry others).
std::uintmax_t log_frames(const std::filesystem::path& file) {
    std::ifstream log(file.string() + "-wal", std::ios::binary);
    char header[32];
    if (!log.read(header, sizeof header)) {
        return 0;
    }
    std::uintmax_t frames = 0;
    char frame[24];
    for (std::streamoff at = 32; log.seekg(at) && log.read(frame, sizeof frame);
         at += 4096 + 24, ++frames) {
        if (std::memcmp(frame + 8, header + 16, 8) != 0) {
            break;
        }
    }
    return frames;
}

// One transaction of a long run of them, as a deletion in batches commits it: some 40 pages of
// log, the table's size unchanged.
void commit_batch(const Database& db) {
    auto guard = write_lock(db);
    auto tx = begin_immediate(db);
    tx->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20) INSERT "
             "INTO filler SELECT zeroblob(3000) FROM n");
    tx->exec("DELETE FROM filler WHERE rowid IN (SELECT rowid FROM filler ORDER BY rowid LIMIT "
             "MAX(0, (SELECT COUNT(*) FROM filler) - 20))");
    tx.commit();
}

// The log's length in pages now, as a checkpoint that copies nothing more reports it.
std::int64_t log_pages(Pool& pool) {
    auto conn = pool.acquire();
    auto stmt = conn->prepare("PRAGMA wal_checkpoint(PASSIVE)");
    EXPECT_TRUE(stmt.step());
    EXPECT_EQ(stmt.row().integer(0), 0); // not busy
    return stmt.row().integer(1);
}

// The longest the log's file grew, in pages, over a run of `batches` batches with a pause between
// each two (`between_batches`), while two readers whose read transactions overlap keep reading: at
// nearly every instant one of them has begun while the log held pages not yet copied back, and the
// log cannot start over until it ends. Left to SQLite alone, the log grows by every batch. With
// `side_writer`, a writer also commits a one-row change every millisecond under the write lock:
// each of its commits brings the readers that begin after it into the log, so that beside it the
// readers never all leave the log at once.
// With `pauses` false, the batches follow each other as request writers do, with no pause: the
// restart is left to the write lock.
std::uintmax_t longest_log_of_a_run(const std::filesystem::path& file, const PoolOptions& options,
                                    int batches, bool side_writer, bool pauses = true) {
    auto pool = std::make_shared<Pool>(options);
    Database db(pool);
    pool->acquire()->exec("CREATE TABLE filler (b BLOB)");
    pool->acquire()->exec("CREATE TABLE counter (n INTEGER)");
    pool->acquire()->exec("INSERT INTO counter VALUES (0)");
    std::atomic<bool> done{false};
    std::vector<std::jthread> threads;
    for (int reader = 0; reader < 2; ++reader) {
        threads.emplace_back([&, reader] {
            auto conn = pool->acquire();
            std::this_thread::sleep_for(reader * 2ms);
            while (!done.load()) {
                conn->exec("BEGIN");
                conn->prepare("SELECT COUNT(*) FROM filler").scalar_int();
                std::this_thread::sleep_for(4ms);
                conn->exec("COMMIT");
            }
        });
    }
    if (side_writer) {
        threads.emplace_back([&] {
            while (!done.load()) {
                {
                    auto guard = write_lock(db);
                    db.acquire()->exec("UPDATE counter SET n = n + 1");
                }
                std::this_thread::sleep_for(1ms);
            }
        });
    }
    std::uintmax_t longest = 0;
    for (int batch = 0; batch < batches; ++batch) {
        commit_batch(db);
        longest = std::max(longest, log_file_pages(file));
        if (pauses) {
            between_batches(db);
        }
    }
    done = true;
    return longest;
}

// A log cut back outside the pool (here another connection's truncating checkpoint) after the
// pool's last commit: the next writer's wait for the copy ends with the checkpointer's first look
// at the log, instead of waking it again and again for pages that are gone, for its whole pause.
TEST_F(DatabasePoolTest, AWriterAfterTheLogWasCutBackOutsideThePoolDoesNotWaitForItsOldPages) {
    make_with_default_pages();
    auto options = testing::pool_options(file_);
    options.log_restart_pages = 64;
    auto pool = std::make_shared<Pool>(options);
    Database db(pool);
    {
        auto conn = pool->acquire();
        conn->exec("CREATE TABLE filler (b BLOB)");
        conn->exec("BEGIN IMMEDIATE");
        conn->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                   "2000) INSERT INTO filler SELECT zeroblob(4000) FROM n");
        conn->exec("COMMIT");
    }
    {
        // The pool's own checkpointer may be copying the log just then (the commit passed its
        // restart mark), and a truncating checkpoint answers "busy" instead of waiting for it:
        // the log is cut again until it is empty.
        Connection outside(file_.string(), OpenOptions{true});
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        outside.exec("PRAGMA wal_checkpoint(TRUNCATE)");
        while (std::filesystem::file_size(file_.string() + "-wal") != 0 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
            outside.exec("PRAGMA wal_checkpoint(TRUNCATE)");
        }
    }
    ASSERT_EQ(std::filesystem::file_size(file_.string() + "-wal"), 0u);
    const auto tries_before = pool->checkpointer_copy_tries();
    // A deadline far off: a writer left waiting would wait seconds and wake the checkpointer
    // hundreds of times.
    pool->before_write(std::chrono::steady_clock::now() + 60s);
    EXPECT_LE(pool->checkpointer_copy_tries() - tries_before, 10u);
    auto guard = write_lock(db);
    storage::begin_immediate(db).commit();
}

TEST_F(DatabasePoolTest, ALongRunOfBatchesLetsTheLogStartOverWhileReadersKeepReading) {
    make_with_default_pages();
    auto options = testing::pool_options(file_);
    options.log_restart_pages = 64;
    options.log_restart_wait = 10s; // not given up here, however slow the machine
    // At most the bound and a batch before it starts over (150 batches wrote some 6,000).
    EXPECT_LT(longest_log_of_a_run(file_, options, 150, false), 3u * 64u);
}

TEST_F(DatabasePoolTest, ALongRunOfBatchesLetsTheLogStartOverBesideAWriterCommittingAllTheWhile) {
    make_with_default_pages();
    auto options = testing::pool_options(file_);
    options.log_restart_pages = 64;
    // Long enough for the last readers to finish under the write lock on a slow machine; without
    // that lock every try fails, and a failing run gives up after about 10 s.
    options.log_restart_wait = 500ms;
    // 40 batches wrote some 1,600 pages, and the writer as many again.
    EXPECT_LT(longest_log_of_a_run(file_, options, 40, true), 3u * 64u);
}

// Writers that follow each other with no pause, as requests do (play reports, stars), while
// readers keep reading: each holds the write lock when it finds the log past its restart length,
// and lets it start over then.
TEST_F(DatabasePoolTest, WritersWithNoPauseBetweenThemLetTheLogStartOverWhileReadersKeepReading) {
    make_with_default_pages();
    auto options = testing::pool_options(file_);
    options.log_restart_pages = 64;
    options.log_restart_wait = 10s; // not given up here, however slow the machine
    for (const bool side_writer : {false, true}) {
        for (const char* suffix : {"", "-wal", "-shm"}) {
            std::filesystem::remove(file_.string() + suffix);
        }
        // 150 writes of some 40 pages each: 6,000 pages left to SQLite alone. The bound is the
        // one the pool keeps under load: past six restart lengths its writers wait for the copy,
        // and eight leave room for the commits under way. On a loaded machine a few tries in a
        // row can fail before that (the log reached 294 pages at a load of 34).
        EXPECT_LT(longest_log_of_a_run(file_, options, 150, side_writer, false), 8u * 64u)
            << (side_writer ? "beside a second writer" : "alone");
    }
}

// A pool whose log starts over at `restart_pages` and whose tries give up after 20 ms, with the
// table the batches fill.
std::shared_ptr<Pool> short_tries_pool(const std::filesystem::path& file, int restart_pages = 32) {
    auto options = testing::pool_options(file);
    options.log_restart_pages = restart_pages;
    options.log_restart_wait = 20ms;
    auto pool = std::make_shared<Pool>(options);
    pool->acquire()->exec("CREATE TABLE filler (b BLOB)");
    return pool;
}

// A connection that has begun to read and reads the log as it is now until it commits.
PooledConnection reader_in_the_log(Pool& pool) {
    auto reader = pool.acquire();
    reader->exec("BEGIN");
    reader->prepare("SELECT COUNT(*) FROM filler").scalar_int();
    return reader;
}

// Some 400 pages of log (ten inserts of 40 rows of 3,000 bytes), written on a connection of its
// own.
void fill_the_log(Pool& pool) {
    auto conn = pool.acquire();
    for (int batch = 0; batch < 10; ++batch) {
        conn->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE "
                   "i < 40) INSERT INTO filler SELECT zeroblob(3000) FROM n");
    }
}

// Commits batches, each followed by a pause of the run, until a pause lets the log start over (at
// most `most` batches); answers whether one did.
bool batches_until_the_log_starts_over(Pool& pool, const Database& db, int most) {
    for (int batch = 0; batch < most; ++batch) {
        commit_batch(db);
        if (pool.between_batches()) {
            return true;
        }
    }
    return false;
}

TEST_F(DatabasePoolTest, AReaderThatStaysInTheLogPutsTheRestartOffButNeverHoldsUpTheRun) {
    make_with_default_pages();
    const auto pool = short_tries_pool(file_);
    Database db(pool);
    commit_batch(db);
    {
        // It reads the log as the first batch left it, for as long as the next batches run.
        auto reader = reader_in_the_log(*pool);
        commit_batch(db);
        EXPECT_FALSE(pool->between_batches()); // given up
        commit_batch(db);
        EXPECT_FALSE(pool->between_batches());
        EXPECT_GT(log_pages(*pool), 64);
        reader->exec("COMMIT");
    }
    // The reader gone, a later pause of the run lets the log start over: the next batch (some
    // 40 pages) is written from its start, not after the pages the log held.
    EXPECT_TRUE(batches_until_the_log_starts_over(*pool, db, 10));
    const std::int64_t before = log_pages(*pool);
    commit_batch(db);
    EXPECT_LT(log_pages(*pool), 64) << "after a log of " << before << " pages";
}

// Half way to its bound (three restart lengths, 96 pages here) a run's log is tried at every pause
// and the pause waits for its copy: the first pause after the reader that held it leaves lets it
// start over. Tried only a restart length after the last failure, a deletion's log grew past the
// bound on a busy disk, where every writer beside it waited for the copy holding the lock.
TEST_F(DatabasePoolTest, ARunsLogHalfWayToItsBoundStartsOverAtTheFirstPauseItCan) {
    make_with_default_pages();
    const auto pool = short_tries_pool(file_);
    Database db(pool);
    commit_batch(db);
    {
        auto reader = reader_in_the_log(*pool);
        while (log_pages(*pool) < 3 * 32) {
            commit_batch(db);
            EXPECT_FALSE(pool->between_batches());
        }
        reader->exec("COMMIT");
    }
    EXPECT_TRUE(pool->between_batches());
    commit_batch(db);
    EXPECT_LT(log_pages(*pool), 64);
}

// The salts in the log's header, which SQLite draws anew each time the log starts over.
std::string log_salts(const std::filesystem::path& file) {
    std::ifstream log(file.string() + "-wal", std::ios::binary);
    std::string salts(8, '\0');
    log.seekg(16);
    log.read(salts.data(), 8);
    return log ? salts : std::string();
}

// Past its restart length but below half its bound, a run's pause that finds the checkpointer
// with more than a short tail left to copy lets the run go on instead of waiting for the copy
// (which the checkpointer makes meanwhile anyway), and a later pause, the copy done, lets the log
// start over. Waiting, a purge of 10,000 tracks spent a quarter of its time in these pauses.
TEST_F(DatabasePoolTest, ARunsPauseBelowHalfTheBoundGoesOnWhileTheCopyIsUnderWay) {
    make_with_default_pages();
    // Half the bound is 600 pages; the tail left to copy under the lock is 256.
    const auto pool = short_tries_pool(file_, 200);
    Database db(pool);
    commit_batch(db);
    const std::string first = log_salts(file_);
    ASSERT_FALSE(first.empty());
    {
        // The copy cannot pass what this reader reads until it ends.
        auto reader = reader_in_the_log(*pool);
        while (log_file_pages(file_) < 320) {
            commit_batch(db);
        }
        EXPECT_TRUE(pool->between_batches());
        commit_batch(db);
        EXPECT_EQ(log_salts(file_), first); // not started over
        reader->exec("COMMIT");
    }
    // The reader gone, a later pause lets the log start over.
    bool started_over = false;
    for (int batch = 0; batch < 50 && !started_over; ++batch) {
        pool->between_batches();
        commit_batch(db);
        started_over = log_salts(file_) != first;
    }
    EXPECT_TRUE(started_over);
}

TEST_F(DatabasePoolTest, ALogThatStartedOverStartsOverAgainAtItsBoundHoweverManyTriesFailedBefore) {
    make_with_default_pages();
    const auto pool = short_tries_pool(file_);
    Database db(pool);
    commit_batch(db);
    {
        // Every try fails while this reader stays in the log: each puts the next one further off.
        auto reader = reader_in_the_log(*pool);
        for (int batch = 0; batch < 6; ++batch) {
            commit_batch(db);
            EXPECT_FALSE(pool->between_batches());
        }
        reader->exec("COMMIT");
    }
    ASSERT_TRUE(batches_until_the_log_starts_over(*pool, db, 20));
    // Once started over, the log starts over again at the bound and a batch (40 pages), not at
    // the lengths the failed tries reached (over 240 pages). Its file keeps more: it is cut back
    // to four restart lengths only.
    std::uintmax_t longest = 0;
    for (int batch = 0; batch < 20; ++batch) {
        commit_batch(db);
        longest = std::max(longest, log_frames(file_));
        pool->between_batches();
    }
    EXPECT_LT(longest, 3u * 32u);
}

// A writer that takes the write lock with the log past its restart length waits there only a
// moment for the log to be copied back. On a busy disk the copy of a first scan's batch and its
// sync took longer, every try under the lock gave up, and the log grew to gigabytes. Here a reader
// holds the copy off for longer than that moment; the writer waits for the copy before it takes
// the lock, and its own commit comes at the log's start. With the log past six restart lengths
// that wait ends only with the copy: in the second case the reader stays longer than the wait
// the log's length alone would give (4 ms a restart length, some 50 ms here).
TEST_F(DatabasePoolTest, AWriterWaitsForACopyTooSlowForTheTryUnderTheLockAndTheLogStartsOver) {
    struct Case {
        std::chrono::milliseconds restart_wait;
        std::chrono::milliseconds reader_stays;
    };
    for (const auto& [restart_wait, reader_stays] : {Case{20ms, 60ms}, Case{1ms, 300ms}}) {
        for (const char* suffix : {"", "-wal", "-shm"}) {
            std::filesystem::remove(file_.string() + suffix);
        }
        make_with_default_pages();
        auto options = testing::pool_options(file_);
        options.log_restart_pages = 32;
        options.log_restart_wait = restart_wait;
        const auto pool = std::make_shared<Pool>(options);
        pool->acquire()->exec("CREATE TABLE filler (b BLOB)");
        Database db(pool);
        auto reader = reader_in_the_log(*pool);
        // Over 400 pages of log, more than a try under the lock copies itself and over six
        // restart lengths, none of it copied back while the reader reads.
        fill_the_log(*pool);
        ASSERT_GT(log_pages(*pool), 400);
        std::jthread ends([&] {
            std::this_thread::sleep_for(reader_stays);
            reader->exec("COMMIT");
        });
        {
            auto guard = write_lock(db);
            db.acquire()->exec("INSERT INTO filler VALUES (zeroblob(10))");
        }
        ends.join();
        reader = PooledConnection();
        // The writer's own few pages.
        EXPECT_LT(log_pages(*pool), 32)
            << "a try of " << restart_wait.count() << " ms, a reader staying "
            << reader_stays.count() << " ms";
    }
}

// A writer that takes the write lock with the log past its restart length but below its bound,
// and most of it not yet copied back (a reader holds the copy off), neither copies nor waits for a
// copy there: every writer queued behind it would wait as long (behind a deletion's batch, 400 ms
// more). The restart is left to a writer that finds the log copied back, which waits for the copy
// before it queues: its own commit then comes at the log's start.
TEST_F(DatabasePoolTest, AWriterBelowTheBoundLeavesTheCopyOfTheLogOutsideTheLock) {
    make_with_default_pages();
    auto options = testing::pool_options(file_);
    options.log_restart_pages = 100;
    options.log_restart_wait = 10s; // a wait for the copy would be a long one
    const auto pool = std::make_shared<Pool>(options);
    pool->acquire()->exec("CREATE TABLE filler (b BLOB)");
    Database db(pool);
    auto reader = reader_in_the_log(*pool);
    // Some 400 pages: four restart lengths, short of the bound of six, and more than the tail
    // a restart copies itself; fewer than a commit wakes the checkpointer for.
    fill_the_log(*pool);
    const auto tries_before = pool->checkpointer_copy_tries();
    // What `write_lock` runs once it holds the lock.
    pool->holding_write_lock(std::nullopt);
    EXPECT_EQ(pool->checkpointer_copy_tries(), tries_before);
    EXPECT_GT(log_pages(*pool), 300);
    reader->exec("COMMIT");
    reader = PooledConnection();
    {
        auto guard = write_lock(db);
        db.acquire()->exec("INSERT INTO filler VALUES (zeroblob(10))");
    }
    EXPECT_LT(log_pages(*pool), 100);
}

// Beside a run of batches that pauses for the log between them (a deletion), a writer that finds
// the log past its restart length and not copied back queues for the write lock at once, below
// the bound: the run waits for the copy of the log it writes and restarts it itself. A one-row
// write beside the deletion of a large library waited up to a second for that copy.
TEST_F(DatabasePoolTest, AWriterBesideARunOfBatchesLeavesTheWaitForTheCopyToTheRun) {
    make_with_default_pages();
    const auto pool = short_tries_pool(file_, 100);
    auto reader = reader_in_the_log(*pool);
    // Four restart lengths, short of the bound, that the reader keeps from being copied.
    fill_the_log(*pool);
    EXPECT_FALSE(pool->between_batches()); // the run's pause, given up while the reader stays
    const auto tries_before = pool->checkpointer_copy_tries();
    pool->before_write(std::chrono::steady_clock::now() + 60s);
    EXPECT_EQ(pool->checkpointer_copy_tries(), tries_before);
    reader->exec("COMMIT");
}

// A run's pause after a restart that did not come waits for the copy of the log and no longer:
// it gives up at its deadline while a reader keeps the log from being copied (and the writers
// beside it leave the copy to the run meanwhile), and once the reader is gone it ends with the
// copy, however far off its deadline.
TEST_F(DatabasePoolTest, ARunsPauseForTheCopyOfTheLogEndsWithTheCopy) {
    make_with_default_pages();
    const auto pool = short_tries_pool(file_, 100);
    const Database db(pool);
    const auto uncopied = [&] {
        auto conn = pool->acquire();
        auto stmt = conn->prepare("PRAGMA wal_checkpoint(PASSIVE)");
        EXPECT_TRUE(stmt.step());
        return stmt.row().integer(1) - stmt.row().integer(2);
    };
    {
        auto reader = reader_in_the_log(*pool);
        fill_the_log(*pool);
        EXPECT_FALSE(wait_for_copy(db, std::chrono::steady_clock::now() + 50ms));
        EXPECT_GT(uncopied(), 256);
        const auto tries_before = pool->checkpointer_copy_tries();
        pool->before_write(std::chrono::steady_clock::now() + 60s);
        EXPECT_EQ(pool->checkpointer_copy_tries(), tries_before);
        reader->exec("COMMIT");
    }
    // A commit past the restart length that the checkpointer has not copied yet.
    commit_batch(db);
    EXPECT_TRUE(wait_for_copy(db, std::chrono::steady_clock::now() + 600s));
}

// A read that stays in the log beside writers that commit with no pause between them: one long
// statement after another (each a few seconds long, as a slow read on a loaded machine), so that
// every try of a writer under the lock finds a read in the log. Put off by a whole restart length
// after each failed try, and held back only once hundreds of pages were left to copy, the writers
// grew the log far past its bound for as long as the reads went on. Once the log reaches its
// bound (six restart lengths, 96 pages here) the writer ends the reads that hold it up and the
// log starts over: its file never grows more than a batch or two past that bound, and each read
// that was ended got an error, never an answer.
TEST_F(DatabasePoolTest, AReadThatStaysInTheLogIsEndedOnceTheLogReachesItsBound) {
    make_with_default_pages();
    auto pool = short_tries_pool(file_, 16);
    Database db(pool);
    std::atomic<bool> done{false};
    std::atomic<bool> reading{false};
    std::atomic<int> ended{0};
    std::atomic<int> answered{0};
    std::jthread reader([&] {
        while (!done.load()) {
            auto conn = pool->acquire(std::chrono::steady_clock::now() + 3s);
            set_progress_check(
                *conn,
                [](void* flag) noexcept {
                    return static_cast<std::atomic<bool>*>(flag)->load() ? 1 : 0;
                },
                &done);
            try {
                reading = true;
                // Counts without end: it stops only at its deadline, at the end of the test or
                // when the pool ends it.
                conn->prepare("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) "
                              "SELECT count(*) FROM n WHERE i < 0 AND i > (SELECT count(*) FROM "
                              "filler)")
                    .step();
                ++answered;
            } catch (const Error& error) {
                if (std::string(error.what()) == kDeadlinePassed) {
                    ++ended;
                }
            }
            set_progress_check(*conn, nullptr, nullptr);
        }
    });
    while (!reading.load()) {
        std::this_thread::sleep_for(1ms);
    }
    std::uintmax_t longest = 0;
    // 60 writes of some 10 pages each: nearly 40 restart lengths.
    for (int write = 0; write < 60; ++write) {
        auto guard = write_lock(db);
        auto tx = begin_immediate(db);
        tx->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5) "
                 "INSERT INTO filler SELECT zeroblob(3000) FROM n");
        tx->exec("DELETE FROM filler WHERE rowid IN (SELECT rowid FROM filler ORDER BY rowid "
                 "LIMIT MAX(0, (SELECT COUNT(*) FROM filler) - 5))");
        tx.commit();
        longest = std::max(longest, log_file_pages(file_));
    }
    done = true;
    reader.join();
    // The bound, and a write or two beyond it.
    EXPECT_LT(longest, 8u * 16u);
    EXPECT_GT(ended.load(), 0);
    EXPECT_EQ(answered.load(), 0);
    EXPECT_GT(pool->reads_ended_for_the_log(), 0u);
}

TEST_F(DatabasePoolTest, ALogFileGrownByOneLargeTransactionIsCutBackOnceTheLogStartsOver) {
    make_with_default_pages();
    auto options = testing::pool_options(file_);
    options.log_restart_pages = 32;
    auto pool = std::make_shared<Pool>(options);
    Database db(pool);
    {
        auto guard = write_lock(db);
        auto tx = begin_immediate(db);
        tx->exec("CREATE TABLE filler (b BLOB)");
        tx->exec("CREATE TABLE ballast (b BLOB)");
        tx->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
                 "INSERT INTO ballast SELECT zeroblob(3000) FROM n");
        tx.commit();
    }
    EXPECT_GT(log_file_pages(file_), 500u);
    EXPECT_TRUE(pool->between_batches());
    commit_batch(db);
    // Four times the restart length: 128 pages.
    EXPECT_LE(log_file_pages(file_), 128u);
    EXPECT_GT(log_file_pages(file_), 0u);
}

} // namespace
} // namespace tarnwick::storage
