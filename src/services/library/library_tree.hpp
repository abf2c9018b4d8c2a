#pragma once

// A library's folders as its files lie on disk: one level at a time, derived on every request
// from the relative paths of the library's available tracks (nothing of it is stored). A level
// lists its sub-folders first, then the tracks lying directly in it, paged as one list.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/database.hpp"
#include "storage/rows/track_rows.hpp"
#include "util/uuid.hpp"

namespace tarnwick::services::library {

// A folder of a library named by its relative path. `prefix` is the path and "/" (empty at the
// root); `upper_bound` is the path and "0", the code point after "/", so that byte-wise
// `prefix` <= p < `upper_bound` holds exactly for the paths p beneath the folder. The root has
// no upper bound.
struct FolderPath {
    std::string path;
    std::string prefix;
    std::optional<std::string> upper_bound;
};

// The folder a client named, or nothing: more than 4096 code points, a NUL or a backslash, or an
// empty, "." or ".." segment (so also a leading, trailing or doubled "/"). Empty is the root.
std::optional<FolderPath> parse_folder_path(std::string_view text);

// Where the part of a relative path below the folder starts, for SQL's `substr`: the code
// points of `prefix` plus one (SQLite counts characters of text, not bytes).
std::int64_t substr_start(const FolderPath& folder);

struct DiskFolder {
    std::string name;
    std::string path;
    std::int64_t track_count = 0;        // available tracks directly in it
    std::int64_t nested_track_count = 0; // available tracks anywhere beneath it
};

// A track under its file name (the last segment of its relative path).
struct DiskTrack {
    std::string name;
    storage::rows::SongItem song;
};

struct DiskListing {
    std::string path;
    std::int64_t folder_total = 0;
    std::int64_t track_total = 0;
    std::vector<DiskFolder> folders;
    std::vector<DiskTrack> tracks;
};

inline constexpr std::int64_t kMaxTreePage = 500;

// One page of a folder's listing for a member of the library (any role). Invalid for an offset
// below 0, a limit outside 1..500 or a refused folder text, checked before anything is read;
// NotFound for a library the account is not a member of and for a folder other than the root
// with no available track beneath it; Database for a storage failure.
DiskListing list_level(const storage::Database& db, const util::Uuid& account,
                       const util::Uuid& library_id, std::string_view folder, std::int64_t offset,
                       std::int64_t limit);

} // namespace tarnwick::services::library
