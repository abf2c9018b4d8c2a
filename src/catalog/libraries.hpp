#pragma once

// Library reads: every library, one library through a membership, the account's libraries with
// its role and feed head, the scan status of its libraries, and a library's settings. Not found is
// an absent result or an empty list; a failing statement, an undecodable row or an unavailable pool
// is `ServiceError::Database`.

#include <cstdint>
#include <optional>
#include <vector>

#include "storage/database.hpp"
#include "storage/rows/library_rows.hpp"
#include "util/uuid.hpp"

namespace tarnwick::catalog {

// Every library, oldest first, whatever the memberships.
std::vector<storage::rows::LibraryRoot> all_libraries(const storage::Database& db);

// The library when the account is a member of it in any role; a missing library and one the
// account is not a member of look alike.
std::optional<storage::rows::LibraryRoot> member_library(const storage::Database& db,
                                                         const util::Uuid& account,
                                                         const util::Uuid& library_id);

// The account's libraries by name (NOCASE), then id, each with the account's role and the head
// of its change feed (the newest event's cursor, or the trimming watermark when that is larger).
std::vector<storage::rows::LibraryAccess> libraries_for_member(const storage::Database& db,
                                                               const util::Uuid& account);

// A library's editable settings, on a connection the caller holds (inside its own transaction,
// for instance) or on the pool.
std::optional<storage::rows::LibrarySettings> library_settings(storage::Connection& conn,
                                                               const util::Uuid& library_id);
std::optional<storage::rows::LibrarySettings> library_settings(const storage::Database& db,
                                                               const util::Uuid& library_id);

// Whether a scan of one of the account's libraries is queued or running, and how many available
// tracks its libraries hold.
struct ScanStatus {
    bool scanning = false;
    std::int64_t tracks = 0;
};
ScanStatus scan_status(const storage::Database& db, const util::Uuid& account);

} // namespace tarnwick::catalog
