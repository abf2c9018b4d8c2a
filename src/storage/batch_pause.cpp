#include "storage/batch_pause.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <thread>

#include "storage/change_counters.hpp"
#include "storage/database.hpp"
#include "storage/pool.hpp"
#include "storage/sqlite.hpp"
#include "util/assert.hpp"
#include "util/logging.hpp"

namespace tarnwick::storage {

namespace {

// One batch's steps, each as large as the pacer allows, up to `batch_rows` rows in all: true when
// a step found fewer rows than it asked for (nothing is left to delete).
bool run_steps(Connection& tx, util::StepPacer& pacer,
               const std::function<std::int64_t(Connection&, std::int64_t)>& step,
               std::int64_t batch_rows) {
    pacer.open();
    std::int64_t deleted = 0;
    while (const std::int64_t take = std::min(pacer.next(), batch_rows - deleted)) {
        const std::int64_t done = step(tx, take);
        pacer.done(done);
        deleted += done;
        if (done < take) {
            return true;
        }
    }
    return false;
}

} // namespace

void after_batch(const Database& db, std::chrono::steady_clock::time_point began) {
    const auto took = std::min<std::chrono::steady_clock::duration>(
        std::chrono::steady_clock::now() - began, std::chrono::seconds(1));
    if (!between_batches(db)) {
        wait_for_copy(db, std::chrono::steady_clock::now() + took);
    }
}

BatchCache::BatchCache(Connection& connection) : connection_(connection) {
    prior_ = connection.cached("PRAGMA cache_size").scalar_int().value_or(-2000);
    connection.exec("PRAGMA cache_size = " + std::to_string(-cache_kib));
}

BatchCache::~BatchCache() {
    try {
        connection_.exec("PRAGMA cache_size = " + std::to_string(prior_));
    } catch (const std::exception& error) {
        // The connection keeps the larger cache: more memory, nothing wrong.
        util::log_warn("tarnwick_server::storage::batch_cache",
                       "a connection's page cache could not be put back",
                       {{"error", std::string(error.what())}});
    }
}

BatchTransaction::BatchTransaction(Connection& connection) : connection_(connection) {
    // As a pool's transaction begins: a setting changed since the loan could have dropped the
    // connection's change-counting triggers.
    if (connection_.counted_schema != -1) {
        count_changes(connection_);
    }
    connection_.exec("BEGIN IMMEDIATE");
    open_ = true;
}

BatchTransaction::~BatchTransaction() {
    if (!open_) {
        return;
    }
    try {
        connection_.exec("ROLLBACK");
    } catch (...) {
        // SQLite may have ended the transaction on the error that brought us here; the pool
        // rolls back a connection given back in a transaction.
    }
}

void BatchTransaction::commit() {
    connection_.exec("COMMIT");
    open_ = false;
}

bool delete_in_paced_batches(const Database& db, util::StepPacer& pacer,
                             std::chrono::steady_clock::time_point until,
                             const std::function<std::int64_t(Connection&, std::int64_t)>& step,
                             std::int64_t batch_rows) {
    for (bool exhausted = false; !exhausted;) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        const auto began = std::chrono::steady_clock::now();
        {
            auto guard = write_lock(db);
            auto tx = begin_immediate(db);
            const BatchCache cache(*tx);
            exhausted = run_steps(*tx, pacer, step, batch_rows);
            const auto stepped = std::chrono::steady_clock::now();
            tx.commit();
            pacer.closed(std::chrono::steady_clock::now() - stepped);
        }
        if (!exhausted) {
            after_batch(db, began);
        }
    }
    return true;
}

namespace {

// Turns the connection's foreign keys off (outside a transaction: SQLite ignores the pragma
// inside one); answers whether they are off now. The pool turns them on again when the connection
// comes back.
bool keys_off(Connection& connection) noexcept {
    try {
        connection.exec("PRAGMA foreign_keys = OFF");
        return connection.prepare("PRAGMA foreign_keys").scalar_int() == 0;
    } catch (const Error&) {
        return false;
    }
}

// The same with the triggers off too; answers whether both are off now.
bool rows_only(Connection& connection) noexcept {
    int firing = -1;
    if (sqlite3_db_config(connection.handle(), SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, &firing) !=
            SQLITE_OK ||
        firing != 0) {
        return false;
    }
    return keys_off(connection);
}

// The counting and the settings a run of batches keeps on its connection from its first batch
// to its last. The connection is the writer's place in the pool, which readers never take (as a
// scan keeps its own), taken under the write lock and set up after it is given back: dropping
// the connection's counting triggers (three a table) took 10 ms, which under the lock held the
// writers behind the first batch that much longer.
PooledConnection writers_connection(const Database& db) {
    auto guard = write_lock(db);
    return db.pool().acquire_for_writer();
}

} // namespace

HeldWriter::HeldWriter(const Database& db, BatchEffects effects)
    : connection_(writers_connection(db)) {
    cache_.emplace(*connection_);
    counting_.emplace(*connection_);
    if (effects == BatchEffects::RowsOnly && !rows_only(*connection_)) {
        throw Error("a connection's triggers and foreign keys could not be switched off");
    }
    if (effects == BatchEffects::ActedKeys && !keys_off(*connection_)) {
        throw Error("a connection's foreign keys could not be switched off");
    }
}

HeldWriter::~HeldWriter() {
    counting_.reset();
    cache_.reset();
}

bool triggers_fire(Connection& connection) {
    int firing = 1;
    sqlite3_db_config(connection.handle(), SQLITE_DBCONFIG_ENABLE_TRIGGER, -1, &firing);
    return firing != 0;
}

bool delete_in_held_batches(const Database& db, util::StepPacer& pacer,
                            std::chrono::steady_clock::time_point until,
                            const std::function<std::int64_t(Connection&, std::int64_t)>& step,
                            std::int64_t batch_rows, BatchEffects effects) {
    if (std::chrono::steady_clock::now() >= until) {
        return false;
    }
    HeldWriter writer(db, effects);
    for (bool exhausted = false; !exhausted;) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        const auto began = std::chrono::steady_clock::now();
        {
            auto guard = write_lock(db);
            Connection& connection = writer.connection();
            BatchTransaction tx(connection);
            writer.begin_batch();
            exhausted = run_steps(connection, pacer, step, batch_rows);
            const auto stepped = std::chrono::steady_clock::now();
            writer.end_batch();
            tx.commit();
            pacer.closed(std::chrono::steady_clock::now() - stepped);
        }
        if (!exhausted) {
            after_batch(db, began);
        }
    }
    return true;
}

std::int64_t delete_up_to(Connection& tx, std::span<const std::string_view> statements,
                          const std::string& key, std::int64_t limit) {
    std::int64_t deleted = 0;
    for (const auto sql : statements) {
        auto stmt = tx.cached(sql);
        stmt.bind(1, key).bind(2, limit - deleted);
        deleted += stmt.run();
        if (deleted >= limit) {
            return limit;
        }
    }
    return deleted;
}

} // namespace tarnwick::storage
