#include "library/lifecycle/retention.hpp"

#include "catalog/libraries.hpp"
#include "catalog/read_support.hpp"
#include "library/lifecycle/library_lifecycle.hpp"
#include "library/scan/scanner.hpp"
#include "storage/database.hpp"
#include "util/clock.hpp"
#include "util/logging.hpp"
#include "util/ticker.hpp"

namespace tarnwick::library::lifecycle {

namespace {

// The sweep's purge of one library: its marks a transaction of a few hundred tracks at a time,
// the audit row (no actor, the retention's details) with the last; a deletion's marks are then
// deleted in batches. A stop in between is finished by the deletion task or the next sweep.
std::int64_t purge_library(const services::ServiceState& state, const util::Uuid& library_id,
                           const PurgeSelection& selection, std::int64_t now, bool deletes) {
    finish_pending_purge(state, library_id);
    PurgeRecord record;
    record.by_retention = true;
    record.selection = selection;
    record.purged_at = now;
    record.deletes = deletes;
    const std::int64_t marked = run_marks(state, library_id, std::move(record));
    if (deletes && marked > 0) {
        finish_deletion(state, library_id, now);
    }
    return marked;
}

std::uint64_t delete_with_audit(const services::ServiceState& state, const util::Uuid& library_id,
                                const PurgeSelection& selection) {
    if (selection.kind == PurgeSelection::Kind::PurgedBefore) {
        return delete_in_batches(state, library_id, selection);
    }
    return static_cast<std::uint64_t>(
        purge_library(state, library_id, selection, util::now_millis(), true));
}

// Marks the library's tracks missing since before the cutoff as purged; answers how many.
std::int64_t mark_library(const services::ServiceState& state, const util::Uuid& library_id,
                          std::int64_t now, std::int64_t cutoff) {
    return purge_library(state, library_id, PurgeSelection::unavailable_before(cutoff), now, false);
}

// Runs `work` on every library whose maintenance lock is free, in creation order; answers the
// sum of what it returned. The first failure ends the pass.
template <class Work>
std::uint64_t each_free_library(const library::LibraryState& state, std::stop_token& stop,
                                Work&& work) {
    std::uint64_t total = 0;
    for (const auto& library : catalog::all_libraries(*state.db)) {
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

std::uint64_t delete_library_tracks(const services::ServiceState& state,
                                    const util::Uuid& library_id, const PurgeSelection& selection) {
    try {
        return delete_with_audit(state, library_id, selection);
    } catch (const storage::sync::ReservationError& refused) {
        throw refused.to_service_error();
    }
}

void sweep_once(const library::LibraryState& state, std::optional<services::Millis> retention,
                services::Millis grace, std::int64_t now, std::stop_token stop) {
    const std::int64_t grace_ms = window_millis(grace);
    if (retention) {
        const std::int64_t cutoff = saturating_sub(now, window_millis(*retention));
        try {
            const auto purged = each_free_library(state, stop, [&](const util::Uuid& library) {
                if (grace_ms == 0) {
                    return static_cast<std::int64_t>(delete_library_tracks(
                        state, library, PurgeSelection::unavailable_before(cutoff)));
                }
                return mark_library(state, library, now, cutoff);
            });
            if (purged > 0) {
                util::log_info(retention_log_target,
                               "missing tracks past their retention were purged",
                               {{"purged", purged}});
            }
        } catch (const std::exception& error) {
            util::log_warn(retention_log_target,
                           "could not purge missing tracks past their retention",
                           {{"error", error.what()}});
        }
    }
    const std::int64_t cutoff = saturating_sub(now, grace_ms);
    try {
        const auto deleted = each_free_library(state, stop, [&](const util::Uuid& library) {
            return delete_library_tracks(state, library, PurgeSelection::purged_before(cutoff));
        });
        if (deleted > 0) {
            util::log_info(retention_log_target,
                           "purged tracks past their grace window were deleted",
                           {{"deleted", deleted}});
        }
    } catch (const std::exception& error) {
        util::log_warn(retention_log_target,
                       "could not delete purged tracks past their grace window",
                       {{"error", error.what()}});
    }
}

void run_sweep(std::stop_token stop, library::LibraryState state) {
    const auto retention = state.services->unavailable_retention;
    const auto grace = state.services->purge_grace;
    util::run_every(stop, sweep_period,
                    [&] { sweep_once(state, retention, grace, util::now_millis(), stop); });
}

} // namespace tarnwick::library::lifecycle
