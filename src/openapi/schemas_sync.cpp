#include "openapi/schemas.hpp"

// The descriptions of the client sync bodies: one change of the feed and a page of them.
namespace tarnwick::openapi::schemas {

namespace {

constexpr Field sync_change[] = {
    field("cursor", int64),      field("event_id", uuid),
    field("operation_id", uuid), field("origin_device_id", uuid).or_null(),
    field("entity_type", text),  field("entity_id", uuid),
    field("action", text),       field("payload", any_value),
    field("changed_at", int64),
};

constexpr Field sync_page[] = {
    field("changes", array_of(ref("SyncChange"))),
    field("next_cursor", int64),
    field("has_more", boolean),
};

} // namespace

const TypeSpec SyncChange = object("SyncChange", sync_change);
const TypeSpec SyncPage = object("SyncPage", sync_page);

} // namespace tarnwick::openapi::schemas
