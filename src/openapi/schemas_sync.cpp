#include "openapi/schemas.hpp"

// The descriptions of the client sync bodies: one change of the feed, a page of them, and the
// snapshot with the members only it nests (a play, the play queue, a share).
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

constexpr Field share_response[] = {
    field("id", uuid),
    field("url", text).omitted_when_absent(),
    field("description", text).or_null(),
    field("expires_at", int64).or_null(),
    field("created_at", int64),
    field("visit_count", int64),
    field("max_visits", int64).or_null(),
    field("track_ids", array_of(uuid)),
};

constexpr Field sync_snapshot[] = {
    field("cursor", int64),
    field("playlists", array_of(ref("PlaylistItem"))),
    field("favorites", array_of(ref("StarredEntry"))),
    field("ratings", array_of(ref("RatingItem"))),
    field("queue", ref("QueueItem")).or_null(),
    field("history", array_of(ref("HistoryItem"))),
    field("shares", array_of(ref("ShareResponse"))),
    field("bookmarks", array_of(ref("BookmarkItem"))),
};

} // namespace

const TypeSpec ShareResponse = object("ShareResponse", share_response);
const TypeSpec SyncSnapshot = object("SyncSnapshot", sync_snapshot);
const TypeSpec SyncChange = object("SyncChange", sync_change);
const TypeSpec SyncPage = object("SyncPage", sync_page);

} // namespace tarnwick::openapi::schemas
