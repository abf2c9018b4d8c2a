#include "catalog/server_properties.hpp"

#include "util/clock.hpp"

namespace tarnwick::catalog {

std::optional<std::string> server_property(const storage::Database& db, std::string_view key) {
    auto connection = db.acquire();
    return connection->cached("SELECT value FROM server_property WHERE key = ?")
        .bind(1, key)
        .scalar_text();
}

std::int64_t request_full_rescan(const storage::Database& db) {
    const std::int64_t now = util::now_millis(); // one time for both columns
    auto guard = storage::write_lock(db);
    auto connection = db.acquire();
    return connection
        ->cached("UPDATE library SET full_scan_requested_at = ?, updated_at = ? WHERE "
                 "full_scan_requested_at IS NULL")
        .bind(1, now)
        .bind(2, now)
        .run();
}

bool request_full_rescan_of(const storage::Database& db, const util::Uuid& library_id,
                            std::optional<std::chrono::steady_clock::time_point> deadline) {
    const std::int64_t now = util::now_millis();
    auto guard = storage::write_lock(db, deadline);
    auto connection = db.acquire(deadline);
    return connection
               ->cached("UPDATE library SET full_scan_requested_at = ?, updated_at = ? WHERE id = "
                        "? AND full_scan_requested_at IS NULL")
               .bind(1, now)
               .bind(2, now)
               .bind(3, library_id.to_string())
               .run() > 0;
}

} // namespace tarnwick::catalog
