#include "openapi/schemas.hpp"

// The descriptions of the mixes and the listening statistics.
namespace tarnwick::openapi {

namespace {

constexpr Field mix_summary[] = {
    field("id", text)
        .doc("What `GET /api/v2/mixes/{mix_id}` takes: `most-played`,\n"
             "`never-played`, `forgotten-favourites`, `recently-added`,\n"
             "`genre:<canonical name>` or `decade:<first year>`."),
    field("kind", text)
        .doc("`most_played`, `never_played`, `forgotten_favourites`,\n"
             "`recently_added`, `genre` or `decade`: what a client names the mix "
             "by."),
    field("genre", text).or_null().doc("The genre's display name, for a genre mix."),
    field("decade", int64).or_null().doc("The decade's first year, for a decade mix."),
    field("track_count", int64),
    field("artwork_hashes", array_of(text))
        .doc("Up to four distinct covers from the mix, in its order."),
};

constexpr Field mix[] = {
    field("songs", array_of(ref("SongItem"))),
};

constexpr Field listening_stats[] = {
    field("period", text).doc("`7d`, `30d`, `365d` or `all`."),
    field("from", int64)
        .or_null()
        .doc("Where the period starts, in epoch milliseconds: the listener's\n"
             "midnight, or the first of their month for `365d`. `None` for `all`."),
    field("bucket", ref("StatsBucketSize"))
        .doc("How the timeline is cut: per day for `7d` and `30d`, per month for the\n"
             "others."),
    field("totals", ref("StatsTotals")),
    field("top_tracks", array_of(ref("TopTrack"))),
    field("top_albums", array_of(ref("TopAlbum"))),
    field("top_artists", array_of(ref("TopArtist"))),
    field("top_genres", array_of(ref("TopGenre"))),
    field("timeline", array_of(ref("StatsBucket")))
        .doc("In order. Every day or month of a bounded period is present, empty\n"
             "ones included; `all` lists only the months that hold a listen."),
    field("first_play", ref("PlayMoment")).or_null(),
    field("last_play", ref("PlayMoment")).or_null(),
};

constexpr Field stats_totals[] = {
    field("plays", int64),
    field("listening_ms", int64)
        .doc("**An estimate**: the sum of the listened tracks' durations. No client\n"
             "reports how much of a track was heard."),
    field("tracks", int64),
    field("albums", int64),
    field("artists", int64),
};

constexpr Field stats_bucket[] = {
    field("label", text).doc("`YYYY-MM-DD` or `YYYY-MM`, in the listener's time."),
    field("plays", int64),
    field("listening_ms", int64),
};

constexpr std::string_view bucket_sizes[] = {"day", "month"};

constexpr Field top_track[] = {
    field("song", ref("SongItem")),
    field("plays", int64),
};

constexpr Field play_moment[] = {
    field("song", ref("SongItem")),
    field("played_at", int64),
};

constexpr Field top_album[] = {
    field("album", ref("AlbumItem")),
    field("plays", int64),
};

constexpr Field top_artist[] = {
    field("artist", ref("ArtistRef")),
    field("artwork_hash", text).or_null(),
    field("plays", int64),
};

constexpr Field top_genre[] = {
    field("name", text),
    field("plays", int64),
};

} // namespace

const TypeSpec MixSummary = object("MixSummary", mix_summary).doc("A mix as the list shows it.");
const TypeSpec Mix = extension("Mix", "MixSummary", mix).doc("A mix and its tracks, in order.");
const TypeSpec ListeningStats =
    object("ListeningStats", listening_stats).doc("One account's listening over a period.");
const TypeSpec StatsTotals = object("StatsTotals", stats_totals).doc("The period's totals.");
const TypeSpec StatsBucket =
    object("StatsBucket", stats_bucket).doc("One day or one month of the timeline.");
const TypeSpec StatsBucketSize =
    enumeration("StatsBucketSize", bucket_sizes).doc("How the timeline is cut.");
const TypeSpec TopTrack = object("TopTrack", top_track);
const TypeSpec PlayMoment =
    object("PlayMoment", play_moment).doc("A listen, and the track it was.");
const TypeSpec TopAlbum = object("TopAlbum", top_album);
const TypeSpec TopArtist =
    object("TopArtist", top_artist)
        .doc("An artist, grouped by canonical name across the caller's libraries, and\n"
             "named by one of its rows they can see.");
const TypeSpec TopGenre = object("TopGenre", top_genre);

} // namespace tarnwick::openapi
