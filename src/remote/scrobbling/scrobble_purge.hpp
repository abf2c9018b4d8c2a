#pragma once

// The outbox purge: once a day it deletes outbox rows that reached a terminal state more than
// the retention ago (`terminal_at < now - days`, 1000 rows per statement under the write lock,
// the lock released between batches) and the Last.fm authorisation journeys whose expiry has
// passed. `uncertain`, `pending` and `sending` rows carry no `terminal_at` and are never deleted.

#include "storage/database.hpp"

#include <cstdint>
#include <stop_token>

namespace tarnwick::remote::scrobbling {

inline constexpr std::string_view purge_log_target = "tarnwick_server::services::scrobbling::purge";
inline constexpr std::int64_t batch_size = 1000;

// One pass over both tables at `now`; never fails (each failure is a WARN and the pass goes on).
void purge_once(const storage::Database& db, std::uint32_t retention_days, std::int64_t now);

// The task: a pass at once, then one every 24 hours until stopped.
void purge_task(std::stop_token stop, storage::Database db, std::uint32_t retention_days);

} // namespace tarnwick::remote::scrobbling
