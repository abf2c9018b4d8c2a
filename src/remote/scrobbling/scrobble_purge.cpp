#include "remote/scrobbling/scrobble_purge.hpp"

#include "remote/scrobbling/lastfm.hpp"
#include "util/clock.hpp"
#include "util/logging.hpp"
#include "util/ticker.hpp"

#include <chrono>
#include <limits>

namespace tarnwick::remote::scrobbling {

namespace {

constexpr std::string_view kTrimSql =
    "DELETE FROM scrobble_outbox WHERE id IN ( SELECT id FROM scrobble_outbox WHERE terminal_at "
    "IS NOT NULL AND terminal_at < ? ORDER BY terminal_at LIMIT ?)";

std::uint64_t trim(const storage::Database& db, std::int64_t cutoff) {
    std::uint64_t total = 0;
    while (true) {
        std::int64_t deleted = 0;
        {
            auto guard = storage::write_lock(db);
            auto conn = db.acquire();
            auto stmt = conn->cached(kTrimSql);
            stmt.bind(1, cutoff).bind(2, batch_size);
            deleted = stmt.run();
        }
        total += static_cast<std::uint64_t>(deleted);
        if (deleted < batch_size) {
            return total;
        }
    }
}

} // namespace

void purge_once(const storage::Database& db, std::uint32_t retention_days, std::int64_t now) {
    constexpr std::int64_t day_ms = 86400000;
    const std::int64_t window = static_cast<std::int64_t>(retention_days) * day_ms;
    // Subtraction overflow skips the outbox part: nothing can be that old.
    if (now >= std::numeric_limits<std::int64_t>::min() + window) {
        try {
            const std::uint64_t trimmed = trim(db, now - window);
            if (trimmed > 0) {
                util::log_info(purge_log_target, "finished scrobble entries trimmed",
                               {{"entries", trimmed}});
            }
        } catch (const std::exception& error) {
            util::log_warn(purge_log_target, "could not trim the scrobble queue",
                           {{"error", error.what()}});
        }
    }
    try {
        const std::uint64_t dropped = drop_expired_journeys(db, now);
        if (dropped > 0) {
            util::log_info(purge_log_target, "expired last.fm authorisations dropped",
                           {{"journeys", dropped}});
        }
    } catch (const std::exception& error) {
        util::log_warn(purge_log_target, "could not drop expired last.fm authorisations",
                       {{"error", error.what()}});
    }
}

void purge_task(std::stop_token stop, storage::Database db, std::uint32_t retention_days) {
    constexpr std::chrono::hours period(24);
    util::run_every(stop, period, [&] { purge_once(db, retention_days, util::now_millis()); });
}

} // namespace tarnwick::remote::scrobbling
