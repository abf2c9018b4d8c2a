#pragma once

// `Database`: the one handle through which the server reaches `tarnwick.db`. Cheap to copy;
// every copy shares the same connection pool and the same process-wide write lock.
//
// Entry points for boot and start-up:
//   storage::open(options)              open the data directory and the pool (start-up)
//   take_migration_backup(...)            the pre-migration copy (backup.hpp)
//   db.migrate()                         apply pending migrations (migrations.hpp)
//   keys::read_fingerprint(...)          the instance-key binding (instance_key_store.hpp)
//
// Writers, in this order:
//   auto guard = storage::write_lock(db);        // FIFO, no time-out
//   auto guard = storage::write_lock(db, request.context.deadline); // a request's writer
//   auto tx = storage::begin_immediate(db);      // for writes of several statements
//   tx->exec(...); tx.commit();                   // dropped uncommitted: rolled back
//   // guard dropped after the commit
//   storage::between_batches(db);                // between the transactions of a long run
// Readers and single-statement writes use `db.acquire()` (auto-commit). Inside a transaction,
// never take a second pooled connection: with one connection it would wait out the time-out.

#include "config/pid_spec.hpp"
#include "storage/pool.hpp"
#include "util/fifo_mutex.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace tarnwick::storage {

struct DatabaseOptions {
    std::filesystem::path data_dir; // created with its parents when missing
    PoolOptions pool;               // pool.path is the database file
    config::PidSpec album_rule;     // catalogue identity rules in force
    config::PidSpec track_rule;
    config::PidSpec artist_rule;
};

using WriteGuard = util::FifoMutex::Guard;

class Database {
public:
    // Builds a handle over an open pool (tests and `open`).
    Database(std::shared_ptr<Pool> pool, config::PidSpec album_rule = {},
             config::PidSpec track_rule = {}, config::PidSpec artist_rule = {});

    // A pooled connection; throws `storage::Error` (the pool's time-out text) after the
    // acquire time-out.
    PooledConnection acquire() const { return pool_->acquire(); }
    // The same, giving up at `deadline` too when it comes first (a request's deadline).
    PooledConnection acquire(std::optional<std::chrono::steady_clock::time_point> deadline) const {
        return pool_->acquire(deadline);
    }
    Pool& pool() const noexcept { return *pool_; }

    const config::PidSpec& album_rule() const noexcept { return album_rule_; }
    const config::PidSpec& track_rule() const noexcept { return track_rule_; }
    const config::PidSpec& artist_rule() const noexcept { return artist_rule_; }

    // Boot's migration step: under the write lock, on a connection taken out of the pool and
    // closed afterwards, runs the migration runner. Throws `StartError` (migrations.cpp).
    void migrate() const;

private:
    friend WriteGuard write_lock(const Database& db);
    friend WriteGuard write_lock_since(const Database& db,
                                       std::chrono::steady_clock::time_point& held_since);
    friend WriteGuard write_lock(const Database& db,
                                 std::optional<std::chrono::steady_clock::time_point> deadline);
    friend std::uint64_t write_lock_queue(const Database& db);
    friend bool write_lock_held_by_this_thread(const Database& db);
    friend bool between_batches(const Database& db);
    friend bool wait_for_copy(const Database& db, std::chrono::steady_clock::time_point until);
    std::shared_ptr<Pool> pool_;
    std::shared_ptr<util::FifoMutex> write_lock_;
    config::PidSpec album_rule_;
    config::PidSpec track_rule_;
    config::PidSpec artist_rule_;
};

// An immediate write transaction on its own pooled connection. `commit` ends it; dropping it
// uncommitted rolls it back and returns the connection to the pool.
// How a write transaction's connection treats foreign keys: enforced (every connection's way), or
// acted on by the caller, who does what they would do itself (storage::ReferenceActions: a grouped
// statement per referencing table instead of each deleted row's lookups). The connection turns
// them off before its transaction begins (they cannot change inside one), and the pool turns them
// back on when it comes back, whatever ended the transaction.
enum class ForeignKeys { Enforced, ActedByCaller };

class Transaction {
public:
    explicit Transaction(PooledConnection connection, ForeignKeys keys = ForeignKeys::Enforced);
    Transaction(Transaction&&) noexcept = default;
    Transaction& operator=(Transaction&&) noexcept;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    Connection& connection() const noexcept { return *connection_; }
    Connection* operator->() const noexcept { return connection_.operator->(); }
    Connection& operator*() const noexcept { return *connection_; }

    // Runs "COMMIT"; throws `storage::Error` (the transaction then rolls back when dropped).
    void commit();
    void rollback();

private:
    void end_quietly() noexcept;
    PooledConnection connection_;
    bool open_ = false;
};

// A deferred read transaction on a connection the caller holds, so that several reads see one
// state of the database (a writer committing between them is seen by all or none). It writes
// nothing: dropping it ends it with "ROLLBACK".
class ReadTransaction {
public:
    explicit ReadTransaction(Connection& connection);
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;
    ~ReadTransaction();

private:
    Connection& connection_;
};

// Start-up: creates the data directory (failure: the file-system error's text), opens the pool
// (failure: "sqlite connect failed: " and the database error). Throws `StartError`.
Database open(const DatabaseOptions& options);

// The text of the error a writer gets when the write lock did not come free by its deadline.
inline constexpr const char* kWriteLockTimedOut = "timed out while waiting for the write lock";

// The process-wide write lock; waits without a time-out, in arrival order. Once held, it lets
// the log start over first when the log is past its restart length (`Pool::holding_write_lock`).
WriteGuard write_lock(const Database& db);
// The same, setting `held_since` to the moment the lock was taken, before the log's restart
// (a batch that hands the lock over at a time counts that restart in its own hold).
WriteGuard write_lock_since(const Database& db, std::chrono::steady_clock::time_point& held_since);
// The same, giving up at the deadline (none: no time-out); throws `storage::Error` with
// `kWriteLockTimedOut` then, so one stuck writer cannot hold every request's thread.
WriteGuard write_lock(const Database& db,
                      std::optional<std::chrono::steady_clock::time_point> deadline);

// The number of writers holding or queued for the write lock (tests and diagnostics).
std::uint64_t write_lock_queue(const Database& db);

// True while this thread took the write lock and still holds it (callers' contracts, TW_ASSERT).
bool write_lock_held_by_this_thread(const Database& db);

// Called by a long run of write transactions (a deletion in batches) between two of them, with
// no write lock held, so that the database's log starts over now and then while readers keep
// reading (`Pool::between_batches`): none while the log is short, or (below half its bound)
// while the checkpointer is still copying it, else a pause bounded by twice the pool's
// `log_restart_wait`, the second half of it (when needed) holding the write lock. Answers whether
// the log is now short of its restart length or the run goes on without a pause (false: it could
// not start over).
bool between_batches(const Database& db);

// After `between_batches` answered false: waits, holding nothing, until the log is copied back
// but for its tail or `until` passes (`Pool::wait_for_copy`); answers whether the copy came.
bool wait_for_copy(const Database& db, std::chrono::steady_clock::time_point until);

// Takes a pooled connection (the writer's, which readers never hold: `Pool::acquire_for_writer`)
// and runs "BEGIN IMMEDIATE" on it. Hold the write lock first.
Transaction begin_immediate(const Database& db);
Transaction begin_immediate(const Database& db, ForeignKeys keys);

// Runs "SELECT 1" on the pool; throws `storage::Error`.
void ping(const Database& db);

} // namespace tarnwick::storage
