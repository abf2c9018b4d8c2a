#pragma once

// The summaries of the play log kept above the per-track play summary (storage/plays/play_summary),
// each the exact sum of rows it is built from:
//   `album_play_summary`: per account and album, the plays of the album's tracks and the latest,
//   with the album's title (the frequent list's order).
// Every writer that changes what they sum calls one of these on its own transaction, after its
// own write, so the summaries are never out of step with the log and the catalogue:
//
//   plays::count_album_play(tx, account, track, played_at)   after plays::count_track_play
//   plays::recount_album_plays(tx, account, track)           after plays::recount_track_plays
//   plays::album_of_track(tx, track)                         before a write that may move the
//   plays::track_moved(tx, track, old_album)                   track, then after it
//   plays::album_retitled(tx, album)                         after a write of the album's row
//   plays::recount_albums(tx, albums)                        after deleting tracks of the albums

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "storage/sqlite.hpp"

namespace tarnwick::storage::plays {

// Adds one submitted play at `played_at` of `track` to the account's summaries.
void count_album_play(storage::Connection& transaction, std::string_view account,
                      std::string_view track, std::int64_t played_at);

// Sets the account's summaries that hold `track` from its play summary, after plays of the track
// were deleted.
void recount_album_plays(storage::Connection& transaction, std::string_view account,
                         std::string_view track);

// The album the track is on now, when some account has played it (nothing otherwise: no summary
// holds the track, so its move changes none).
std::optional<std::string> album_of_track(storage::Connection& transaction, std::string_view track);

// After a write that may have moved a played track from `old_album`: when its album changed, both
// albums' rows are set again for every account that played it.
void track_moved(storage::Connection& transaction, std::string_view track,
                 const std::optional<std::string>& old_album);

// Copies the album's title onto its rows, after a write that may have changed it.
void album_retitled(storage::Connection& transaction, std::string_view album);

// Sets every account's rows of the albums in `albums` (a JSON array of ids) from the play
// summaries of their tracks, after tracks of them were deleted (an album with no played track
// left has no rows).
void recount_albums(storage::Connection& transaction, std::string_view albums);

} // namespace tarnwick::storage::plays
