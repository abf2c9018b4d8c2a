#include "catalog/scan_jobs.hpp"

#include "util/assert.hpp"
#include "util/clock.hpp"

namespace tarnwick::catalog::scan_jobs {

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
    const auto now = util::clock::now_millis();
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

std::optional<storage::ScanJobRecord> scan_for_member(const storage::Database& db,
                                                      const util::Uuid& scan_id,
                                                      const util::Uuid& account_id) {
    auto connection = db.acquire();
    auto stmt = connection->cached("SELECT j.* FROM scan_job j JOIN library_member m ON "
                                   "m.library_id = j.library_id WHERE j.id = ? AND m.user_id = ?");
    stmt.bind(1, scan_id.to_string()).bind(2, account_id.to_string());
    if (!stmt.step()) {
        return std::nullopt;
    }
    auto record = storage::ScanJobRecord::from_row(stmt.row());
    stmt.reset();
    return record;
}

} // namespace tarnwick::catalog::scan_jobs
