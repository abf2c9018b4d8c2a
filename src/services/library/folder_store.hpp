#pragma once

// The folder store: the queries every folder operation shares, each on a connection the caller
// hands in (a pooled one, or the writer's open immediate transaction, so that checks and the
// write see one state), and the role rule of the feature. Identifiers are bound as lower-case
// hyphenated text. A failing statement is `ServiceError::Database`.
//
// Filed folders live only in `library_folder` and `track_placement`; nothing on disk is ever
// touched for them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "storage/rows/library_rows.hpp"
#include "storage/sqlite.hpp"
#include "util/uuid.hpp"

namespace tarnwick::services::library {

// Every recursive walk of the tree stops at this many levels, whatever the stored links hold.
inline constexpr std::int64_t kWalkBound = 64;
// A root folder has depth 1; no folder lies deeper than this.
inline constexpr std::int64_t kMaxDepth = 16;
// A library holds at most this many folders.
inline constexpr std::int64_t kMaxFolders = 5000;

// The folder with the count of available tracks filed directly in it. No row is a database
// failure: callers read back a folder they have just written in the same transaction. A stored
// id that is no UUID is Invalid.
storage::rows::FiledFolder folder_with_count(storage::Connection& conn, const util::Uuid& folder);

// The account's role in the library: NotFound without a membership, Invalid for a stored role
// text other than the three.
storage::rows::LibraryRole member_role(storage::Connection& conn, const util::Uuid& account,
                                       const util::Uuid& library);

// Conflict when another folder under the same parent (none: the root, which counts as one
// parent) has the key; `excluded` (rename and move pass the folder itself) never collides.
void check_sibling_name(storage::Connection& conn, std::string_view library_id,
                        const std::optional<std::string>& parent_id, std::string_view name_key,
                        const std::optional<util::Uuid>& excluded);

// A folder's library (as stored) and the account's role there: NotFound when there is no such
// folder or the account is no member of its library; Invalid for an unknown role text.
struct FolderAccess {
    std::string library_id;
    storage::rows::LibraryRole role = storage::rows::LibraryRole::Listener;
};
FolderAccess folder_role(storage::Connection& conn, const util::Uuid& account,
                         const util::Uuid& folder);

// NotFound unless the folder exists in that library.
void folder_in_library(storage::Connection& conn, const util::Uuid& folder,
                       std::string_view library_id);

// The number of folders from this one up to its root, itself included: 1 for a root folder, 0
// when no folder has the id, never more than `kWalkBound`.
std::int64_t folder_depth(storage::Connection& conn, const util::Uuid& folder);

// Writes need the owner or a manager: a listener is Forbidden (answered like a stranger).
void require_editor(storage::rows::LibraryRole role);

} // namespace tarnwick::services::library
