#include "storage/sync/sync_feed.hpp"

#include <boost/json/parse.hpp>

#include "storage/decode.hpp"
#include "util/clock.hpp"
#include "util/service_error.hpp"

namespace tarnwick::storage::sync {

SyncChange decode_change_row(const storage::Row& row) {
    SyncChange change;
    change.payload = storage::col_text(row, "payload_json");
    change.cursor = storage::col_int(row, "cursor");
    change.event_id = storage::decode_uuid(storage::col_text(row, "event_id"));
    change.operation_id = storage::decode_uuid(storage::col_text(row, "operation_id"));
    if (const auto device = storage::col_opt_text(row, "origin_device_id")) {
        change.origin_device_id = storage::decode_uuid(*device);
    }
    change.entity_type = storage::col_text(row, "entity_type");
    change.entity_id = storage::decode_uuid(storage::col_text(row, "entity_id"));
    change.action = storage::col_text(row, "action");
    boost::system::error_code error;
    boost::json::parse(change.payload, error);
    if (error) {
        throw storage::DecodeError::column_decode("payload_json", error.message());
    }
    change.changed_at = storage::col_int(row, "changed_at");
    return change;
}

SyncPage read_changes(const storage::Database& db, const util::Uuid& account, std::int64_t after,
                      std::int64_t limit) {
    if (after < 0 || limit < 1 || limit > max_page_limit) {
        throw util::ServiceError::invalid();
    }
    {
        auto conn = db.acquire();
        const auto floor = conn->cached("SELECT MIN(cursor) FROM sync_event").scalar_int();
        if (floor && after < *floor - 1) {
            throw CursorExpired();
        }
    }
    auto conn = db.acquire();
    auto stmt = conn->cached(
        "SELECT cursor, event_id, operation_id, origin_device_id, entity_type, entity_id, "
        "action, payload_json, changed_at FROM sync_event WHERE user_id=? AND cursor>? ORDER BY "
        "cursor LIMIT ?");
    stmt.bind(1, account.to_string()).bind(2, after).bind(3, limit + 1);
    SyncPage page;
    std::int64_t rows = 0;
    for (storage::Row row : stmt.rows()) {
        if (++rows > limit) {
            page.has_more = true; // the look-ahead row: never decoded
            break;
        }
        page.changes.push_back(decode_change_row(row));
    }
    stmt.reset();
    page.next_cursor = page.changes.empty() ? after : page.changes.back().cursor;
    return page;
}

std::int64_t journal_max_cursor(storage::Connection& connection) {
    return connection.cached("SELECT COALESCE(MAX(cursor), 0) FROM sync_event")
        .scalar_int()
        .value_or(0);
}

bool acknowledge(const storage::Database& db, const util::Uuid& account,
                 const util::Uuid& device_id, std::int64_t cursor,
                 std::optional<std::chrono::steady_clock::time_point> deadline) {
    if (cursor < 0) {
        return false;
    }
    {
        // Read without the lock: the journal only grows, so a cursor accepted against this
        // maximum stays at or below the one the write sees.
        auto conn = db.acquire(deadline);
        if (cursor > journal_max_cursor(*conn)) {
            return false;
        }
    }
    auto conn = db.acquire(deadline);
    const std::string user = account.to_string();
    const std::string device = device_id.to_string();
    auto guard = storage::write_lock(db, deadline);
    // SQLite's parser needs the WHERE for an upsert fed by a SELECT.
    conn->cached("INSERT INTO sync_ack (user_id, device_id, cursor, acknowledged_at) SELECT ?, ?, "
                 "?, ? WHERE EXISTS ( SELECT 1 FROM device WHERE id=? AND user_id=? AND "
                 "revoked_at IS NULL ) ON CONFLICT (user_id, device_id) DO UPDATE SET "
                 "cursor=MAX(sync_ack.cursor, excluded.cursor), "
                 "acknowledged_at=excluded.acknowledged_at")
        .bind(1, user)
        .bind(2, device)
        .bind(3, cursor)
        .bind(4, util::now_millis())
        .bind(5, device)
        .bind(6, user)
        .run();
    return conn->changes() == 1;
}

} // namespace tarnwick::storage::sync
