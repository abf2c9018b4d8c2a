#pragma once

// What a library needs: twelve lists of its health report (tags with gaps, albums whose tracks
// disagree, probable copies, lossless files with a lossy wall, joined credits waiting for a
// decision), how many items each holds, and the tracks behind each track list. Only available
// tracks are judged, by their corrected values; everything here only reads.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/database.hpp"
#include "storage/rows/track_rows.hpp"
#include "util/uuid.hpp"

namespace tarnwick::services::library {

// The lists in display order: the summary answers them in this order.
enum class AttentionCategory {
    SplitCredits,
    MissingArtist,
    MissingAlbum,
    MissingYear,
    MissingTrackNumber,
    MissingCover,
    AlbumYearConflict,
    CompilationNoAlbumArtist,
    DuplicateTrackNumber,
    TrackNumberGap,
    ProbableDuplicate,
    ProbableFakeLossless,
};

inline constexpr std::array<std::string_view, 12> kCategoryWords = {
    "split_credits",          "missing_artist",
    "missing_album",          "missing_year",
    "missing_track_number",   "missing_cover",
    "album_year_conflict",    "compilation_no_album_artist",
    "duplicate_track_number", "track_number_gap",
    "probable_duplicate",     "probable_fake_lossless",
};

std::string_view category_word(AttentionCategory category) noexcept;

// The track category the text names, byte for byte; "split_credits" is no track category.
std::optional<AttentionCategory> parse_category(std::string_view text) noexcept;

// The SQL condition of a track category other than split credits and probable duplicates, over
// a track `t`, its album `alb` (left-joined) and its correction `ovr` (left-joined). The count
// and the list of a category both use it.
std::string_view category_rule(AttentionCategory category);

struct AttentionCount {
    AttentionCategory category = AttentionCategory::SplitCredits;
    std::int64_t count = 0;
};

// One available track as the duplicate grouping reads it: its id as stored, its corrected title
// and its length.
struct DuplicateTrackRow {
    std::string id;
    std::string title;
    std::int64_t duration_ms = 0;
};

// One artist participant (role "artist") of an available track, as stored.
struct ArtistParticipant {
    std::string track_id;
    std::string artist_id;
};

struct DuplicateMember {
    util::Uuid track_id;
    std::int64_t group = 0; // numbered from 1
    bool operator==(const DuplicateMember&) const = default;
};

// Lengths within this of a neighbour in a bucket make one group.
inline constexpr std::int64_t kDuplicateToleranceMs = 2000;

// The groups of tracks with one loose title key, the same artist ids and lengths chained within
// the tolerance: buckets in key byte order, groups shortest first, numbered across buckets.
// A track id that is not UUID text fails the whole grouping (ServiceError Invalid).
std::vector<DuplicateMember> group_duplicates(const std::vector<DuplicateTrackRow>& tracks,
                                              const std::vector<ArtistParticipant>& participants);

// Reads the library's available tracks and their artist participants, then groups them.
// Database failures as ServiceError Database; a failure of the grouping itself (other than a
// bad id) as Unavailable.
std::vector<DuplicateMember> probable_duplicates(const storage::Database& db,
                                                 const util::Uuid& library);

// The same grouping, kept until a commit writes a table it read (catalog/remembered.hpp).
std::shared_ptr<const std::vector<DuplicateMember>>
kept_probable_duplicates(const storage::Database& db, const util::Uuid& library);

// The number of available tracks of the library that meet the category's rule.
std::int64_t count_category(storage::Connection& conn, const util::Uuid& library,
                            AttentionCategory category);

// The twelve counts in display order, for an owner or a manager of the library (NotFound or
// Forbidden otherwise, before anything else is read). The track categories other than the
// probable copies are the counts their writers keep (attention_count); the probable copies and
// the joined credits are grouped from the rows, each kept until a commit writes a table it read.
std::vector<AttentionCount> attention_summary(const storage::Database& db,
                                              const util::Uuid& account, const util::Uuid& library);

struct AttentionTrack {
    storage::rows::SongItem song;
    std::optional<std::int64_t> duplicate_group; // only in the probable-duplicate list
};

// One page of a track category: offset at least 0, limit 1 to 500 (Invalid otherwise, before
// the gate), then the owner-or-manager gate. Album title (NULL last), disc, number, title, id.
std::vector<AttentionTrack> attention_tracks(const storage::Database& db, const util::Uuid& account,
                                             const util::Uuid& library, AttentionCategory category,
                                             std::optional<std::int64_t> offset,
                                             std::optional<std::int64_t> limit);

} // namespace tarnwick::services::library
