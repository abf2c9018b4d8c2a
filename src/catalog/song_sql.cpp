// The texts of the song statements: the projection every song row is read with, each list
// ordering's page and count, the frequent songs' buckets, the songs of a genre and the random
// draws. Each is built once, on its first use.

#include "catalog/song_parts.hpp"

#include <array>
#include <string>
#include <string_view>

#include "catalog/browse.hpp"
#include "catalog/songs.hpp"
#include "catalog/visibility.hpp"
#include "util/sql_text.hpp"

namespace tarnwick::catalog {

// The play columns come from the account's play summary of the track (its submitted plays:
// count and latest time), kept in step with the play log by every writer of plays. The song's
// artist id is its first credited artist, which the relations read with the other lists
// (relations.hpp), so no row runs a statement of its own for it.
constexpr std::string_view kSongProjection = util::sql<
    "SELECT t.id, t.library_id, t.album_id, COALESCE(ovr.title, t.title) AS title, t.album_title, "
    "t.artist_display, t.genre_display, "
    "COALESCE(ovr.year, t.year) AS year, COALESCE(ovr.track_number, t.track_number) AS "
    "track_number, COALESCE(ovr.disc_number, t.disc_number) AS disc_number, t.duration_ms, "
    "t.bitrate, t.codec, t.relative_path, t.file_size, t.artwork_hash, t.full_hash, t.created_at, "
    "us.starred_at, ur.rating AS user_rating, t.sample_rate, t.channels, t.bit_depth, "
    "COALESCE(ps.play_count, 0) AS play_count, ps.last_played_at AS last_played_at, "
    "COALESCE(ovr.musicbrainz_recording_id, t.musicbrainz_recording_id) AS "
    "musicbrainz_recording_id, t.replay_gain_track_gain, t.replay_gain_track_peak, "
    "t.replay_gain_album_gain, t.replay_gain_album_peak, t.bpm, COALESCE(ovr.sort_title, "
    "t.sort_title) AS sort_title, COALESCE(ovr.comment, t.comment) AS comment, t.isrc, t.moods, "
    "t.explicit_status, alb.album_artist_name, alb.album_artist_id, tc.format AS clip_format, "
    "tc.byte_size AS clip_byte_size FROM track t ",
    kMemberJoin,
    " LEFT JOIN album alb ON alb.id=t.album_id LEFT JOIN track_clip tc "
    "ON tc.track_id=t.id LEFT JOIN track_override ovr ON ovr.track_id=t.id LEFT JOIN user_star us "
    "ON us.user_id=m.user_id AND us.entity_type='track' AND us.entity_id=t.id LEFT JOIN "
    "user_rating ur ON ur.user_id=m.user_id AND ur.entity_type='track' AND ur.entity_id=t.id LEFT "
    "JOIN play_summary ps ON ps.user_id=m.user_id AND ps.track_id=t.id">;

// The unary plus keeps the planner on the listed ids: without it, it walks every available track
// of the account's libraries testing each against the list.
const std::string& load_sql() {
    static const std::string sql = std::string(kSongProjection) + " WHERE " +
                                   std::string(kVisibleToMemberSteered.view()) +
                                   " AND t.id IN (SELECT value FROM json_each(?))";
    return sql;
}

namespace {

// A song the account sees, for statements over `track t` alone (no join to the membership):
// the account is ?1, the library filter ?2 and ?3. The unary pluses keep the planner on the
// index that gives the list's order instead of the library's tracks.
constexpr std::string_view kVisible =
    util::sql<kVisibleTrackWalked,
              " AND (?2 IS NULL OR +t.library_id IN (SELECT value FROM json_each(?3)))">;

constexpr std::string_view kCorrectedTitle = "COALESCE(ovr.title, t.title)";

// The songs of the genre (canonical name ?4) as a list of track ids.
constexpr std::string_view kGenreTracks =
    "(SELECT tg.track_id FROM track_genre tg JOIN genre g ON g.id=tg.genre_id WHERE "
    "g.canonical_name=?4)";

// What a list orders by on the song row's (corrected) values, per ordering; ByYear has a second,
// descending text. Each page statement below chooses the same songs in the same order.
constexpr std::array<std::string_view, 11> kSongOrders = {
    " ORDER BY title COLLATE NOCASE, id",
    " ORDER BY artist_display COLLATE NOCASE NULLS LAST, title COLLATE NOCASE, id",
    " ORDER BY album_title COLLATE NOCASE NULLS LAST, disc_number NULLS LAST, track_number NULLS "
    "LAST, title COLLATE NOCASE, id",
    " ORDER BY created_at DESC, id",
    " ORDER BY user_rating DESC, title COLLATE NOCASE, id",
    " ORDER BY play_count DESC, title COLLATE NOCASE, id",
    " ORDER BY last_played_at DESC, title COLLATE NOCASE, id",
    " ORDER BY starred_at DESC, title COLLATE NOCASE, id",
    " ORDER BY RANDOM()",
    " ORDER BY year, title COLLATE NOCASE, id",
    " ORDER BY title COLLATE NOCASE, id",
};
constexpr std::string_view kByYearDescendingOrder = " ORDER BY year DESC, title COLLATE NOCASE, id";

// The album order's walk: a missing disc or track number sorts last as a leading flag rather than
// as NULLS LAST, which the index cannot give past its first column (the walk would sort every
// album's tracks on the way to a deep page).
constexpr std::string_view kAlbumPageKeysOrder =
    " ORDER BY album_title COLLATE NOCASE NULLS LAST, disc_unknown, disc_number, track_unknown, "
    "track_number, title COLLATE NOCASE, id";

// A track without corrections. Tested once per statement while no track has any (SQLite reads
// the uncorrelated EXISTS once), rather than looked up in the corrections for every track walked.
constexpr std::string_view kUncorrected =
    "(NOT EXISTS (SELECT 1 FROM track_override) OR t.id NOT IN (SELECT track_id FROM "
    "track_override))";

// A page chosen over an index that holds the file's values in the list's order, merged with the
// tracks that have corrections, ordered apart by their corrected values (few, and out of the
// walk): SQLite merges the two ordered halves, so the walk stops at offset + limit. `columns`
// and `corrected` name the ordered values in the two halves (the first aliased as the order
// names them), `filter` and `corrected_filter` narrow them; limit and offset are ?limit_at and
// the next parameter.
std::string merged_keys(std::string_view columns, std::string_view corrected,
                        std::string_view filter, std::string_view corrected_filter,
                        std::string_view order, int limit_at) {
    return "SELECT t.id AS id, " + std::string(columns) + " FROM track t WHERE " +
           std::string(kVisible) + " AND " + std::string(kUncorrected) + std::string(filter) +
           " UNION ALL SELECT t.id, " + std::string(corrected) +
           " FROM track_override ovr CROSS JOIN track t ON t.id=ovr.track_id WHERE " +
           std::string(kVisible) + std::string(corrected_filter) + std::string(order) + " LIMIT ?" +
           std::to_string(limit_at) + " OFFSET ?" + std::to_string(limit_at + 1);
}

// A page chosen by walking the account's own rows (ratings, play summaries, stars: one per song
// they mark) in the first order key, sorting only the songs equal in it by the rest.
std::string marked_keys(std::string_view from, std::string_view condition,
                        std::string_view first_key) {
    return "SELECT t.id AS id, " + std::string(kCorrectedTitle) + " AS title FROM " +
           std::string(from) + " LEFT JOIN track_override ovr ON ovr.track_id=t.id WHERE " +
           std::string(condition) + " AND " + std::string(kVisible) + " ORDER BY " +
           std::string(first_key) + ", title COLLATE NOCASE, t.id LIMIT ?4 OFFSET ?5";
}

} // namespace

// The statement that chooses a page's ids in the list's order, per ordering (the genre list in
// its walking form, see `walk_for_genre`; random's first page, see `random_past_offset_sql`;
// frequent's in one statement, which `frequent_page` replaces by buckets), then the descending
// by-year one.
std::array<std::string, 12> page_keys() {
    const std::string year_filter = " AND t.year IS NOT NULL AND t.year BETWEEN ?4 AND ?5";
    const std::string corrected_year_filter =
        " AND COALESCE(ovr.year, t.year) IS NOT NULL AND COALESCE(ovr.year, t.year) BETWEEN ?4 "
        "AND ?5";
    const std::string genre_filter = " AND +t.id IN " + std::string(kGenreTracks);
    const std::string title = std::string(kCorrectedTitle);
    return {
        merged_keys("t.title AS title", title, "", "", kSongOrders[0], 4),
        merged_keys("t.artist_display AS artist_display, t.title AS title",
                    "t.artist_display, " + title, "", "", kSongOrders[1], 4),
        merged_keys("t.album_title AS album_title, t.disc_number IS NULL AS disc_unknown, "
                    "t.disc_number AS disc_number, t.track_number IS NULL AS track_unknown, "
                    "t.track_number AS track_number, t.title AS title",
                    "t.album_title, COALESCE(ovr.disc_number, t.disc_number) IS NULL, "
                    "COALESCE(ovr.disc_number, t.disc_number), COALESCE(ovr.track_number, "
                    "t.track_number) IS NULL, COALESCE(ovr.track_number, t.track_number), " +
                        title,
                    "", "", kAlbumPageKeysOrder, 4),
        "SELECT t.id FROM track t WHERE " + std::string(kVisible) +
            " ORDER BY t.created_at DESC, t.id LIMIT ?4 OFFSET ?5",
        marked_keys("user_rating ur CROSS JOIN track t ON t.id=ur.entity_id",
                    "ur.user_id=?1 AND ur.entity_type='track' AND ur.rating > 0", "ur.rating DESC"),
        marked_keys("play_summary ps CROSS JOIN track t ON t.id=ps.track_id",
                    "ps.user_id=?1 AND ps.play_count > 0", "ps.play_count DESC"),
        // The account's submitted plays newest first (play_event_user_time_idx, backwards),
        // each song at its latest play, the one its summary row records (the last of several
        // made at that same time).
        marked_keys("play_event e CROSS JOIN play_summary ps ON ps.user_id=?1 AND "
                    "ps.track_id=e.track_id AND ps.last_played_at=e.played_at CROSS JOIN track t "
                    "ON t.id=e.track_id",
                    "e.user_id=?1 AND e.submission=1 AND NOT EXISTS (SELECT 1 FROM play_event d "
                    "WHERE d.user_id=?1 AND d.played_at=e.played_at AND d.submission=1 AND "
                    "d.track_id=e.track_id AND d.id>e.id)",
                    "e.played_at DESC"),
        marked_keys("user_star us CROSS JOIN track t ON t.id=us.entity_id",
                    "us.user_id=?1 AND us.entity_type='track'", "us.starred_at DESC"),
        "SELECT t.id FROM track t WHERE " + std::string(kVisible) +
            " ORDER BY RANDOM() LIMIT ?4 OFFSET ?5",
        merged_keys("t.year AS year, t.title AS title", "COALESCE(ovr.year, t.year), " + title,
                    year_filter, corrected_year_filter, kSongOrders[9], 6),
        merged_keys("t.title AS title", title, genre_filter, genre_filter, kSongOrders[10], 5),
        merged_keys("t.year AS year, t.title AS title", "COALESCE(ovr.year, t.year), " + title,
                    year_filter, corrected_year_filter, kByYearDescendingOrder, 6),
    };
}

// The statements that count what each ordering lists (the sets `page_keys` choose from, in its
// order of orderings; ByYear's descending form counts as its ascending one). A merged set counts
// its two halves apart; the account is ?1, the library filter ?2 and ?3, the genre or the years
// from ?4.
std::array<std::string, 11> count_keys() {
    const std::string visible = "SELECT COUNT(*) FROM track t WHERE " + std::string(kVisible);
    const auto merged = [](std::string_view filter, std::string_view corrected_filter) {
        return "SELECT (SELECT COUNT(*) FROM track t WHERE " + std::string(kVisible) + " AND " +
               std::string(kUncorrected) + std::string(filter) +
               ") + (SELECT COUNT(*) FROM track_override ovr CROSS JOIN track t ON "
               "t.id=ovr.track_id WHERE " +
               std::string(kVisible) + std::string(corrected_filter) + ")";
    };
    const auto marked = [](std::string_view from, std::string_view condition) {
        return "SELECT COUNT(*) FROM " + std::string(from) + " WHERE " + std::string(condition) +
               " AND " + std::string(kVisible);
    };
    const std::string genre_filter = " AND +t.id IN " + std::string(kGenreTracks);
    // The songs the account played, frequent's and recent's alike (a play summary row is kept
    // for exactly the songs with a submitted play, at the latest of them): summed from the
    // per-library counts of played available songs that the play and track writers keep
    // (listening_library), a row per library instead of a look at every played song, so that
    // the count read again after each play costs next to nothing.
    const std::string played =
        "SELECT COALESCE(SUM(ll.tracks), 0) FROM listening_library ll WHERE ll.user_id=?1 AND "
        "ll.library_id IN " +
        std::string(kLibrariesOfFirst.view()) +
        " AND (?2 IS NULL OR ll.library_id IN (SELECT value FROM json_each(?3)))";
    return {
        visible,
        visible,
        visible,
        visible,
        marked("user_rating ur CROSS JOIN track t ON t.id=ur.entity_id",
               "ur.user_id=?1 AND ur.entity_type='track' AND ur.rating > 0"),
        played,
        played,
        marked("user_star us CROSS JOIN track t ON t.id=us.entity_id",
               "us.user_id=?1 AND us.entity_type='track'"),
        visible,
        merged(" AND t.year IS NOT NULL AND t.year BETWEEN ?4 AND ?5",
               " AND COALESCE(ovr.year, t.year) IS NOT NULL AND COALESCE(ovr.year, t.year) "
               "BETWEEN ?4 AND ?5"),
        merged(genre_filter, genre_filter),
    };
}

namespace {

// The song rows of the page the keys choose, in the list's order (every order but random ends
// with the id, so ties come out as they went in). The unary plus keeps the planner on the
// page's ids.
std::string page_sql(const std::string& keys, std::string_view order) {
    return "WITH page AS MATERIALIZED (" + keys + ") SELECT * FROM (" +
           std::string(kSongProjection) + " WHERE " + std::string(kVisibleToFirstSteered.view()) +
           " AND t.id IN (SELECT id FROM page)) AS s" + std::string(order);
}

} // namespace

const std::string& song_page_sql(ListOrdering ordering, bool descending_years) {
    static const auto texts = [] {
        const auto keys = page_keys();
        std::array<std::string, 12> out;
        for (std::size_t i = 0; i < kSongOrders.size(); ++i) {
            out[i] = page_sql(keys[i], kSongOrders[i]);
        }
        out[11] = page_sql(keys[11], kByYearDescendingOrder);
        return out;
    }();
    if (ordering == ListOrdering::ByYear && descending_years) {
        return texts[11];
    }
    return texts[static_cast<std::size_t>(ListOrdering::Value(ordering))];
}

// A random page past the first: the page at an offset of a random order is a uniform sample of
// as many songs as lie past the offset's count (at most the limit), in random order; drawn as
// such, the sorter holds the sample only instead of every song up to the page's end.
const std::string& random_past_offset_sql() {
    static const std::string sql = page_sql(
        "SELECT t.id FROM track t WHERE " + std::string(kVisible) +
            " ORDER BY RANDOM() LIMIT (SELECT CASE WHEN ?4 < 0 THEN MAX(0, n - ?5) ELSE MIN(?4, "
            "MAX(0, n - ?5)) END FROM (SELECT COUNT(*) AS n FROM track t WHERE " +
            std::string(kVisible) + "))",
        kSongOrders[ListOrdering::Random]);
    return sql;
}

// ByGenre's collecting form: the genre's songs by id, sorted.
const std::string& genre_collecting_sql() {
    static const std::string sql = [] {
        const std::string filter = " AND t.id IN " + std::string(kGenreTracks);
        return page_sql(merged_keys("t.title AS title", std::string(kCorrectedTitle), filter,
                                    filter, kSongOrders[10], 5),
                        kSongOrders[10]);
    }();
    return sql;
}

// Frequent songs, bucket by bucket of equal play counts (most played first), each bucket in the
// title order. A bucket is read in one of two forms with the same answer, as `walk_for_genre`
// chooses between them: its songs collected from the account's play summaries and sorted, or
// the visible songs walked in title order and kept when their summary has the bucket's count,
// which stops at the page's end (the form for a bucket holding much of the library). The account
// is ?1, the library filter ?2 and ?3, the bucket's count ?4, limit and offset ?5 and ?6.
const std::string& bucket_collecting_sql() {
    static const std::string sql =
        "SELECT t.id FROM play_summary ps CROSS JOIN track t ON t.id=ps.track_id LEFT JOIN "
        "track_override ovr ON ovr.track_id=t.id WHERE ps.user_id=?1 AND ps.play_count=?4 AND " +
        std::string(kVisible) + " ORDER BY " + std::string(kCorrectedTitle) +
        " COLLATE NOCASE, t.id LIMIT ?5 OFFSET ?6";
    return sql;
}

const std::string& bucket_walking_sql() {
    static const std::string sql = [] {
        const std::string in_bucket = " AND EXISTS (SELECT 1 FROM play_summary ps WHERE "
                                      "ps.user_id=?1 AND ps.track_id=t.id AND ps.play_count=?4)";
        return merged_keys("t.title AS title", kCorrectedTitle, in_bucket, in_bucket,
                           kSongOrders[0], 5);
    }();
    return sql;
}

const std::string& bucket_count_sql() {
    static const std::string sql =
        "SELECT COUNT(*) FROM play_summary ps CROSS JOIN track t ON t.id=ps.track_id WHERE "
        "ps.user_id=?1 AND ps.play_count=?4 AND " +
        std::string(kVisible);
    return sql;
}

// How many songs the account sees (in the filtered libraries).
const std::string& visible_count_sql() {
    static const std::string sql = "SELECT COUNT(*) FROM track t WHERE " + std::string(kVisible);
    return sql;
}

// The song a random page or random songs may draw at row number ?4 (a random page's songs).
const std::string& page_draw_sql() {
    static const std::string sql =
        "SELECT t.id FROM track t WHERE t.rowid=?4 AND " + std::string(kVisible);
    return sql;
}

// The song random songs may draw at row number ?7 (?8 with a genre): the conditions of
// `random_sql`, with the genre tested on the song itself.
const std::string& random_draw_sql(bool with_genre) {
    static const auto sql = [](std::string_view genre_condition, int first) {
        const auto at = [&](int offset) { return "?" + std::to_string(first + offset); };
        return "SELECT t.id FROM track t WHERE t.rowid=" + at(3) + " AND " + std::string(kVisible) +
               std::string(genre_condition) + " AND (" + at(0) +
               " = 0 OR (t.year IS NOT NULL AND t.year BETWEEN " + at(1) + " AND " + at(2) + "))";
    };
    static const std::string without = sql("", 4);
    static const std::string with =
        sql(" AND EXISTS (SELECT 1 FROM track_genre tg JOIN genre g ON g.id=tg.genre_id WHERE "
            "tg.track_id=t.id AND g.canonical_name=?4)",
            5);
    return with_genre ? with : without;
}

// The sample is drawn over the ids first (from the narrowest index that holds the visible songs)
// and the song row computed for the drawn songs only; the conditions are the song row's own (the
// file's year, the genre's canonical name). The unary plus keeps the planner on the drawn ids for
// the song row.
const std::string& random_sql(bool with_genre) {
    static const auto sql = [](std::string_view genre_condition) {
        return "WITH drawn AS MATERIALIZED (SELECT t.id FROM track t WHERE " +
               std::string(kVisible) + std::string(genre_condition) +
               " AND (? = 0 OR (t.year IS NOT NULL AND t.year BETWEEN ? AND ?)) ORDER BY RANDOM() "
               "LIMIT ?) " +
               std::string(kSongProjection) + " WHERE " +
               std::string(kVisibleToFirstSteered.view()) +
               " AND t.id IN (SELECT id FROM drawn) ORDER BY RANDOM()";
    };
    static const std::string without = sql("");
    static const std::string with =
        sql(" AND t.id IN (SELECT tg.track_id FROM track_genre tg JOIN genre g ON "
            "g.id=tg.genre_id WHERE g.canonical_name=?)");
    return with_genre ? with : without;
}

// The songs of a genre by the file's title: the page chosen by the keys alone (in either form of
// `walk_for_genre`), then the song rows of its songs in the keys' order.
const std::string& by_genre_sql(bool walk) {
    static const auto sql = [](std::string_view in) {
        return "WITH page AS MATERIALIZED (SELECT t.id AS id, t.title AS title FROM track t "
               "WHERE " +
               std::string(kVisible) + " AND " + std::string(in) + "t.id IN " +
               std::string(kGenreTracks) +
               " ORDER BY t.title COLLATE NOCASE, t.id LIMIT ?5 OFFSET ?6) SELECT s.* FROM (" +
               std::string(kSongProjection) + " WHERE " +
               std::string(kVisibleToFirstSteered.view()) +
               " AND t.id IN (SELECT id FROM page)) AS s JOIN page p ON p.id=s.id ORDER BY "
               "p.title COLLATE NOCASE, p.id";
    };
    static const std::string walking = sql("+");
    static const std::string collecting = sql("");
    return walk ? walking : collecting;
}

// The ids random songs draw by sorting (`random_sql`'s sample alone), in random order.
const std::string& random_ids_sql(bool with_genre) {
    static const auto sql = [](std::string_view genre_condition) {
        return "SELECT t.id FROM track t WHERE " + std::string(kVisible) +
               std::string(genre_condition) +
               " AND (? = 0 OR (t.year IS NOT NULL AND t.year BETWEEN ? AND ?)) ORDER BY RANDOM() "
               "LIMIT ?";
    };
    static const std::string without = sql("");
    static const std::string with =
        sql(" AND t.id IN (SELECT tg.track_id FROM track_genre tg JOIN genre g ON "
            "g.id=tg.genre_id WHERE g.canonical_name=?)");
    return with_genre ? with : without;
}

// The song rows of the listed ids (?2, a JSON array of stored texts) in the title order.
const std::string& titled_songs_sql() {
    static const std::string sql = page_sql("SELECT value AS id FROM json_each(?2)",
                                            kSongOrders[ListOrdering::AlphabeticalByName]);
    return sql;
}

} // namespace tarnwick::catalog
