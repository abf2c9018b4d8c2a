#include "openapi/schemas.hpp"

// The descriptions of the star, rating, bookmark, play report, history, now-playing, queue and
// transcoding status bodies (the bookmark itself is in schemas.cpp).
namespace tarnwick::openapi {

namespace {

constexpr Field starred_entry[] = {
    field("entity_type", text),
    field("entity_id", uuid),
    field("starred_at", int64),
};

constexpr Field rating_request[] = {
    field("rating", int64).doc("1 to 5 stars; 0 clears the rating."),
};

constexpr Field rating_item[] = {
    field("entity_type", text),
    field("entity_id", uuid),
    field("rating", int64),
    field("updated_at", int64),
};

constexpr Field bookmark_request[] = {
    field("position_ms", int64)
        .doc("Milliseconds from the start of the file. Negative positions are refused."),
    field("comment", text)
        .or_null()
        .doc("Free text. Omitting it clears whatever comment the bookmark carried,\n"
             "because a bookmark is replaced rather than patched."),
};

constexpr Field scrobble_request[] = {
    field("track_id", uuid),
    field("submission", boolean)
        .defaulted_when_absent()
        .doc("`false` records a \"now playing\" ping, `true` a completed listen."),
    field("played_at", int64).or_null(),
};

constexpr Field history_item[] = {
    field("track_id", uuid),
    field("submission", boolean),
    field("played_at", int64),
};

constexpr Field now_playing_entry[] = {
    field("username", text),
    field("song", ref("SongItem")),
    field("started_at", int64),
};

constexpr Field save_queue_request[] = {
    field("track_ids", array_of(uuid)).defaulted_when_absent(),
    field("current", uuid).or_null(),
    field("position_ms", int64).defaulted_when_absent(),
    field("client", text).or_null(),
};

constexpr Field queue_item[] = {
    field("current", uuid).or_null(),          field("position_ms", int64),
    field("changed_by", text).or_null(),       field("updated_at", int64),
    field("songs", array_of(ref("SongItem"))),
};

constexpr Field transcode_status_response[] = {
    field("available", boolean),
    field("active", integer_from_0),
    field("global_limit", integer_from_0)
        .doc("How many transcodes the whole server may run at once, and how many one\n"
             "account may. `active` alone says how busy the server is without saying\n"
             "how busy it is allowed to get, so a client had no way to size its own\n"
             "concurrency except by being refused."),
    field("per_user_limit", integer_from_0),
    field("formats", array_of(text))
        .doc("The formats a transcode can produce, as `format=` spells them on the\n"
             "stream routes: `mp3`, `opus` and `aac`. `raw` is always accepted and\n"
             "is not a transcode, so it is not listed."),
};

} // namespace

const TypeSpec StarredEntry = object("StarredEntry", starred_entry);
const TypeSpec RatingRequest = object("RatingRequest", rating_request);
const TypeSpec RatingItem = object("RatingItem", rating_item);
const TypeSpec BookmarkRequest =
    object("BookmarkRequest", bookmark_request).doc("A playback position to store on a track.");

const TypeSpec ScrobbleRequest = object("ScrobbleRequest", scrobble_request);
const TypeSpec HistoryItem = object("HistoryItem", history_item);
const TypeSpec NowPlayingEntry = object("NowPlayingEntry", now_playing_entry);
const TypeSpec SaveQueueRequest = object("SaveQueueRequest", save_queue_request);
const TypeSpec QueueItem = object("QueueItem", queue_item);
const TypeSpec TranscodeStatusResponse =
    object("TranscodeStatusResponse", transcode_status_response);

} // namespace tarnwick::openapi
