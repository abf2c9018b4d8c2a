#include "openapi/schemas.hpp"

// The playlist and smart-playlist bodies, the playlist import and the rule language as the
// document shows them.
namespace tarnwick::openapi {

namespace {

constexpr Field create_playlist_request[] = {
    field("name", text),
    field("track_ids", array_of(uuid)).defaulted_when_absent(),
};

constexpr Field update_playlist_request[] = {
    field("name", text).or_null(),
    field("comment", text).or_null(),
    field("public", boolean).or_null(),
    field("add", array_of(uuid))
        .defaulted_when_absent()
        .doc("Track ids appended to the end, applied after `remove_indexes`."),
    field("remove_indexes", array_of(integer_from_0))
        .defaulted_when_absent()
        .doc("Zero-based positions removed before `add` is applied."),
    field("clear", array_of(text))
        .defaulted_when_absent()
        .doc("Optional fields to blank out, by name. Currently `comment`.\n"
             "\n"
             "Omitting a field leaves it untouched, so clearing needs its own verb:\n"
             "naming it here is the only way to distinguish \"unchanged\" from \"empty\",\n"
             "and it cannot fire by accident on a client that simply omits the field."),
};

constexpr Field move_playlist_entry_request[] = {
    field("from", integer_from_0)
        .doc("The zero-based position of the entry to move, in the list this account\n"
             "is shown."),
    field("to", integer_from_0).doc("The zero-based position it should be shown at once moved."),
    field("track_id", uuid)
        .or_null()
        .doc("The track the caller believes sits at `from`. When it does not, the\n"
             "move is refused with 409 rather than applied to another entry: with\n"
             "repeats allowed, a position read before someone else's edit can name a\n"
             "different entry by the time it arrives."),
};

constexpr Field remove_playlist_entry_request[] = {
    field("position", integer_from_0)
        .doc("The zero-based position of the entry to remove, in the list this\n"
             "account is shown."),
    field("track_id", uuid)
        .or_null()
        .doc("The track the caller believes sits at `position`; when it does not,\n"
             "the removal is refused with 409 rather than taking another entry."),
};

constexpr Field playlist_import[] = {
    field("playlist", ref("PlaylistItem"))
        .or_null()
        .doc("The playlist as created, or `None` for a dry run."),
    field("name", text).doc("The name used, from the request or from the file's own `#PLAYLIST`."),
    field("encoding", text)
        .with_example("utf-8")
        .doc("How the bytes were read as text, by the encoding's WHATWG name in lower\n"
             "case: `utf-8`, `utf-16le`, `windows-1252`, `shift_jis`, `gbk`\u2026 A file\n"
             "that announced itself as UTF-8 and came back anything else has been\n"
             "read, not mangled in silence."),
    field("entries", integer_from_0).doc("Targets the file named, resolved or not."),
    field("resolved", integer_from_0).doc("Tracks the playlist holds, or would hold."),
    field("unresolved", array_of(ref("UnresolvedEntry"))),
};

constexpr Field unresolved_entry[] = {
    field("line", integer_from_0)
        .doc("One-based line in the file, so the report can be read against it."),
    field("entry", text).doc("The target as written."),
    field("title", text).or_null().doc("Its `#EXTINF` text, when the file carried one."),
    field("reason", ref("UnresolvedReason")),
};

constexpr std::string_view unresolved_reason_words[] = {"no-match", "ambiguous", "not-a-path",
                                                        "duplicate"};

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
// schema names no type and says so in words: typed "object", the server's own answers (a rule
// on an artist name, a year) would not validate against it.
constexpr Field smart_condition[] = {
    field("field", ref("SmartField")),
    field("operator", ref("SmartOperator")),
    field("value", any_value).doc("any value"),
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

const TypeSpec CreatePlaylistRequest = object("CreatePlaylistRequest", create_playlist_request);
const TypeSpec UpdatePlaylistRequest = object("UpdatePlaylistRequest", update_playlist_request);
const TypeSpec MovePlaylistEntryRequest =
    object("MovePlaylistEntryRequest", move_playlist_entry_request);
const TypeSpec RemovePlaylistEntryRequest =
    object("RemovePlaylistEntryRequest", remove_playlist_entry_request);
const TypeSpec PlaylistImport =
    object("PlaylistImport", playlist_import)
        .doc("What an import made of a playlist file, and what it could not.\n"
             "\n"
             "The unresolved list is the point of this type. An import that silently\n"
             "produced a shorter playlist would be worse than one that refused: the\n"
             "listener has no way to know a third of a collection stayed behind. So every\n"
             "entry the catalogue could not answer for comes back with its line, its text\n"
             "as written and why \u2014 and a caller can ask for the whole answer *before*\n"
             "anything is created, which is what `dry_run` is for.");
const TypeSpec UnresolvedEntry = object("UnresolvedEntry", unresolved_entry)
                                     .doc("One target the import could not turn into a track.");
const TypeSpec UnresolvedReason = enumeration("UnresolvedReason", unresolved_reason_words);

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

} // namespace tarnwick::openapi
