#include "openapi/schemas.hpp"

// The descriptions of the track bodies: the track list's records, one track with its file's
// place, the editor's view of a metadata correction, and lyrics.
namespace tarnwick::openapi {

namespace {

constexpr Field track_record[] = {
    field("id", uuid),
    field("library_id", uuid),
    field("relative_path", text),
    field("title", text),
    field("album", text).or_null(),
    field("artist", text).or_null(),
    field("artist_id", uuid)
        .or_null()
        .doc("Primary credited artist, matching the first artist in `artist`."),
    field("genre", text).or_null(),
    field("duration_ms", int64),
    field("codec", text).or_null(),
    field("artwork_hash", text).or_null(),
    field("full_hash", text)
        .doc("Content fingerprint: BLAKE3, unkeyed, hexadecimal, over the whole file.\n"
             "See `SongItem.full_hash` for the contract."),
    field("available", boolean),
};

constexpr Field track_detail[] = {
    field("relative_path", text)
        .doc("Relative to the library root, with `/` separators whatever the\n"
             "server's platform. Never absolute."),
};

constexpr Field track_source_tags[] = {
    field("title", text),
    field("sort_title", text).or_null(),
    field("year", int64).or_null(),
    field("track_number", int64).or_null(),
    field("disc_number", int64).or_null(),
    field("musicbrainz_recording_id", text).or_null(),
    field("comment", text).or_null(),
};

constexpr Field track_override_values[] = {
    field("title", text).or_null(),
    field("sort_title", text).or_null(),
    field("year", int64).or_null(),
    field("track_number", int64).or_null(),
    field("disc_number", int64).or_null(),
    field("musicbrainz_recording_id", text).or_null(),
    field("comment", text).or_null(),
    field("artists", array_of(text)).or_null(),
    field("genres", array_of(text)).or_null(),
};

constexpr Field track_overrides[] = {
    field("source", ref("TrackSourceTags"))
        .doc("What the file said, for the fields where the database still knows."),
    field("overrides", ref("TrackOverrideValues"))
        .doc("The correction, field by field. `null` means no correction on that\n"
             "field, which is what the row's nullable columns mean."),
};

} // namespace

const TypeSpec TrackRecord = object("TrackRecord", track_record);
const TypeSpec TrackDetail =
    extension("TrackDetail", "SongItem", track_detail)
        .doc("One track as `GET /api/v2/tracks/{track_id}` answers it: the song, and where its\n"
             "file sits in the library.");
const TypeSpec TrackSourceTags =
    object("TrackSourceTags", track_source_tags)
        .doc("The file's own values, as the last scan read them.\n"
             "\n"
             "**Artists and genres are absent, and cannot be added here.** They are more\n"
             "than columns: a correction to either is *materialised* into\n"
             "`track_participant`, `track_genre` and the `*_display` strings, because\n"
             "those rows feed every projection and the search index. Applying it\n"
             "overwrites what the scan read, so once a correction exists the file's own\n"
             "credits are no longer in the database \u2014 only in the file. The seven fields\n"
             "below survive because the projection merges them with `COALESCE` instead,\n"
             "leaving the scanned column untouched.\n"
             "\n"
             "Restoring a corrected list therefore re-reads the file, which\n"
             "`PATCH /api/v2/tracks/{track_id}` already does. What cannot be done cheaply is\n"
             "*showing* it beforehand, so an editor offers the reset without previewing its\n"
             "result.");
const TypeSpec TrackOverrideValues =
    object("TrackOverrideValues", track_override_values)
        .doc("The `track_override` row as it stands, not a projection of it.");
const TypeSpec TrackOverrides =
    object("TrackOverrides", track_overrides)
        .doc(
            "What a track's tags say, and what a correction says instead.\n"
            "\n"
            "The editor's view of [`TrackMetadataPatch`]: every field it can write, with\n"
            "the file's own value beside the correction standing over it. The catalogue\n"
            "never shows this \u2014 it answers `effective`, which is `override ?? source` \u2014\n"
            "and nothing else needs it. It exists because an editor cannot offer to\n"
            "restore a value it cannot read, nor show which fields are corrected. It no\n"
            "longer has to guard a write: [`TrackMetadataPatch`] leaves alone what it\n"
            "does not mention.");

} // namespace tarnwick::openapi
