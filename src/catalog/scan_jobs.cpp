#include "catalog/scan_jobs.hpp"

#include "storage/decode.hpp"
#include "util/assert.hpp"
#include "util/clock.hpp"

namespace tarnwick::catalog {

void record_scan_error(const storage::Database& db, const util::Uuid& scan_id,
                       const std::vector<ScanErrorEntry>& entries) {
    if (entries.empty()) {
        return;
    }
    auto guard = storage::write_lock(db);
    auto tx = storage::begin_immediate(db);
    record_scan_error(*tx, scan_id, entries);
    tx.commit();
}

void record_scan_error(storage::Connection& transaction, const util::Uuid& scan_id,
                       const std::vector<ScanErrorEntry>& entries) {
    TW_ASSERT(transaction.in_transaction(),
              "scan errors are written on the caller's write transaction");
    const auto now = util::now_millis();
    const std::string scan = scan_id.to_string();
    for (const auto& [path, message] : entries) {
        transaction
            .cached("INSERT INTO scan_error (scan_id, relative_path, message, created_at) VALUES "
                    "(?, ?, ?, ?)")
            .bind(1, scan)
            .bind(2, path)
            .bind(3, message)
            .bind(4, now)
            .run();
    }
}

std::optional<storage::rows::ScanJobRecord> scan_for_member(const storage::Database& db,
                                                            const util::Uuid& scan_id,
                                                            const util::Uuid& account_id) {
    auto connection = db.acquire();
    auto stmt = connection->cached("SELECT j.* FROM scan_job j JOIN library_member m ON "
                                   "m.library_id = j.library_id WHERE j.id = ? AND m.user_id = ?");
    stmt.bind(1, scan_id.to_string()).bind(2, account_id.to_string());
    if (!stmt.step()) {
        return std::nullopt;
    }
    auto record = storage::rows::ScanJobRecord::from_row(stmt.row());
    stmt.reset();
    return record;
}

std::vector<ScanHistoryEntry> scan_history(storage::Connection& connection,
                                           const util::Uuid& library_id, std::int64_t limit,
                                           std::int64_t offset) {
    TW_ASSERT(limit > 0 && offset >= 0, "a history page is at least one scan, from offset 0 on");
    std::vector<ScanHistoryEntry> entries;
    {
        // The library's index on (library_id, created_at DESC) walks the page in order.
        auto stmt = connection.cached("SELECT * FROM scan_job WHERE library_id = ? ORDER BY "
                                      "created_at DESC, id DESC LIMIT ? OFFSET ?");
        stmt.bind(1, library_id.to_string()).bind(2, limit).bind(3, offset);
        while (stmt.step()) {
            const storage::Row& row = stmt.row();
            ScanHistoryEntry entry;
            entry.scan = storage::rows::ScanJobRecord::from_row(row);
            entry.trigger = storage::col_text(row, "trigger");
            entry.full_scan = storage::col_int(row, "full_scan") != 0;
            entry.created_at = storage::col_int(row, "created_at");
            entry.started_at = storage::col_opt_int(row, "started_at");
            entry.completed_at = storage::col_opt_int(row, "completed_at");
            entries.push_back(std::move(entry));
        }
    }
    auto errors = connection.cached(
        "SELECT relative_path, message FROM scan_error WHERE scan_id = ? ORDER BY id LIMIT ?");
    for (auto& entry : entries) {
        errors.reset();
        errors.bind(1, entry.scan.id.to_string()).bind(2, max_error_files);
        while (errors.step()) {
            entry.error_files.emplace_back(errors.row().text(0), errors.row().text(1));
        }
    }
    return entries;
}

} // namespace tarnwick::catalog
