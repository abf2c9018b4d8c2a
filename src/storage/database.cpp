#include "storage/database.hpp"

#include "storage/change_counters.hpp"

#include "util/assert.hpp"
#include "util/must_not_block.hpp"
#include "util/start_error.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace tarnwick::storage {

Database::Database(std::shared_ptr<Pool> pool, config::PidSpec album_rule,
                   config::PidSpec track_rule, config::PidSpec artist_rule)
    : pool_(std::move(pool)), write_lock_(std::make_shared<util::FifoMutex>()),
      album_rule_(std::move(album_rule)), track_rule_(std::move(track_rule)),
      artist_rule_(std::move(artist_rule)) {}

namespace {

// The database holds password hashes and token digests: it is made the owner's alone before
// SQLite first opens it, and SQLite gives its -wal and -shm files the database file's mode.
void create_private_file(const std::filesystem::path& path) {
    const std::string text = path.string();
    if (text.empty() || text == ":memory:" || text.starts_with("file:")) {
        return;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
    } else if (errno != EEXIST) {
        throw util::StartError(std::string("sqlite connect failed: ") + std::strerror(errno));
    }
}

} // namespace

Database open(const DatabaseOptions& options) {
    std::error_code error;
    std::filesystem::create_directories(options.data_dir, error);
    if (error) {
        throw util::StartError(error.message());
    }
    if (options.pool.create_if_missing) {
        create_private_file(options.pool.path);
    }
    std::shared_ptr<Pool> pool;
    try {
        pool = std::make_shared<Pool>(options.pool);
    } catch (const Error& e) {
        throw util::StartError(std::string("sqlite connect failed: ") + e.what());
    }
    return Database(std::move(pool), options.album_rule, options.track_rule, options.artist_rule);
}

// A writer that finds the log far behind copies it back before it queues, never under the lock;
// one that finds it past its restart length once it holds the lock lets it start over then.
WriteGuard write_lock(const Database& db) {
    std::chrono::steady_clock::time_point held_since;
    return write_lock_since(db, held_since);
}

WriteGuard write_lock_since(const Database& db, std::chrono::steady_clock::time_point& held_since) {
    TW_ASSERT(util::may_block(), "the write lock is never taken on an I/O thread");
    TW_ASSERT(!db.write_lock_->held_by_this_thread(),
              "the write lock is not taken twice by one thread, which would wait for itself");
    db.pool_->before_write();
    auto guard = db.write_lock_->lock();
    held_since = std::chrono::steady_clock::now();
    db.pool_->holding_write_lock(std::nullopt);
    return guard;
}

std::uint64_t write_lock_queue(const Database& db) {
    return db.write_lock_->waiting();
}

bool write_lock_held_by_this_thread(const Database& db) {
    return db.write_lock_->held_by_this_thread();
}

WriteGuard write_lock(const Database& db,
                      std::optional<std::chrono::steady_clock::time_point> deadline) {
    TW_ASSERT(util::may_block(), "the write lock is never taken on an I/O thread");
    TW_ASSERT(!db.write_lock_->held_by_this_thread(),
              "the write lock is not taken twice by one thread, which would wait for itself");
    db.pool_->before_write(deadline);
    if (!deadline) {
        auto guard = db.write_lock_->lock();
        db.pool_->holding_write_lock(std::nullopt);
        return guard;
    }
    auto guard = db.write_lock_->try_lock_until(*deadline);
    if (!guard.owns_lock()) {
        throw Error(kWriteLockTimedOut);
    }
    db.pool_->holding_write_lock(deadline);
    return guard;
}

bool between_batches(const Database& db) {
    TW_ASSERT(!db.write_lock_->held_by_this_thread(),
              "between batches no write lock is held (the log restart takes it)");
    return db.pool_->between_batches(*db.write_lock_);
}

bool wait_for_copy(const Database& db, std::chrono::steady_clock::time_point until) {
    TW_ASSERT(!db.write_lock_->held_by_this_thread(),
              "a run waits for the log's copy with no write lock held");
    return db.pool_->wait_for_copy(until);
}

Transaction begin_immediate(const Database& db) {
    TW_ASSERT(write_lock_held_by_this_thread(db),
              "a write transaction begins under the write lock, taken on its own thread");
    return Transaction(db.pool().acquire_for_writer());
}

Transaction begin_immediate(const Database& db, ForeignKeys keys) {
    TW_ASSERT(write_lock_held_by_this_thread(db),
              "a write transaction begins under the write lock, taken on its own thread");
    return Transaction(db.pool().acquire_for_writer(), keys);
}

void ping(const Database& db) {
    auto connection = db.acquire();
    connection->cached("SELECT 1").run();
}

// ---------------------------------------------------------------------------------------------

ReadTransaction::ReadTransaction(Connection& connection) : connection_(connection) {
    connection_.exec("BEGIN");
}

ReadTransaction::~ReadTransaction() {
    try {
        connection_.exec("ROLLBACK");
    } catch (const Error&) {
        // Nothing was written; the pool ends a transaction left open on a returned connection.
    }
}

// ---------------------------------------------------------------------------------------------

Transaction::Transaction(PooledConnection connection, ForeignKeys keys)
    : connection_(std::move(connection)) {
    if (keys == ForeignKeys::ActedByCaller) {
        connection_->exec("PRAGMA foreign_keys = OFF"); // on again as it goes back to the pool
    }
    // A connection that counts its writes is checked once more at the start of each write
    // transaction: a setting changed since its loan could have dropped its counting triggers.
    if (connection_->counted_schema != -1) {
        count_changes(*connection_);
    }
    connection_->exec("BEGIN IMMEDIATE");
    open_ = true;
}

Transaction& Transaction::operator=(Transaction&& other) noexcept {
    if (this != &other) {
        end_quietly();
        connection_ = std::move(other.connection_);
        open_ = std::exchange(other.open_, false);
    }
    return *this;
}

Transaction::~Transaction() {
    end_quietly();
}

void Transaction::commit() {
    connection_->exec("COMMIT");
    open_ = false;
}

void Transaction::rollback() {
    open_ = false;
    connection_->exec("ROLLBACK");
}

void Transaction::end_quietly() noexcept {
    if (open_ && connection_) {
        open_ = false;
        try {
            connection_->exec("ROLLBACK");
        } catch (...) {
            // The pool rolls back (or drops) a connection still in a transaction.
        }
    }
}

} // namespace tarnwick::storage
