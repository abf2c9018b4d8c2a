#pragma once

#include "library/scan/walk_report.hpp"
#include "util/uuid.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

// The scope of a partial scan, and the test that tells a stored track that is gone from one the
// scan did not look at (or could not read).
namespace tarnwick::library::scan {

inline constexpr std::size_t scope_limit = 64;

// The folders to walk for the folders the watcher saw change: sorted by bytes, without repeats or
// folders inside another listed one; a "clips" folder stands for its parent. Nothing (the whole
// library) for an entry that cannot be used safely, for no entries, or for more than 64 folders.
std::optional<std::vector<std::string>> scan_scope(const std::vector<std::string>& changed_folders);

// Whether a library-relative path lies under a folder: it equals the folder or begins with it
// and a "/". Everything lies under the library root "".
bool lies_under(std::string_view path, std::string_view folder);

struct MissingFilter {
    bool nothing_missing = false;                  // the walk could not place a failure
    std::optional<std::vector<std::string>> scope; // a partial scan's folders
    std::unordered_set<std::string, TextHash, std::equal_to<>> seen; // found this scan
    std::vector<std::string> unusable; // folders the walk could not use

    // True when the stored path was within the scan's reach and was not found.
    bool is_missing(std::string_view path) const;
};

// A stored track that shares a new file's content or relocation hint.
struct ExistingTrack {
    util::Uuid id;
    std::string relative_path;
    std::int64_t file_size = 0;
    std::int64_t file_modified_at = 0;
    std::string quick_hash;
    std::string full_hash;
    std::string lyrics_hash;
    bool is_available = false;
    std::optional<std::string> pid;
};

// Tracks that earlier files of the same scan have already taken over.
using ClaimedTracks = std::unordered_set<util::Uuid, util::UuidHash>;

// The candidates that may have moved to the new file: missing in this scan and not claimed, in
// the order given. A file is a move only when exactly one remains.
std::vector<ExistingTrack> relocation_candidates(std::vector<ExistingTrack> candidates,
                                                 const MissingFilter& filter,
                                                 const ClaimedTracks& claimed);

} // namespace tarnwick::library::scan
