#pragma once

// Metadata corrections: a track's tag-derived fields corrected in `track_override`, beside the
// scanned row, so that no rescan undoes them and the audio file is never written. The scanner
// writes `track` from the file and reads the remaining title, artists and genres corrections
// back on every apply; the song projection merges the scalar ones.
//
// This lives beside the scanner because handing an artists or genres list back to the file
// reads the file again (`scan::read_file_tags`) and re-applies it to the catalogue.

#include <chrono>
#include <optional>
#include <string_view>

#include "storage/database.hpp"
#include "storage/rows/track_rows.hpp"
#include "util/uuid.hpp"
#include "json/requests.hpp"

namespace tarnwick::library::scan {
class ScannerHandle;
}

namespace tarnwick::library::lifecycle {

inline constexpr std::string_view track_metadata_log_target =
    "tarnwick_server::services::track_metadata";

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// The patch as the service applies it: Invalid for a year outside 1..9999 or a negative track
// or disc number; texts trimmed, a blank one read as null; list elements trimmed and blank ones
// dropped (order and repeats kept; an emptied list stays the empty list).
json::TrackMetadataPatch normalised(json::TrackMetadataPatch patch);

// Merges the patch into the track's correction (absent keeps, null removes, a value sets) and
// answers the track as the account now sees it. Owners and managers only: NotFound for a track
// the account cannot see, Forbidden for a listener, Invalid for a bad value or an unreadable
// stored role. An empty patch writes nothing. Removing an artists or genres correction reads the
// file again before the write lock and re-applies it (Unavailable, with nothing changed, when
// that read fails); otherwise the lists given are rebuilt in place, the full-text row refreshed
// and one "track" "upsert" event recorded with the origin device. A song that cannot be loaded
// after the commit is NotFound, though the correction is stored.
storage::rows::SongItem
set_correction(const storage::Database& db, const scan::ScannerHandle& scanner,
               const util::Uuid& account, const util::Uuid& track, json::TrackMetadataPatch patch,
               const std::optional<util::Uuid>& origin_device, Deadline deadline = std::nullopt);

} // namespace tarnwick::library::lifecycle
