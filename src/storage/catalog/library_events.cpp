#include "storage/catalog/library_events.hpp"
#include "util/assert.hpp"

namespace tarnwick::storage::catalog {

void record_library_event(storage::Connection& transaction, const util::Uuid& library_id,
                          std::string_view entity_type, const util::Uuid& entity_id,
                          std::string_view action, std::string_view payload_json,
                          std::int64_t changed_at,
                          const std::optional<util::Uuid>& origin_device_id) {
    TW_ASSERT(transaction.in_transaction(),
              "a library event lands in the transaction of the change it tells");
    auto stmt = transaction.cached(
        "INSERT INTO library_event (event_id, library_id, entity_type, entity_id, action, "
        "payload_json, changed_at, origin_device_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    stmt.bind(1, util::Uuid::v4().to_string());
    stmt.bind(2, library_id.to_string());
    stmt.bind(3, entity_type);
    stmt.bind(4, entity_id.to_string());
    stmt.bind(5, action);
    stmt.bind(6, payload_json);
    stmt.bind(7, changed_at);
    if (origin_device_id) {
        stmt.bind(8, origin_device_id->to_string());
    } else {
        stmt.bind_null(8);
    }
    stmt.run();
}

} // namespace tarnwick::storage::catalog
