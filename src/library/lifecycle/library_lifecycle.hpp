#pragma once

// Operations on one library's settings: the caller's standing in the library, the audit events
// of library changes, the registration of a new library, and the edit of a library's name, root,
// link following, watching and uploads. The JSON API and the command line call the same functions.
//
// These live beside the scanner because the edit tries the library's maintenance lock, queues
// a scan and wakes the watcher.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "library/library_state.hpp"
#include "storage/rows/library_rows.hpp"
#include "storage/sqlite.hpp"
#include "util/uuid.hpp"

namespace tarnwick::library::lifecycle {

// What an account is to one library, strongest first.
enum class LibraryStanding { Administrator = 0, Owner = 1, Manager = 2, Listener = 3 };

// `Administrator` needs `admin_authority` and an enabled "admin" account; otherwise the
// membership role decides. No library, or no standing: ServiceError NotFound.
LibraryStanding library_standing(storage::Connection& connection, const util::Uuid& library_id,
                                 const util::Uuid& actor, bool admin_authority);

// One audit event on the caller's connection or transaction, details as compact JSON text.
// No actor: the system acted. A failure is ServiceError Database.
void record_audit(storage::Connection& connection, const std::optional<util::Uuid>& actor,
                  std::string_view kind, const util::Uuid& subject, std::string_view details_json);

// Registers a new library: its row, its owner's membership and "library.created" (the owner as
// actor), in one immediate transaction under the write lock (waited for until `deadline`);
// nothing stays when a step fails. `library.name` is stored as given (the caller trims it) and
// `library.root_path` as its text. The callers judge the folder and the name before, and queue
// the first scan after. A failing statement is thrown as storage::Error: a root another
// library has is a uniqueness violation, a name the table refuses a check violation. An owner
// whose deletion has begun is ServiceError Conflict.
void register_library(const storage::Database& db, const storage::rows::LibraryRoot& library,
                      const util::Uuid& owner, storage::rows::LibraryVisibility visibility,
                      std::int64_t now,
                      std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// True for a uniqueness violation (the statement would have made a second row with a key
// another row has).
bool is_duplicate_key(const storage::Error& error);

struct LibraryUpdate {
    std::optional<std::string> name{};
    std::optional<std::string> path{};
    std::optional<bool> follow_links{};
    std::optional<bool> watch{};
    std::optional<bool> accepts_uploads{};
};

struct LibraryUpdated {
    std::optional<util::Uuid> scan_id; // the scan a new root or links setting queued
};

// The requested root as an existing directory that is not itself a link, canonical; ServiceError
// Invalid otherwise (a canonical path that is not valid UTF-8 included: it could not be stored).
std::filesystem::path resolve_new_root(std::string_view requested);

// True when the two paths name the same folder component by component (repeated or trailing
// separators and "." components make no difference).
bool same_root(const std::filesystem::path& a, const std::filesystem::path& b);

// The edit: checks in order (empty update, standing, permission, name, root, library lock),
// then one immediate transaction with the row, the audit events, the uploads change and the
// queued scan; after the commit and the release of both locks, the watcher wake-up and the scan.
LibraryUpdated edit_library(const library::LibraryState& state, const util::Uuid& actor,
                            const util::Uuid& library_id, const LibraryUpdate& update,
                            bool admin_authority);

} // namespace tarnwick::library::lifecycle
