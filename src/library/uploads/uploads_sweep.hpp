#pragma once

// The sweep of expired upload sessions: each session whose `expires_at` has passed loses its
// staging file, its stuck committed file when nothing else claims it, and its row, under its own
// lock. It runs at start, once per session lifetime, and as the first step of every negotiation.

#include "library/uploads/uploads_store.hpp"
#include "services/service_state.hpp"

#include <cstdint>
#include <stop_token>

namespace tarnwick::library::uploads {

// One pass over the sessions with `expires_at <= now`. A database failure ends the pass with
// ServiceError Database (sessions handled before stay handled). A session kept for a file that
// could not be dealt with waits for the next pass. The session locks and the write lock give up
// at the deadline (Unavailable); the stop token is checked between sessions.
void sweep_expired_sessions(const services::ServiceState& state, std::int64_t now,
                            const Deadline& deadline = std::nullopt,
                            const std::stop_token& stop = {});

// A pass at the current time; a failure is logged (WARN "could not sweep expired upload
// sessions"), never thrown.
void sweep_once(const services::ServiceState& state, const std::stop_token& stop = {});

// Staging files no session row names any more (their account was deleted and its sessions went
// by cascade): in each library's managed folder, regular files named exactly
// "<lower-case uuid>.part", with no `upload_session` row and last written more than `age_ms`
// before `now`. Links and other names stay. Failures are logged and the pass goes on.
void remove_orphaned_staging_files(const services::ServiceState& state, std::int64_t now,
                                   std::int64_t age_ms, const std::stop_token& stop = {});

// The background task: a pass (expired sessions, then orphaned staging files) at once, then one
// per session lifetime, until stopped.
void sweep_task(std::stop_token stop, const services::ServiceState& state);

} // namespace tarnwick::library::uploads
