#pragma once

// The file-level reads of a library's tracks: one page of the track list (by title or by
// full-text search, available or not, the `track` row's own values), and what the file says
// beside a track's metadata correction. Reads only: pooled connections, no lock, no transaction.
// Failures are `ServiceError`s (Database for a statement, row or pool failure).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/database.hpp"
#include "storage/rows/track_rows.hpp"
#include "util/uuid.hpp"

namespace tarnwick::catalog {

// A track's values as the last scan wrote them, for the fields a correction can stand over.
struct TrackSourceTags {
    std::string title;
    std::optional<std::string> sort_title;
    std::optional<std::int64_t> year;
    std::optional<std::int64_t> track_number;
    std::optional<std::int64_t> disc_number;
    std::optional<std::string> musicbrainz_recording_id;
    std::optional<std::string> comment;
};

// The stored correction, field by field; none where the field is not corrected.
struct TrackOverrideValues {
    std::optional<std::string> title;
    std::optional<std::string> sort_title;
    std::optional<std::int64_t> year;
    std::optional<std::int64_t> track_number;
    std::optional<std::int64_t> disc_number;
    std::optional<std::string> musicbrainz_recording_id;
    std::optional<std::string> comment;
    std::optional<std::vector<std::string>> artists;
    std::optional<std::vector<std::string>> genres;
};

struct TrackOverrides {
    TrackSourceTags source;
    TrackOverrideValues overrides;
};

// The largest (and default) page of the track list.
inline constexpr std::int64_t kMaxTrackPage = 500;
// The search text is cut to this many characters before it becomes a match expression.
inline constexpr std::size_t kTrackSearchChars = 128;

// One page of a library's tracks for a member of it: NotFound when the library is missing or
// the account is not a member (checked first), then Invalid for an offset below 0 or a limit
// outside 1..500 (defaults 0 and 500). With search text holding a word, the tracks whose
// full-text row matches, best first then by id; otherwise every track by title (NOCASE), then
// id. Missing tracks are listed too; no correction is merged.
std::vector<storage::rows::TrackRecord>
library_tracks(const storage::Database& db, const util::Uuid& account, const util::Uuid& library_id,
               const std::optional<std::string>& search, std::optional<std::int64_t> offset,
               std::optional<std::int64_t> limit);

// How many tracks `library_tracks` lists in all for the same account, library and search text,
// whatever the paging window: 0 for an account that is no member (call it after the page, which
// refuses that account).
std::int64_t count_library_tracks(const storage::Database& db, const util::Uuid& account,
                                  const util::Uuid& library_id,
                                  const std::optional<std::string>& search);

// The file's values and the stored correction of a track for any member of its library
// (NotFound otherwise). A stored list that is not a JSON array of texts reads as none.
TrackOverrides track_overrides(const storage::Database& db, const util::Uuid& account,
                               const util::Uuid& track_id);

} // namespace tarnwick::catalog
