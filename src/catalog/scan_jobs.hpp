#pragma once

// The scan-job records that other parts call on: the errors a scan records beside its row, and
// a scan as a member of its library reads it.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "storage/database.hpp"
#include "storage/rows/library_rows.hpp"
#include "util/uuid.hpp"

namespace tarnwick::catalog {

// (relative path, message) of one file or folder the scan could not use.
using ScanErrorEntry = std::pair<std::string, std::string>;

// Appends one `scan_error` row per entry, in order, with one time, in one write transaction
// under the write lock: all of them or none. An empty list touches neither lock nor database.
void record_scan_error(const storage::Database& db, const util::Uuid& scan_id,
                       const std::vector<ScanErrorEntry>& entries);

// The same rows on the caller's write transaction (whose writer holds the write lock).
void record_scan_error(storage::Connection& transaction, const util::Uuid& scan_id,
                       const std::vector<ScanErrorEntry>& entries);

// The scan when the account is a member of its library; nothing for a scan that does not exist
// or that the account may not see.
std::optional<storage::rows::ScanJobRecord> scan_for_member(const storage::Database& db,
                                                            const util::Uuid& scan_id,
                                                            const util::Uuid& account_id);

// One past or current scan of a library as its maintainers review it: the record, how it came
// about and when, and the first of the files it could not use.
struct ScanHistoryEntry {
    storage::rows::ScanJobRecord scan;
    std::string trigger;
    bool full_scan = false;
    std::int64_t created_at = 0;
    std::optional<std::int64_t> started_at;
    std::optional<std::int64_t> completed_at;
    std::vector<ScanErrorEntry> error_files; // at most `max_error_files`, in the order recorded
};

inline constexpr std::int64_t max_error_files = 100;

// The library's scans, newest first, a page of `limit` after `offset`, each with its first
// error files: one statement for the page and one per scan, on the caller's connection.
std::vector<ScanHistoryEntry> scan_history(storage::Connection& connection,
                                           const util::Uuid& library_id, std::int64_t limit,
                                           std::int64_t offset);

} // namespace tarnwick::catalog
