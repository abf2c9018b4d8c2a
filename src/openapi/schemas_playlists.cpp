#include "openapi/schemas.hpp"

// The smart-playlist bodies and the rule language as the document shows them.
namespace tarnwick::openapi::schemas {

namespace {

constexpr Field smart_playlist_item[] = {
    field("id", uuid),
    field("owner_id", uuid),
    field("owner_username", text),
    field("name", text),
    field("comment", text).or_null(),
    field("public", boolean)
        .doc("Readable by every account on the server, through each one's own\n"
             "libraries; editable by its owner only."),
    field("rules", ref("SmartRules")),
    field("created_at", int64),
    field("updated_at", int64),
    field("evaluated_at", int64)
        .or_null()
        .doc("When the counts below were evaluated for this reader. A smart playlist\n"
             "has no stored track list. On a read of one playlist it is now; in a\n"
             "listing it is when this reader last opened it, and `None` when they\n"
             "have not since the server started \u2014 a listing evaluates nothing."),
    field("song_count", int64)
        .or_null()
        .doc("What the reader can play of it, and how long that lasts, as of\n"
             "`evaluated_at`; `None` with it."),
    field("duration_ms", int64).or_null(),
    field("songs", array_of(ref("SongItem")))
        .or_null()
        .omitted_when_absent()
        .doc("The tracks, on a read of one playlist; absent from a listing."),
};

constexpr Field smart_playlist_request[] = {
    field("name", text),
    field("comment", text).or_null(),
    field("public", boolean).defaulted_when_absent(),
    field("rules", json_object)
        .doc("`{\"match\": \"all\" | \"any\", \"conditions\": [{\"field\", \"operator\",\n"
             "\"value\"}], \"sort\", \"order\", \"limit\"}`, validated against the\n"
             "allowlist of fields, operators and values."),
};

constexpr Field smart_playlist_preview[] = {
    field("song_count", int64),
    field("duration_ms", int64),
    field("songs", array_of(ref("SongItem"))),
};

constexpr Field smart_playlist_patch[] = {
    field("name", text).or_null(),
    field("comment", text).or_null(),
    field("public", boolean).or_null(),
    field("rules", json_object).or_null(),
};

constexpr Field smart_rules[] = {
    field("match", ref("SmartMatch")),
    field("conditions", array_of(ref("SmartCondition"))),
    field("sort", ref("SmartSort")).or_null(),
    field("order", ref("SmartOrder")),
    field("limit", int32_from_0)
        .or_null()
        .doc("At most [`MAX_SMART_PLAYLIST_TRACKS`]; that many when absent."),
};

// `value` takes every form a field admits (text, number, a pair of numbers, a flag), so its
// schema names no type: typed "object", no stored rule set would validate against it.
constexpr Field smart_condition[] = {
    field("field", ref("SmartField")),
    field("operator", ref("SmartOperator")),
    field("value", any_value),
};

constexpr Field smart_preview_request[] = {
    field("rules", json_object),
};

constexpr std::string_view smart_match_words[] = {"all", "any"};
constexpr std::string_view smart_field_words[] = {
    "title",      "album",    "artist",  "album_artist", "genre",
    "year",       "rating",   "starred", "play_count",   "last_played",
    "date_added", "duration", "bitrate", "format",       "library"};
constexpr std::string_view smart_operator_words[] = {
    "is",           "is_not",    "contains", "not_contains", "starts_with",     "ends_with",
    "greater_than", "less_than", "between",  "in_the_last",  "not_in_the_last", "before",
    "after"};
constexpr std::string_view smart_sort_words[] = {
    "title",       "artist",     "album",    "year",    "rating", "play_count",
    "last_played", "date_added", "duration", "bitrate", "random"};
constexpr std::string_view smart_order_words[] = {"asc", "desc"};

} // namespace

const TypeSpec SmartPlaylistItem = object("SmartPlaylistItem", smart_playlist_item)
                                       .doc("A smart playlist, as every surface reads it.");
const TypeSpec SmartPlaylistRequest =
    object("SmartPlaylistRequest", smart_playlist_request).doc("A smart playlist to create.");
const TypeSpec SmartPlaylistPreview =
    object("SmartPlaylistPreview", smart_playlist_preview)
        .doc("A rule set evaluated without being stored: what the editor shows.");
const TypeSpec SmartPlaylistPatch =
    object("SmartPlaylistPatch", smart_playlist_patch)
        .doc("What may change. Omitted fields are left as they are; `rules`, when sent,\n"
             "replaces the whole rule set; an empty `comment` clears it.");
const TypeSpec SmartRules =
    object("SmartRules", smart_rules)
        .doc("A validated rule set. Only [`SmartRules::parse`] builds one.");
const TypeSpec SmartCondition =
    object("SmartCondition", smart_condition)
        .doc("One condition, as validated. `value` is the value the client sent, kept as\n"
             "it was so the editor reads back what it wrote; its type has been checked\n"
             "against the field and the operator.");
const TypeSpec SmartPreviewRequest = object("SmartPreviewRequest", smart_preview_request);
const TypeSpec SmartMatch =
    enumeration("SmartMatch", smart_match_words).doc("How the conditions combine.");
const TypeSpec SmartField =
    enumeration("SmartField", smart_field_words).doc("A field a condition may test.");
const TypeSpec SmartOperator =
    enumeration("SmartOperator", smart_operator_words)
        .doc("An operator. Which ones a field admits is decided by its kind.");
const TypeSpec SmartSort =
    enumeration("SmartSort", smart_sort_words).doc("What a rule set may be sorted by.");
const TypeSpec SmartOrder = enumeration("SmartOrder", smart_order_words);

} // namespace tarnwick::openapi::schemas
