#include "openapi/schemas.hpp"

// The descriptions of the star, rating and bookmark bodies (the bookmark itself is in
// schemas.cpp).
namespace tarnwick::openapi::schemas {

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

} // namespace

const TypeSpec StarredEntry = object("StarredEntry", starred_entry);
const TypeSpec RatingRequest = object("RatingRequest", rating_request);
const TypeSpec RatingItem = object("RatingItem", rating_item);
const TypeSpec BookmarkRequest =
    object("BookmarkRequest", bookmark_request).doc("A playback position to store on a track.");

} // namespace tarnwick::openapi::schemas
