#include "catalog/server_properties.hpp"

#include "util/clock.hpp"

namespace tarnwick::libraries {

std::optional<std::string> server_property(const database::Database& db, std::string_view key) {
    auto connection = db.acquire();
    return connection->cached("SELECT value FROM server_property WHERE key = ?")
        .bind(1, key)
        .scalar_text();
}

std::int64_t request_full_rescan(const database::Database& db) {
    auto guard = database::write_lock(db);
    auto connection = db.acquire();
    return connection
        ->cached("UPDATE library SET full_scan_requested_at = ?, updated_at = ? WHERE "
                 "full_scan_requested_at IS NULL")
        .bind(1, clock::now_millis())
        .bind(2, clock::now_millis())
        .run();
}

} // namespace tarnwick::libraries
