#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/rows/track_rows.hpp"
#include "util/uuid.hpp"

namespace tarnwick::storage::rows {

// A playlist as every read returns it: its songs as the reader sees them, in position order
// (one track may stand in it more than once).
struct PlaylistItem {
    util::Uuid id;
    util::Uuid owner_id;
    std::string owner_username;
    std::string name;
    std::optional<std::string> comment;
    bool is_public = false;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    std::vector<SongItem> songs;
};

// A playlist without its songs, for listings: the songs of `playlist` are left empty; the
// entries the reader sees (repeats counted) and the sum of their durations, each cut to whole
// seconds as a song shows its own.
struct PlaylistSummary {
    PlaylistItem playlist;
    std::int64_t song_count = 0;
    std::int64_t duration_seconds = 0;
};

// Why an import left a target of a playlist file unresolved, in the order of the words.
enum class UnresolvedReason { NoMatch, Ambiguous, NotAPath, Duplicate };

// The hyphenated words the import report writes.
constexpr std::string_view unresolved_reason_text(UnresolvedReason reason) noexcept {
    switch (reason) {
    case UnresolvedReason::NoMatch:
        return "no-match";
    case UnresolvedReason::Ambiguous:
        return "ambiguous";
    case UnresolvedReason::NotAPath:
        return "not-a-path";
    case UnresolvedReason::Duplicate:
        return "duplicate";
    }
    return "no-match";
}

// One target of a playlist file that the import did not turn into a track.
struct UnresolvedEntry {
    std::uint64_t line = 0;           // one-based line in the file
    std::string entry;                // the target as written
    std::optional<std::string> title; // its #EXTINF text, when the file carried one
    UnresolvedReason reason = UnresolvedReason::NoMatch;
};

// What an import made of a playlist file. `playlist` is absent on a dry run, which is also what
// chooses the answer's status (200 for a dry run, 201 for a created playlist).
struct PlaylistImport {
    std::optional<PlaylistItem> playlist;
    std::string name;
    std::string encoding; // the detector's encoding name; written with ASCII letters lowered
    std::uint64_t entries = 0;
    std::uint64_t resolved = 0;
    std::vector<UnresolvedEntry> unresolved;
};

} // namespace tarnwick::storage::rows
