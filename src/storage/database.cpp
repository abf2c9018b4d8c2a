#include "storage/database.hpp"

#include "util/start_error.hpp"

#include <system_error>
#include <utility>

namespace tarnwick::database {

Database::Database(std::shared_ptr<Pool> pool, config::PidSpec album_rule,
                   config::PidSpec track_rule, config::PidSpec artist_rule)
    : pool_(std::move(pool)), write_lock_(std::make_shared<util::FifoMutex>()),
      album_rule_(std::move(album_rule)), track_rule_(std::move(track_rule)),
      artist_rule_(std::move(artist_rule)) {}

Database open(const DatabaseOptions& options) {
    std::error_code error;
    std::filesystem::create_directories(options.data_dir, error);
    if (error) {
        throw StartError(error.message());
    }
    std::shared_ptr<Pool> pool;
    try {
        pool = std::make_shared<Pool>(options.pool);
    } catch (const Error& e) {
        throw StartError(std::string("sqlite connect failed: ") + e.what());
    }
    return Database(std::move(pool), options.album_rule, options.track_rule, options.artist_rule);
}

WriteGuard write_lock(const Database& db) {
    return db.write_lock_->lock();
}

WriteGuard write_lock(const Database& db,
                      std::optional<std::chrono::steady_clock::time_point> deadline) {
    if (!deadline) {
        return db.write_lock_->lock();
    }
    auto guard = db.write_lock_->try_lock_until(*deadline);
    if (!guard.owns_lock()) {
        throw Error(kWriteLockTimedOut);
    }
    return guard;
}

Transaction begin_immediate(const Database& db) {
    return Transaction(db.acquire());
}

void ping(const Database& db) {
    auto connection = db.acquire();
    connection->cached("SELECT 1").run();
}

// ---------------------------------------------------------------------------------------------

Transaction::Transaction(PooledConnection connection) : connection_(std::move(connection)) {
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

} // namespace tarnwick::database
