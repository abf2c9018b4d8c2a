#include "library/retention.hpp"

#include <condition_variable>
#include <mutex>

#include "catalog/libraries.hpp"
#include "catalog/read_support.hpp"
#include "library/library_lifecycle.hpp"
#include "library/scanner.hpp"
#include "storage/database.hpp"
#include "util/clock.hpp"
#include "util/logging.hpp"

namespace tarnwick::retention {

namespace {

std::string retention_details(std::uint64_t tracks) {
    return "{\"retention\":true,\"tracks\":" + std::to_string(tracks) + "}";
}

std::uint64_t delete_with_audit(const services::AppState& state, const util::Uuid& library_id,
                                const purge::PurgeSelection& selection) {
    if (selection.kind == purge::PurgeSelection::Kind::PurgedBefore) {
        return purge::delete_in_batches(state, library_id, selection);
    }
    // As a purge at once: the selection marked with its audit row, then deleted in batches; the
    // marks finish what a stop leaves at the next sweep.
    const database::Database& db = *state.db;
    const std::int64_t now = clock::now_millis();
    std::int64_t marked = 0;
    {
        auto write = database::write_lock(db);
        marked = catalog::guarded([&] {
            auto tx = database::begin_immediate(db);
            const std::int64_t count = purge::mark_for_deletion(*tx, library_id, selection, now);
            if (count > 0) {
                library_lifecycle::record_audit(
                    *tx, std::nullopt, "library.tracks_purged", library_id,
                    retention_details(static_cast<std::uint64_t>(count)));
            }
            tx.commit();
            return count;
        });
    }
    if (marked > 0) {
        purge::delete_in_batches(state, library_id, purge::PurgeSelection::purged_before(now));
    }
    return static_cast<std::uint64_t>(marked);
}

// Marks the library's tracks missing since before the cutoff as purged; answers how many.
std::int64_t mark_library(const services::AppState& state, const util::Uuid& library_id,
                          std::int64_t now, std::int64_t cutoff) {
    const database::Database& db = *state.db;
    auto write = database::write_lock(db);
    return catalog::guarded([&] {
        auto tx = database::begin_immediate(db);
        const std::int64_t purged = purge::mark_purged(
            *tx, library_id, purge::PurgeSelection::unavailable_before(cutoff), now);
        if (purged > 0) {
            library_lifecycle::record_audit(*tx, std::nullopt, "library.tracks_purged", library_id,
                                            retention_details(static_cast<std::uint64_t>(purged)));
        }
        tx.commit();
        return purged;
    });
}

// Runs `work` on every library whose maintenance lock is free, in creation order; answers the
// sum of what it returned. The first failure ends the pass.
template <class Work>
std::uint64_t each_free_library(const services::AppState& state, std::stop_token& stop,
                                Work&& work) {
    std::uint64_t total = 0;
    for (const auto& library : libraries::all_libraries(*state.db)) {
        if (stop.stop_requested()) {
            break;
        }
        auto lock = state.scanner->try_library_lock(library.id);
        if (!lock) {
            continue;
        }
        total += static_cast<std::uint64_t>(work(library.id));
    }
    return total;
}

} // namespace

std::uint64_t delete_library_tracks(const services::AppState& state, const util::Uuid& library_id,
                                    const purge::PurgeSelection& selection) {
    try {
        return delete_with_audit(state, library_id, selection);
    } catch (const sync::ReservationError& refused) {
        throw refused.to_service_error();
    }
}

void sweep_once(const services::AppState& state, std::optional<services::Millis> retention,
                services::Millis grace, std::int64_t now, std::stop_token stop) {
    const std::int64_t grace_ms = purge::window_millis(grace);
    if (retention) {
        const std::int64_t cutoff = purge::saturating_sub(now, purge::window_millis(*retention));
        try {
            const auto purged = each_free_library(state, stop, [&](const util::Uuid& library) {
                if (grace_ms == 0) {
                    return static_cast<std::int64_t>(delete_library_tracks(
                        state, library, purge::PurgeSelection::unavailable_before(cutoff)));
                }
                return mark_library(state, library, now, cutoff);
            });
            if (purged > 0) {
                logging::info(log_target, "missing tracks past their retention were purged",
                              {{"purged", purged}});
            }
        } catch (const std::exception& error) {
            logging::warn(log_target, "could not purge missing tracks past their retention",
                          {{"error", error.what()}});
        }
    }
    const std::int64_t cutoff = purge::saturating_sub(now, grace_ms);
    try {
        const auto deleted = each_free_library(state, stop, [&](const util::Uuid& library) {
            return delete_library_tracks(state, library,
                                         purge::PurgeSelection::purged_before(cutoff));
        });
        if (deleted > 0) {
            logging::info(log_target, "purged tracks past their grace window were deleted",
                          {{"deleted", deleted}});
        }
    } catch (const std::exception& error) {
        logging::warn(log_target, "could not delete purged tracks past their grace window",
                      {{"error", error.what()}});
    }
}

void run_sweep(std::stop_token stop, services::AppState state) {
    const auto retention = state.services->unavailable_retention;
    const auto grace = state.services->purge_grace;
    std::mutex mutex;
    std::condition_variable_any wake;
    auto next = std::chrono::steady_clock::now();
    while (!stop.stop_requested()) {
        sweep_once(state, retention, grace, clock::now_millis(), stop);
        next += sweep_period;
        std::unique_lock lock(mutex);
        wake.wait_until(lock, stop, next, [] { return false; });
    }
}

} // namespace tarnwick::retention
