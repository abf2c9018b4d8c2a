#include "catalog/server_properties.hpp"

#include "util/clock.hpp"

namespace tarnwick::catalog::libraries {

std::optional<std::string> server_property(const storage::Database& db, std::string_view key) {
    auto connection = db.acquire();
    return connection->cached("SELECT value FROM server_property WHERE key = ?")
        .bind(1, key)
        .scalar_text();
}

std::int64_t request_full_rescan(const storage::Database& db) {
    const std::int64_t now = util::clock::now_millis(); // one time for both columns
    auto guard = storage::write_lock(db);
    auto connection = db.acquire();
    return connection
        ->cached("UPDATE library SET full_scan_requested_at = ?, updated_at = ? WHERE "
                 "full_scan_requested_at IS NULL")
        .bind(1, now)
        .bind(2, now)
        .run();
}

} // namespace tarnwick::catalog::libraries
