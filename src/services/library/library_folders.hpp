#pragma once

// The library folder operations: the filed tree, a folder's tracks, and the writes (create,
// rename and move, delete, placing tracks). Any member reads; only owners and managers write,
// a listener being refused with Forbidden and a stranger with NotFound (membership is the only
// way in, whatever the account's own role).
//
// Each write runs on the request's worker: the name rule first (no lock), then the write lock
// (given up at the deadline), one immediate transaction holding the role, the checks, the write
// and the read-back, and the commit. Refusals are `ServiceError`s without a message.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "storage/database.hpp"
#include "storage/rows/library_rows.hpp"
#include "storage/rows/track_rows.hpp"
#include "util/uuid.hpp"
#include "json/folder_requests.hpp"

namespace tarnwick::services::library {

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// Placements take at most this many ids per request, repeats counted.
inline constexpr std::size_t kMaxPlacementIds = 500;

// Every folder of the library by name (natural order), then id, with the available tracks filed
// nowhere. NotFound unless the account is a member.
storage::rows::FiledTree folder_tree(const storage::Database& db, const util::Uuid& account,
                                     const util::Uuid& library, Deadline deadline = std::nullopt);

// A new folder at the root or under `parent_id` (a folder of the same library, at depth 15 or
// less); Invalid for a refused name, too deep a parent or a full library; Conflict for a sibling
// of the same folded name.
storage::rows::FiledFolder create_folder(const storage::Database& db, const util::Uuid& account,
                                         const util::Uuid& library,
                                         const json::CreateFolderRequest& request,
                                         Deadline deadline = std::nullopt);

// Renames and/or moves a folder with its subtree; `updated_at` is rewritten even for an empty
// patch. Invalid for a refused name, a move under itself or a descendant, or past depth 16.
storage::rows::FiledFolder update_folder(const storage::Database& db, const util::Uuid& account,
                                         const util::Uuid& folder, const json::FolderPatch& patch,
                                         Deadline deadline = std::nullopt);

// Deletes the folder and its subtree; answers how many placements went with them (the tracks
// now unfiled, available or not).
std::int64_t delete_folder(const storage::Database& db, const util::Uuid& account,
                           const util::Uuid& folder, Deadline deadline = std::nullopt);

// Which tracks a page lists: those filed directly in a folder, or (no folder) the library's
// unfiled ones.
using FolderChoice = std::optional<util::Uuid>;

// One page of the available tracks of the choice in album order. Paging first (offset >= 0,
// limit 1..500, defaults 0 and 100: Invalid otherwise), then access (NotFound).
std::vector<storage::rows::SongItem>
folder_tracks(const storage::Database& db, const util::Uuid& account, const util::Uuid& library,
              const FolderChoice& folder, std::optional<std::int64_t> offset,
              std::optional<std::int64_t> limit, Deadline deadline = std::nullopt);

// Files the tracks into the folder (none: unfiles them), all or nothing. More than 500 ids is
// Invalid before anything else; every id must name an available track of the library (else
// NotFound, nothing changed). Answers the number of distinct ids.
std::int64_t place_tracks(const storage::Database& db, const util::Uuid& account,
                          const util::Uuid& library, std::span<const util::Uuid> track_ids,
                          const std::optional<util::Uuid>& folder,
                          Deadline deadline = std::nullopt);

} // namespace tarnwick::services::library
