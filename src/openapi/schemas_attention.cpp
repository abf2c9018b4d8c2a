#include "openapi/schemas.hpp"

// The descriptions of a library's attention lists and of the joined credits waiting for a
// decision.
namespace tarnwick::openapi {

namespace {

constexpr std::string_view attention_categories[] = {
    "split_credits",          "missing_artist",
    "missing_album",          "missing_year",
    "missing_track_number",   "missing_cover",
    "album_year_conflict",    "compilation_no_album_artist",
    "duplicate_track_number", "track_number_gap",
    "probable_duplicate",     "probable_fake_lossless",
};

constexpr Field attention_count[] = {
    field("category", ref("AttentionCategory")),
    field("count", int64),
};

constexpr Field attention_track[] = {
    field("duplicate_group", int64).or_null(),
};

constexpr Field credit_candidate[] = {
    field("artist_id", uuid).doc("The artist row the joined credit makes today."),
    field("name", text),
    field("track_count", int64).doc("Available tracks crediting it as artist or album artist."),
    field("fragments", array_of(ref("CreditFragment"))),
};

constexpr Field credit_fragment[] = {
    field("name", text),
    field("artist_id", uuid)
        .or_null()
        .doc("The artist this fragment would land on, when it exists already."),
    field("album_count", int64)
        .doc("Albums it is the album artist of, `0` when it does not exist."),
};

} // namespace

const TypeSpec AttentionCategory =
    enumeration("AttentionCategory", attention_categories).doc("One list on the page.");
const TypeSpec AttentionCount =
    object("AttentionCount", attention_count).doc("How many items one list holds.");
const TypeSpec AttentionTrack =
    extension("AttentionTrack", "SongItem", attention_track)
        .doc("A track in one category. A probable duplicate carries the group it\n"
             "belongs to, numbered from one, so a client can draw the groups.");
const TypeSpec CreditCandidate =
    object("CreditCandidate", credit_candidate).doc("A joined credit with no decision yet.");
const TypeSpec CreditFragment =
    object("CreditFragment", credit_fragment)
        .doc("One fragment of a credit an owner is asked about, and whether the library\n"
             "already has an artist of that name \u2014 the strongest hint that a split is\n"
             "right.");

} // namespace tarnwick::openapi
