#pragma once

// What the accounts are listening to now, as one reader may see it.

#include <cstdint>
#include <string>
#include <vector>

#include "storage/database.hpp"
#include "storage/rows/track_rows.hpp"
#include "util/uuid.hpp"

namespace tarnwick::playback {

// One listener's current track.
struct NowPlayingEntry {
    std::string username;
    SongItem song; // loaded for the reader
    std::int64_t started_at = 0;
};

// Every enabled account's now-playing row, newest start first (then the listener's id), as far
// as `reader` may see the track (an available track of one of its libraries). Throws
// `ServiceError::Database`.
std::vector<NowPlayingEntry> read_now_playing(const database::Database& db,
                                              const util::Uuid& reader);

} // namespace tarnwick::playback
