#pragma once

// The `play_summary` rows: per account and track, the number of submitted plays and the latest
// `played_at`, exactly what counting the account's `play_event` rows with `submission` = 1 of
// the track gives. Whoever inserts or deletes plays calls these on the same transaction, so the
// rows are never out of step with the log; a track's or an account's deletion takes both the
// plays and these rows by cascade. Reads use them for play counts and last-play times.
//
//   plays::count_track_play(tx, account, track, played_at)   after inserting a submitted play
//   plays::recount_track_plays(tx, account, track)           after deleting plays of the track

#include <cstdint>
#include <string_view>

#include "storage/sqlite.hpp"

namespace tarnwick::storage::plays {

// Adds one submitted play at `played_at` to the account's row of the track (creating it).
void count_track_play(storage::Connection& transaction, std::string_view account,
                      std::string_view track, std::int64_t played_at);

// Sets the account's row of the track from the plays left in the log (none: no row).
void recount_track_plays(storage::Connection& transaction, std::string_view account,
                         std::string_view track);

} // namespace tarnwick::storage::plays
