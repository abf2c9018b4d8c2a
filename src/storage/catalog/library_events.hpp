#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "storage/sqlite.hpp"
#include "util/uuid.hpp"

namespace tarnwick::storage::catalog {

// Appends one event to a library's change feed on the caller's transaction (no lock, no commit):
// a fresh random event id, the payload as JSON text, NULL for an absent origin device. The
// cursor comes from the table's own sequence.
void record_library_event(storage::Connection& transaction, const util::Uuid& library_id,
                          std::string_view entity_type, const util::Uuid& entity_id,
                          std::string_view action, std::string_view payload_json,
                          std::int64_t changed_at,
                          const std::optional<util::Uuid>& origin_device_id);

} // namespace tarnwick::storage::catalog
