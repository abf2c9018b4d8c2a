#include "openapi/schemas.hpp"

// The descriptions of the client sync bodies: one change of the feed, a page of them, and the
// snapshot with the members only it nests (a play, the play queue, a share); the share bodies.
namespace tarnwick::openapi {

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
    field("url", text).or_null().omitted_when_absent(),
    field("description", text).or_null(),
    field("expires_at", int64).or_null(),
    field("created_at", int64),
    field("visit_count", int64),
    field("max_visits", int64).or_null(),
    field("track_ids", array_of(uuid)),
};

constexpr Field create_share_request[] = {
    field("track_ids", array_of(uuid)),
    field("description", text).or_null(),
    field("expires_at", int64).or_null(),
    field("max_visits", int64)
        .or_null()
        .min(1)
        .doc("How many times the share may be opened; absent for no cap. A visit is one "
             "opening of the share, not one stream\n"
             "request, and the visit that reaches the cap keeps playing."),
};

constexpr Field update_share_request[] = {
    field("description", text).or_null(),
    field("expires_at", int64).or_null(),
    field("max_visits", int64)
        .or_null()
        .min(1)
        .doc("A new visit cap. Lowering it to the count already reached closes the\n"
             "share at once."),
    field("clear", array_of(text))
        .defaulted_when_absent()
        .doc("Optional fields to blank out, by name: `description`, `expires_at`,\n"
             "`max_visits`.\n"
             "\n"
             "Without this, an expiry set by mistake is permanent \u2014 `COALESCE` reads an\n"
             "absent field and an explicit null identically, so the owner's only\n"
             "recourse would be deleting the share and publishing a different URL."),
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
const TypeSpec CreateShareRequest = object("CreateShareRequest", create_share_request);
const TypeSpec UpdateShareRequest = object("UpdateShareRequest", update_share_request);
const TypeSpec SyncSnapshot = object("SyncSnapshot", sync_snapshot);
const TypeSpec SyncChange = object("SyncChange", sync_change);
const TypeSpec SyncPage = object("SyncPage", sync_page);

} // namespace tarnwick::openapi
