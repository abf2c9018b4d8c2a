#pragma once

// The deletions too large for one transaction (a library, an account) run in committed batches
// behind a pending record, and so do the marks of a large purge. A deletion stopped in between (its
// request's deadline passed, the server stopped or crashed) leaves a consistent catalogue and its
// record; this task finishes it: once at start and then every minute, so a stopped deletion never
// stays half done.

#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string_view>

#include "library/library_state.hpp"

namespace tarnwick::library::lifecycle {

inline constexpr std::string_view pending_deletions_log_target =
    "tarnwick_server::services::pending_deletions";
inline constexpr std::chrono::seconds finish_period{60};
// The longest one account's or library's deletion runs before the task looks at its stop again
// (it lets the library's lock go in between).
inline constexpr std::chrono::seconds stop_slice{5};

// Finishes every pending purge, then every pending deletion, it can (a library whose
// maintenance lock is taken waits for the next pass), oldest first, stopping between deletions when
// asked; answers how many it finished. Failures are logged and leave the record for the next pass.
std::size_t finish_pending(const library::LibraryState& state, std::stop_token stop = {});

// The longest a deletion runs inside its request before it is left to the task.
inline constexpr std::chrono::seconds answer_within{4};

// When a deletion started now inside a request with `deadline` (if any) starts no more batches:
// `answer_within` from now, or half the time the request has left if that is sooner.
std::chrono::steady_clock::time_point
answer_until(std::optional<std::chrono::steady_clock::time_point> deadline);

// Asks the task for a pass at once: a request has left a deletion under way to it.
void wake_pending_deletions();

// The task's loop on serve's task list: a pass at once, then one per `finish_period` and one
// whenever `wake_pending_deletions` is called.
void run_pending_deletions(std::stop_token stop, library::LibraryState state);

} // namespace tarnwick::library::lifecycle
