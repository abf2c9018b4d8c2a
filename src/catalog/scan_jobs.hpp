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

namespace tarnwick::catalog::scan_jobs {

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
std::optional<storage::ScanJobRecord> scan_for_member(const storage::Database& db,
                                                      const util::Uuid& scan_id,
                                                      const util::Uuid& account_id);

} // namespace tarnwick::catalog::scan_jobs
