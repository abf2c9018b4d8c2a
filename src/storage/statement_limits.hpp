#pragma once

// The limits a running statement answers to. Every connection looks at them about every
// `kLimitCheckPeriod` virtual-machine steps: a statement past its connection's deadline, or
// running on a thread whose work limit is reached (util/work_limit.hpp: the request it works for
// was answered or its deadline passed), is interrupted and fails with `kDeadlinePassed`, so that
// a request's work ends with the request. The pool sets a connection's deadline for the time it
// is on loan (`Pool::acquire(deadline)`).
//
//     auto conn = db.acquire(request.context.deadline);
//     conn->prepare(slow_sql).step();   // throws storage::Error kDeadlinePassed past it

#include "storage/sqlite.hpp"

#include <chrono>
#include <optional>

namespace tarnwick::storage {

// The text of the error a statement ends with when its limits stopped it.
inline constexpr const char* kDeadlinePassed = "interrupted: the deadline passed";

// The virtual-machine steps between two looks at a running statement's limits.
inline constexpr int kLimitCheckPeriod = 1000;

// None: only the thread's work limit counts.
void set_deadline(Connection& connection,
                  std::optional<std::chrono::steady_clock::time_point> deadline) noexcept;

// From any thread: once `ended`, every statement of the connection stops at its next look at its
// limits as one past its deadline does, until it is called again with false. The pool ends so
// the reads that keep its log from starting over once the log is past its bound.
void end_reading(Connection& connection, bool ended) noexcept;

// Turns the deadline and the thread's work limit off or back on (off while the pool rolls a
// returned connection back, so that the rollback is never cut short).
void honour_limits(Connection& connection, bool on) noexcept;

// One more check, called with the limits; non-zero interrupts the statement (its error is then
// SQLite's own). Null removes it. For a caller with a step budget of its own.
using ProgressCheck = int (*)(void* context) noexcept;
void set_progress_check(Connection& connection, ProgressCheck check, void* context) noexcept;

// True for a statement stopped before its end (its limits, a budget, an interrupt).
bool is_interrupted(const Error& error) noexcept;

} // namespace tarnwick::storage
