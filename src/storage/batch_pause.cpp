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

void after_batch(const Database& db, std::chrono::steady_clock::time_point began) {
    if (!between_batches(db)) {
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            std::chrono::steady_clock::now() - began, std::chrono::seconds(1)));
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

namespace {

// Sets the connection's triggers on or off; answers whether they are now as asked.
bool set_triggers(Connection& connection, bool on) noexcept {
    int now = -1;
    const int rc =
        sqlite3_db_config(connection.handle(), SQLITE_DBCONFIG_ENABLE_TRIGGER, on ? 1 : 0, &now);
    return rc == SQLITE_OK && now == (on ? 1 : 0);
}

} // namespace

TriggersOff::TriggersOff(Connection& connection) : connection_(connection) {
    if (!set_triggers(connection_, false)) {
        throw Error("the connection's triggers could not be switched off");
    }
}

TriggersOff::~TriggersOff() {
    // A flag of the connection, which no statement can refuse: a connection handed back to the
    // pool with its triggers off would leave every summary behind its rows.
    const bool on = set_triggers(connection_, true);
    TW_ASSERT(on, "a connection's triggers are switched on again");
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
            pacer.open();
            std::int64_t deleted = 0;
            while (const std::int64_t take = std::min(pacer.next(), batch_rows - deleted)) {
                const std::int64_t done = step(*tx, take);
                pacer.done(done);
                deleted += done;
                exhausted = done < take;
                if (exhausted) {
                    break;
                }
            }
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

// One batch's write transaction on the connection a run keeps: begun at once ("BEGIN
// IMMEDIATE", the caller holding the write lock), rolled back when dropped uncommitted.
class HeldTransaction {
public:
    explicit HeldTransaction(Connection& connection) : connection_(connection) {
        connection_.exec("BEGIN IMMEDIATE");
    }
    HeldTransaction(const HeldTransaction&) = delete;
    HeldTransaction& operator=(const HeldTransaction&) = delete;
    ~HeldTransaction() {
        if (open_) {
            try {
                connection_.exec("ROLLBACK");
            } catch (const Error&) {
                // SQLite may have ended it on the error that brought us here; the pool rolls
                // back a connection given back in a transaction.
            }
        }
    }
    void commit() {
        connection_.exec("COMMIT");
        open_ = false;
    }

private:
    Connection& connection_;
    bool open_ = true;
};

// What a run of batches keeps on its connection from its first batch to its last. Dropped in
// reverse: the triggers and the counting triggers are back before the connection goes back.
struct HeldWriter {
    HeldWriter(const Database& db, BatchTriggers triggers)
        : connection(db.pool().acquire_for_writer()), cache(*connection), counting(*connection) {
        if (triggers == BatchTriggers::Off) {
            quiet.emplace(*connection);
        }
    }
    PooledConnection connection;
    BatchCache cache;
    BatchCounting counting;
    std::optional<TriggersOff> quiet;
};

} // namespace

bool delete_in_held_batches(const Database& db, util::StepPacer& pacer,
                            std::chrono::steady_clock::time_point until,
                            const std::function<std::int64_t(Connection&, std::int64_t)>& step,
                            std::int64_t batch_rows, BatchTriggers triggers) {
    std::optional<HeldWriter> writer;
    for (bool exhausted = false; !exhausted;) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        const auto began = std::chrono::steady_clock::now();
        {
            auto guard = write_lock(db);
            if (!writer) {
                writer.emplace(db, triggers);
            }
            Connection& connection = *writer->connection;
            HeldTransaction tx(connection);
            writer->counting.forget();
            pacer.open();
            std::int64_t deleted = 0;
            while (const std::int64_t take = std::min(pacer.next(), batch_rows - deleted)) {
                const std::int64_t done = step(connection, take);
                pacer.done(done);
                deleted += done;
                exhausted = done < take;
                if (exhausted) {
                    break;
                }
            }
            const auto stepped = std::chrono::steady_clock::now();
            writer->counting.count();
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
