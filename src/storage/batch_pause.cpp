#include "storage/batch_pause.hpp"

#include <algorithm>
#include <thread>

#include "storage/database.hpp"
#include "storage/sqlite.hpp"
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
