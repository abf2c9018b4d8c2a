#include "openapi/schemas.hpp"

// The descriptions of the catalogue projections: songs, albums, artists and the artist page's
// enrichment.
namespace tarnwick::openapi {

namespace {

constexpr Field artist_ref[] = {
    field("id", uuid),
    field("name", text),
};

constexpr Field contributor[] = {
    field("role", text),
    field("sub_role", text).or_null(),
    field("artist", ref("ArtistRef")),
};

constexpr Field clip_summary[] = {
    field("format", text)
        .doc("`mp4`, `m4v`, `mov`, `webm` or `mkv`: the container as the file is\n"
             "named. Whether a player can open it is the player's to say."),
    field("byte_size", int64),
};

constexpr Field canvas_response[] = {
    field("url", text).doc("Where the bytes are, addressed by content. Immutable under this URL."),
    field("hash", text),
    field("format", text)
        .doc("`mp4` or `webm`, decided by reading the bytes rather than by trusting\n"
             "what the request called them."),
    field("byte_size", int64),
};

constexpr Field disc_title[] = {
    field("disc", int64),
    field("title", text),
};

constexpr Field song_item[] = {
    field("id", uuid),
    field("library_id", uuid),
    field("album_id", uuid).or_null(),
    field("title", text),
    field("album", text).or_null(),
    field("artist", text).or_null(),
    field("artist_id", uuid)
        .or_null()
        .doc("Primary credited artist, matching the first artist in `artist`."),
    field("genre", text).or_null(),
    field("year", int64).or_null(),
    field("track", int64).or_null(),
    field("disc", int64).or_null(),
    field("duration_ms", int64),
    field("bitrate", int64).or_null(),
    field("codec", text).or_null(),
    field("suffix", text),
    field("size", int64),
    field("artwork_hash", text).or_null(),
    field("full_hash", text)
        .doc("Content fingerprint: **BLAKE3, unkeyed, hexadecimal, over the whole\n"
             "file** \u2014 64 characters. A client can compute the same value locally and\n"
             "compare, which is the only automatic link accepted (a unique full-hash\n"
             "match; MBID stays a suggestion to confirm).\n"
             "\n"
             "It fingerprints the *file*, not the decoded audio: two copies of one\n"
             "recording with different tags do not match. The algorithm is part of the\n"
             "contract \u2014 changing it means adding a field, never redefining this one."),
    field("created_at", int64),
    field("starred_at", int64).or_null(),
    field("user_rating", int64).or_null(),
    field("sample_rate", int64).or_null(),
    field("channels", int64).or_null(),
    field("bit_depth", int64).or_null(),
    field("play_count", int64),
    field("last_played_at", int64).or_null(),
    field("artists", array_of(ref("ArtistRef")))
        .doc("Every credited artist, in tag order. `artist` and `artist_id` stay the\n"
             "display string and the primary credit; these are the structured form\n"
             "`track_artist` has always held and no surface ever read."),
    field("genres", array_of(text))
        .doc("Every genre of the track, from `track_genre` rather than from the\n"
             "semicolon-joined `genre` display string."),
    field("album_artist", text)
        .or_null()
        .doc("The credit the album carries, which is not always the track's own: a\n"
             "guest appearance names the guest, and the album still belongs under\n"
             "the album artist."),
    field("album_artist_id", uuid).or_null(),
    field("album_artists", array_of(ref("ArtistRef")))
        .doc("Every artist the album is credited to, which the single `album_artist_id`\n"
             "above can only ever name the first of. It stays because the frozen\n"
             "`artistId` field needs one."),
    field("contributors", array_of(ref("Contributor")))
        .doc("Every credit that is neither the track's artist nor its album artist:\n"
             "composer, producer, performer and the rest, in role then tag order."),
    field("musicbrainz_id", text)
        .or_null()
        .doc("The MusicBrainz recording identifier: the performance, which is what\n"
             "OpenSubsonic means by a song's `musicBrainzId`. A match\n"
             "on it stays a candidate the user confirms, never an automatic link."),
    field("replay_gain_track_gain", double_number).or_null(),
    field("replay_gain_track_peak", double_number).or_null(),
    field("replay_gain_album_gain", double_number).or_null(),
    field("replay_gain_album_peak", double_number).or_null(),
    field("bpm", int64).or_null(),
    field("sort_name", text).or_null(),
    field("comment", text).or_null(),
    field("isrc", array_of(text)).doc("Split from the tag the same way artists and genres are."),
    field("moods", array_of(text)),
    field("explicit_status", text)
        .or_null()
        .doc("`explicit` or `clean`; the scanner stores nothing else."),
    field("clip", ref("ClipSummary"))
        .or_null()
        .doc("The track's music video, when the scan found one beside it: enough to offer "
             "it without asking, and nothing that names\n"
             "the file. `null` when there is none. Played through\n"
             "`POST /api/v2/tracks/{track_id}/clip-ticket`."),
};

constexpr Field album_item[] = {
    field("id", uuid),
    field("library_id", uuid),
    field("title", text),
    field("artist", text).or_null(),
    field("artist_id", uuid).or_null(),
    field("artwork_hash", text).or_null(),
    field("year", int64).or_null(),
    field("is_compilation", boolean),
    field("musicbrainz_id", text).or_null(),
    field("sort_name", text)
        .or_null()
        .doc("The tagged sort form of the title, on the same terms as the artist's."),
    field("artists", array_of(ref("ArtistRef")))
        .doc("Every artist credited on the album's available tracks, and every\n"
             "genre they carry. Derived rather than stored: an album has no credit\n"
             "or genre of its own in the schema, only the union of its files'."),
    field("genres", array_of(text)),
    field("original_release_date", text)
        .or_null()
        .doc("The release description OpenSubsonic asks an album for. The dates are\n"
             "kept as the file spelled them and taken apart only at the wire \u2014 a tag\n"
             "naming a year alone must not be reported as the first of January."),
    field("release_date", text).or_null(),
    field("release_types", array_of(text)),
    field("release_group", ref("ReleaseGroup"))
        .doc("Which section of a discography the album belongs in, decided once here\n"
             "from `release_types` and `is_compilation` so no\n"
             "client reinterprets MusicBrainz's vocabulary its own way. Native only:\n"
             "the Subsonic nodes are built field by field and never read it."),
    field("record_labels", array_of(text)),
    field("disc_titles", array_of(ref("DiscTitle")))
        .doc("One entry per disc the album's available tracks name a title for.\n"
             "Derived like the genres, because an album has as many as it has discs."),
    field("created_at", int64),
    field("starred_at", int64).or_null(),
    field("user_rating", int64).or_null(),
    field("play_count", int64),
    field("last_played_at", int64).or_null(),
    field("song_count", int64)
        .doc("Available tracks in the album, and their total duration in\n"
             "milliseconds. Projected here rather than derived by the caller: album\n"
             "listings used to compute both by loading every track of the tenant, so\n"
             "the counts cost a full catalogue read per request."),
    field("duration_ms", int64),
};

constexpr std::string_view release_groups[] = {"album", "ep", "single", "live", "compilation"};

constexpr Field artist_item[] = {
    field("id", uuid),
    field("library_id", uuid),
    field("name", text),
    field("artwork_hash", text).or_null(),
    field("musicbrainz_id", text).or_null(),
    field("sort_name", text)
        .or_null()
        .doc("The tagged sort form of the name, `None` when no file supplied one.\n"
             "The Subsonic node emits it empty in that case rather than omitting it:\n"
             "the field is supported, and this artist is untagged."),
    field("starred_at", int64).or_null(),
    field("user_rating", int64).or_null(),
    field("roles", array_of(text))
        .doc("The capacities this artist is credited in, anywhere in the catalogue.\n"
             "\n"
             "Derived from the credits rather than stored on the row, so an artist\n"
             "who stops being a producer stops saying so at the next scan."),
};

constexpr Field artist_summary[] = {
    field("album_count", int64),
};

constexpr Field artist_enrichment[] = {
    field("state", ref("EnrichmentState")),
    field("bio", ref("EnrichedBio"))
        .or_null()
        .doc("The first configured provider with a biography supplies it."),
    field("image", ref("EnrichedImage"))
        .or_null()
        .doc("The first configured provider with a portrait supplies it."),
    field("banner", ref("EnrichedImage"))
        .or_null()
        .doc("The automatic banner and where it came from.\n"
             "Present only while it is the banner shown: a banner chosen by hand\n"
             "came from no provider, and this must not say otherwise."),
    field("similar", ref("EnrichedSimilar"))
        .or_null()
        .doc("The first configured provider whose neighbours include artists the\n"
             "caller can see supplies the list \u2014 those artists only, best first."),
};

constexpr std::string_view enrichment_states[] = {"disabled", "pending", "ready", "none"};

constexpr Field enriched_bio[] = {
    field("summary", text).or_null(),
    field("full", text).or_null(),
    field("source", ref("EnrichmentSource")),
};

constexpr Field enriched_image[] = {
    field("artwork_hash", text).doc("Served by the artwork route, as every `artwork_hash` is."),
    field("source", ref("EnrichmentSource")),
};

constexpr Field enriched_similar[] = {
    field("artists", array_of(ref("ArtistSummary"))),
    field("source", ref("EnrichmentSource")),
};

constexpr Field enrichment_source[] = {
    field("provider", text).doc("The provider's name as `TARNWICK_METADATA_PROVIDERS` spells it."),
    field("fetched_at", int64).doc("When the provider gave this answer, in epoch milliseconds."),
};

constexpr Field image_choices[] = {
    field("portrait", ref("ImageChoice")).or_null().omitted_when_absent(),
    field("banner", ref("ImageChoice")).or_null().omitted_when_absent(),
};

constexpr Field image_choice[] = {
    field("source", text).doc("`upload` or `deezer`."),
    field("set_at", int64),
};

constexpr Field artist_image_candidate[] = {
    field("deezer_id", int64),
    field("name", text),
    field("fans", int64).or_null().omitted_when_absent(),
    field("artwork_hash", text)
        .doc("The preview, in the artwork store: `GET /api/v2/artwork/{artwork_id}`."),
};

constexpr Field genre_item[] = {
    field("name", text),
    field("song_count", int64),
    field("album_count", int64),
};

constexpr Field search_result[] = {
    field("artists", array_of(ref("ArtistItem"))),
    field("albums", array_of(ref("AlbumItem"))),
    field("songs", array_of(ref("SongItem"))),
};

constexpr Field lyrics_line[] = {
    field("start", int64).or_null().omitted_when_absent(),
    field("value", text),
};

constexpr Field structured_lyrics[] = {
    field("displayArtist", text).or_null(),
    field("displayTitle", text),
    field("lang", text),
    field("synced", boolean),
    field("line", array_of(ref("LyricsLine"))),
    field("source", text)
        .or_null()
        .omitted_when_absent()
        .doc("Where this sheet came from: `upload_ttml`, `upload_lrc`, `upload_txt`,\n"
             "`sidecar_lrc`, `sidecar_text` or `embedded`.\n"
             "\n"
             "Sent by the native route only. The Subsonic fa\u00e7ade builds its sheets\n"
             "without it, and `None` is never serialised, so its frozen answer keeps\n"
             "the shape validated clients were tested against."),
};

constexpr Field lyrics_list[] = {
    field("trackId", uuid),
    field("structuredLyrics", array_of(ref("StructuredLyrics"))),
};

} // namespace

const TypeSpec LyricsLine = object("LyricsLine", lyrics_line);
const TypeSpec StructuredLyrics = object("StructuredLyrics", structured_lyrics);
const TypeSpec LyricsList = object("LyricsList", lyrics_list);
const TypeSpec ArtistRef =
    object("ArtistRef", artist_ref)
        .doc("One credited artist of a track. Only `id` and `name` are carried: those are\n"
             "the required `ArtistID3` fields, and OpenSubsonic asks for no more than the\n"
             "required ones inside a media item.");
const TypeSpec Contributor =
    object("Contributor", contributor)
        .doc("One artist credited on a track in some capacity other than being its\n"
             "artist or its album artist.\n"
             "\n"
             "The role is the reference's own name for it, and `sub_role` carries the\n"
             "instrument a performer is credited on \u2014 the only role that has one.");
const TypeSpec ClipSummary =
    object("ClipSummary", clip_summary).doc("What a track says about its music video.");
const TypeSpec CanvasResponse =
    object("CanvasResponse", canvas_response).doc("What a placed canvas answers with.");
const TypeSpec DiscTitle =
    object("DiscTitle", disc_title).doc("A disc of an album, and the title its tracks give it.");
const TypeSpec SongItem = object("SongItem", song_item);
const TypeSpec AlbumItem = object("AlbumItem", album_item);
const TypeSpec ReleaseGroup =
    enumeration("ReleaseGroup", release_groups)
        .doc("The section of an artist's discography an album is listed under.");
const TypeSpec ArtistItem = object("ArtistItem", artist_item);
const TypeSpec ArtistSummary = extension("ArtistSummary", "ArtistItem", artist_summary);
const TypeSpec ArtistEnrichment =
    object("ArtistEnrichment", artist_enrichment)
        .doc("What enrichment holds about one artist, merged across providers in the\n"
             "operator's order, field by field.");
const TypeSpec EnrichmentState = enumeration("EnrichmentState", enrichment_states)
                                     .doc("Four situations that absence alone cannot tell apart.");
const TypeSpec EnrichedBio = object("EnrichedBio", enriched_bio);
const TypeSpec EnrichedImage = object("EnrichedImage", enriched_image)
                                   .doc("A portrait or a banner, as a key into the artwork store.");
const TypeSpec EnrichedSimilar = object("EnrichedSimilar", enriched_similar);
const TypeSpec EnrichmentSource =
    object("EnrichmentSource", enrichment_source).doc("Where one field came from.");
const TypeSpec ImageChoices =
    object("ImageChoices", image_choices).doc("The hand-chosen images of one artist.");
const TypeSpec ImageChoice =
    object("ImageChoice", image_choice).doc("Where a chosen image came from and when.");

const TypeSpec ArtistImageCandidate =
    object("ArtistImageCandidate", artist_image_candidate)
        .doc("One Deezer artist offered as the portrait, with the preview the server\n"
             "fetched and holds. No picture URL: the client shows the preview.");

const TypeSpec GenreItem =
    object("GenreItem", genre_item)
        .doc("A genre with the size of what it holds, aggregated across the libraries the\n"
             "user can see.");
const TypeSpec SearchResult = object("SearchResult", search_result);

} // namespace tarnwick::openapi
