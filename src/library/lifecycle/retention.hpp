#pragma once

// The hourly retention sweep of missing tracks: a purge pass (only with a retention set) hides
// tracks missing for longer than the retention, a deletion pass deletes purged tracks whose grace
// window has passed. One library at a time, each under its maintenance lock, tried and skipped
// silently when a scan or another maintenance holds it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string_view>

#include "library/library_state.hpp"
#include "library/lifecycle/library_purge.hpp"
#include "util/uuid.hpp"

namespace tarnwick::library::lifecycle {

inline constexpr std::string_view retention_log_target =
    "tarnwick_server::services::library_lifecycle::retention";
inline constexpr std::chrono::seconds sweep_period{3600};

// Deletes the selected tracks of one library for good: unless PurgedBefore, first marks them
// a few hundred per transaction, the audit row with the last; then the marked tracks in
// batches, each with its journal entries, their announcement and its canvases. Answers the number
// deleted (marked); a failure is ServiceError Database.
std::uint64_t delete_library_tracks(const services::ServiceState& state,
                                    const util::Uuid& library_id,
                                    const library::lifecycle::PurgeSelection& selection);

// One tick: the purge pass when a retention is set, then the deletion pass, each logging its
// outcome. `now` is the tick's clock. Stops between libraries when `stop` is requested.
void sweep_once(const library::LibraryState& state, std::optional<services::Millis> retention,
                services::Millis grace, std::int64_t now, std::stop_token stop = {});

// The task's loop on serve's task list: a tick at once, then one per `sweep_period` from the
// start; a tick that falls due during a sweep runs when it ends.
void run_sweep(std::stop_token stop, library::LibraryState state);

} // namespace tarnwick::library::lifecycle
