#include "catalog/songs.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "catalog/browse.hpp"
#include "catalog/read_support.hpp"
#include "catalog/relations.hpp"
#include "catalog/remembered.hpp"
#include "catalog/song_json.hpp"
#include "catalog/visibility.hpp"
#include "core/names.hpp"
#include "storage/decode.hpp"
#include "storage/sqlite.hpp"
#include "storage/verified_cache.hpp"
#include "util/text.hpp"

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

namespace {

// The unary plus keeps the planner on the listed ids: without it, it walks every available track
// of the account's libraries testing each against the list.
const std::string& load_sql() {
    static const std::string sql = std::string(kSongProjection) + " WHERE " +
                                   std::string(kVisibleToMemberSteered.view()) +
                                   " AND t.id IN (SELECT value FROM json_each(?))";
    return sql;
}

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
        merged_keys("t.album_title AS album_title, t.disc_number AS disc_number, t.track_number "
                    "AS track_number, t.title AS title",
                    "t.album_title, COALESCE(ovr.disc_number, t.disc_number), "
                    "COALESCE(ovr.track_number, t.track_number), " +
                        title,
                    "", "", kSongOrders[2], 4),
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

// The song rows of the page the keys choose, in the list's order (every order but random ends
// with the id, so ties come out as they went in). The unary plus keeps the planner on the
// page's ids.
std::string page_sql(const std::string& keys, std::string_view order) {
    return "WITH page AS MATERIALIZED (" + keys + ") SELECT * FROM (" +
           std::string(kSongProjection) + " WHERE " + std::string(kVisibleToFirstSteered.view()) +
           " AND t.id IN (SELECT id FROM page)) AS s" + std::string(order);
}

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

// The songs of one genre come in two forms with the same answer. Walking the title order and
// testing each song against the genre's set costs about the page's end over the genre's share of
// the library; collecting the genre's songs and sorting them costs about their count with a row
// read each (some sixteen times an index step). The smaller expected cost decides.
bool walk_for_genre(storage::Connection& conn, std::string_view canonical, std::int64_t offset,
                    std::int64_t limit) {
    if (limit < 0) {
        return false;
    }
    auto stmt = conn.cached("SELECT (SELECT COUNT(*) FROM track_genre tg JOIN genre g ON "
                            "g.id=tg.genre_id WHERE g.canonical_name=?1), (SELECT "
                            "COALESCE(MAX(rowid), 0) FROM track)");
    stmt.bind(1, std::string(canonical));
    if (!stmt.step()) {
        return false;
    }
    const double in_genre = static_cast<double>(stmt.row().integer(0));
    const double tracks = static_cast<double>(stmt.row().integer(1));
    return in_genre * in_genre * 16.0 >=
           (static_cast<double>(offset) + static_cast<double>(limit)) * tracks;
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
constexpr std::string_view kNextPlayCount =
    "SELECT play_count FROM play_summary WHERE user_id=?1 AND play_count < ?2 ORDER BY "
    "play_count DESC LIMIT 1";
constexpr std::string_view kBucketSize =
    "SELECT COUNT(*) FROM (SELECT 1 FROM play_summary WHERE user_id=?1 AND play_count=?2 LIMIT "
    "?3)";
constexpr std::string_view kTrackRows = "SELECT COALESCE(MAX(rowid), 0) FROM track";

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

// The ids of one page of frequent songs, read on `conn` inside the caller's read transaction.
std::vector<util::Uuid> frequent_page(storage::Connection& conn, const std::string& account,
                                      const std::optional<std::string>& filter, std::int64_t offset,
                                      std::int64_t limit) {
    std::vector<util::Uuid> out;
    const bool unlimited = limit < 0;
    std::int64_t tracks = 0;
    {
        auto stmt = conn.cached(kTrackRows);
        if (stmt.step()) {
            tracks = stmt.row().integer(0);
        }
    }
    auto bucket_rows = [&](const std::string& sql, std::int64_t count, std::int64_t skip,
                           std::int64_t take) {
        auto stmt = conn.cached(sql);
        stmt.bind(1, account).bind(2, filter).bind(3, filter).bind(4, count);
        stmt.bind(5, take).bind(6, skip);
        std::int64_t got = 0;
        for (storage::Row row : stmt.rows()) {
            out.push_back(*util::Uuid::parse(row.text(0)));
            ++got;
        }
        return got;
    };
    std::int64_t before = std::numeric_limits<std::int64_t>::max();
    while (unlimited || static_cast<std::int64_t>(out.size()) < limit) {
        std::int64_t count = 0;
        {
            auto stmt = conn.cached(kNextPlayCount);
            stmt.bind(1, account).bind(2, before);
            if (!stmt.step()) {
                break;
            }
            count = stmt.row().integer(0);
        }
        before = count;
        const std::int64_t take = unlimited ? -1 : limit - static_cast<std::int64_t>(out.size());
        // Walking pays off when the bucket's share of the library is large against the page's
        // end within it: at least `enough` summaries.
        bool walk = false;
        if (!unlimited) {
            const double end = static_cast<double>(offset) + static_cast<double>(take);
            const auto enough = static_cast<std::int64_t>(
                std::ceil(std::sqrt(end * static_cast<double>(tracks) / 16.0)));
            auto stmt = conn.cached(kBucketSize);
            stmt.bind(1, account).bind(2, count).bind(3, enough + 1);
            walk = stmt.step() && stmt.row().integer(0) > enough;
        }
        const std::int64_t got =
            bucket_rows(walk ? bucket_walking_sql() : bucket_collecting_sql(), count, offset, take);
        if (!unlimited && got == take) {
            break;
        }
        // The bucket ran out: the offset goes on past its visible songs.
        if (got > 0) {
            offset = 0;
        } else if (offset > 0) {
            auto stmt = conn.cached(bucket_count_sql());
            stmt.bind(1, account).bind(2, filter).bind(3, filter).bind(4, count);
            const std::int64_t visible = stmt.step() ? stmt.row().integer(0) : 0;
            offset = std::max<std::int64_t>(0, offset - visible);
        }
    }
    return out;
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

constexpr std::string_view kLyricsSql = util::sql<
    "SELECT t.id, t.title, t.artist_display, tl.lang, tl.synced, tl.content FROM track t ",
    kMemberJoin,
    " LEFT JOIN track_lyrics tl ON tl.track_id=t.id AND tl.library_id=t.library_id WHERE ",
    kVisibleToMember, " AND t.id=? ORDER BY tl.position">;

// The year filter's three bound values: whether any bound was given, then the smaller and the
// larger of the bounds, an absent one standing open on its side.
struct YearBounds {
    bool any = false;
    std::int64_t low = 0;
    std::int64_t high = 0;
};

YearBounds year_bounds(std::optional<std::int64_t> from_year, std::optional<std::int64_t> to_year) {
    const std::int64_t low = from_year.value_or(std::numeric_limits<std::int64_t>::min());
    const std::int64_t high = to_year.value_or(std::numeric_limits<std::int64_t>::max());
    return {from_year.has_value() || to_year.has_value(), std::min(low, high), std::max(low, high)};
}

// The reading account's own marks on each listed track, one table at a time: its star, its
// rating and its plays. Each table is read by the listed ids, or (the star and rating tables,
// when many songs are listed) as every mark the account has there, one range of the table's key.
// The joins are written CROSS so that the ids stay the outer loop.
struct MarkTable {
    std::string_view table;
    std::string_view by_id_sql; // ?1 the account, ?2 the ids as a JSON array
    std::string_view whole_sql; // ?1 the account; empty when the account's rows may be many
};

constexpr std::array<MarkTable, 3> kMarkReads = {{
    {"user_star",
     "SELECT j.value AS id, us.starred_at AS a, NULL AS b FROM json_each(?2) j CROSS JOIN "
     "user_star us ON us.user_id=?1 AND us.entity_type='track' AND us.entity_id=j.value",
     "SELECT entity_id AS id, starred_at AS a, NULL AS b FROM user_star WHERE user_id=?1 AND "
     "entity_type='track'"},
    {"user_rating",
     "SELECT j.value AS id, ur.rating AS a, NULL AS b FROM json_each(?2) j CROSS JOIN user_rating "
     "ur ON ur.user_id=?1 AND ur.entity_type='track' AND ur.entity_id=j.value",
     "SELECT entity_id AS id, rating AS a, NULL AS b FROM user_rating WHERE user_id=?1 AND "
     "entity_type='track'"},
    // An account may have played most of a large catalogue: always by id.
    {"play_summary",
     "SELECT j.value AS id, ps.play_count AS a, ps.last_played_at AS b FROM json_each(?2) j CROSS "
     "JOIN play_summary ps ON ps.user_id=?1 AND ps.track_id=j.value",
     ""},
}};

// The tables the marks come from.
constexpr std::array<std::string_view, 3> kMarkTables = {"play_summary", "user_rating",
                                                         "user_star"};

// From this many songs on, a table with a whole-account read is read that way, unless the
// account's rows there were last found to be far more than the songs.
constexpr std::size_t kWholeMarksFrom = 256;

// One table's marks of an account: the star time, the rating, or the play count and latest play.
struct MarkValue {
    std::optional<std::int64_t> a;
    std::optional<std::int64_t> b;
};

// One mark table's values for an account, kept while that table's change counter stands: after
// a star only the stars are read again. `whole`: every row the account has there (an id not
// found has no mark); else the ids looked up, those without a mark held as empty values.
struct KeptMark {
    std::int64_t serial = 0;
    bool whole = false;
    std::optional<std::size_t> account_rows; // as last counted by a whole read
    std::unordered_map<util::Uuid, MarkValue, util::UuidHash> values;
};
using KeptMarks = std::array<std::shared_ptr<const KeptMark>, 3>;

// Past this many values of one account's tables together, its kept marks start over.
constexpr std::size_t kKeptMarkValues = std::size_t{1} << 18;

// A song's text in one form without the account's marks, with where the form's cuts go (in the
// cut text) and the song's length.
struct BareSong {
    std::string text;
    SongForm::Cuts cuts{};
    std::int64_t duration_ms = 0;
};

// The JSON API's song object: the star and rating members make the first cut, the plays the
// second.
class JsonSongForm final : public SongForm {
public:
    std::string_view key() const noexcept override { return {}; }
    std::size_t cut_count() const noexcept override { return 2; }
    void write_bare(const storage::rows::SongView& song, std::string& out,
                    Cuts& cuts) const override {
        std::string written;
        MarkSpans spans;
        write_song(written, song, spans);
        out.reserve(written.size());
        out.append(written, 0, spans.first_begin);
        cuts[0] = static_cast<std::uint32_t>(out.size());
        out.append(written, spans.first_end, spans.second_begin - spans.first_end);
        cuts[1] = static_cast<std::uint32_t>(out.size());
        out.append(written, spans.second_end);
    }
    void write_marks(std::string& out, const SongMarks& marks, Cuts& ends) const override {
        const std::size_t at = out.size();
        write_first_marks(out, marks.starred_at, marks.user_rating);
        ends[0] = static_cast<std::uint32_t>(out.size() - at);
        write_second_marks(out, marks.play_count, marks.last_played_at);
        ends[1] = static_cast<std::uint32_t>(out.size() - at);
    }
};

// The bare songs of an account in one form kept while the change counters of the tables they were
// read from stand; a track the account cannot see is kept as null.
struct KeptSongs {
    std::vector<std::string> tables;
    std::vector<std::int64_t> serials;
    std::unordered_map<util::Uuid, std::shared_ptr<const BareSong>, util::UuidHash> songs;
    std::size_t bytes = 0;
};

// Past this many bytes one account's kept songs in one form take no more: a few whole answers'
// songs at the size of a large catalogue fit well within them. (Every kept answer together is
// held to the store's budget.)
constexpr std::size_t kKeptSongBytes = std::size_t{64} << 20;

// What one kept mark value costs, by estimate: the map's node, the id and both values.
constexpr std::size_t kMarkValueBytes = 64;

std::size_t marks_bytes(const KeptMarks& marks) {
    std::size_t bytes = 0;
    for (const auto& table : marks) {
        bytes += table ? table->values.size() * kMarkValueBytes : 0;
    }
    return bytes;
}

// The marks of `ids` (distinct) in one table, into `values` at each id's index: what a kept
// table under the same counter holds is taken as it is, and only the ids it lacks are read.
// Gives the table's values as they now stand when any were read (to be kept), else null.
std::shared_ptr<const KeptMark> table_marks(storage::Connection& conn, const util::Uuid& account,
                                            const MarkTable& table, std::span<const util::Uuid> ids,
                                            const std::shared_ptr<const KeptMark>& kept,
                                            std::optional<std::int64_t> serial,
                                            std::vector<MarkValue>& values) {
    const bool standing = kept && serial && kept->serial == *serial;
    std::vector<util::Uuid> missing;
    if (standing) {
        // The answer these marks go into depends on the table they were read from.
        if (auto* outer = storage::TablesRead::current()) {
            outer->add(std::string(table.table));
        }
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const auto at = kept->values.find(ids[i]);
            if (at != kept->values.end()) {
                values[i] = at->second;
            } else if (kept->whole) {
                values[i] = MarkValue{};
            } else {
                missing.push_back(ids[i]);
            }
        }
        if (missing.empty()) {
            return nullptr;
        }
    }
    const std::span<const util::Uuid> asked = standing ? std::span<const util::Uuid>(missing) : ids;
    auto next = std::make_shared<KeptMark>();
    next->serial = serial.value_or(0);
    if (kept) {
        next->account_rows = kept->account_rows;
    }
    next->whole = !table.whole_sql.empty() && asked.size() >= kWholeMarksFrom &&
                  (!next->account_rows || *next->account_rows <= 4 * asked.size());
    if (standing && !next->whole) {
        next->values = kept->values;
    }
    catalog::guarded([&] {
        auto stmt = conn.cached(next->whole ? table.whole_sql : table.by_id_sql);
        stmt.bind(1, account.to_string());
        if (!next->whole) {
            stmt.bind(2, catalog::id_array(asked));
        }
        std::optional<storage::ColumnAt> id_at, a_at, b_at;
        std::size_t rows = 0;
        for (storage::Row row : stmt.rows()) {
            if (!id_at) {
                id_at = storage::ColumnAt::of(row, "id");
                a_at = storage::ColumnAt::of(row, "a");
                b_at = storage::ColumnAt::of(row, "b");
            }
            ++rows;
            next->values.insert_or_assign(
                storage::decode_uuid(
                    storage::col_opt_text_view(row, *id_at).value_or(std::string_view())),
                MarkValue{storage::col_opt_int(row, *a_at), storage::col_opt_int(row, *b_at)});
        }
        if (next->whole) {
            next->account_rows = rows;
        }
    });
    if (!next->whole) {
        for (const util::Uuid& id : asked) {
            next->values.try_emplace(id);
        }
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const auto at = next->values.find(ids[i]);
        if (at != next->values.end()) {
            values[i] = at->second;
        } else if (next->whole) {
            values[i] = MarkValue{};
        }
    }
    return next;
}

// The bare songs of the ids (distinct) in the form, read from the rows: null for a track the
// account cannot see.
std::vector<std::pair<util::Uuid, std::shared_ptr<const BareSong>>>
read_bare_songs(storage::Connection& conn, std::span<const util::Uuid> ids,
                const util::Uuid& account, const SongForm& form) {
    std::vector<std::pair<util::Uuid, std::shared_ptr<const BareSong>>> out;
    const SongRelations lists = song_relations(conn, ids, account);
    std::unordered_map<util::Uuid, std::shared_ptr<const BareSong>, util::UuidHash> found;
    found.reserve(ids.size());
    catalog::guarded([&] {
        auto stmt = conn.cached(load_sql());
        stmt.bind(1, account.to_string()).bind(2, catalog::id_array(ids));
        std::optional<storage::rows::SongColumns> columns;
        storage::rows::SongScratch scratch;
        for (storage::Row row : stmt.rows()) {
            if (!columns) {
                columns = storage::rows::SongColumns::of(row);
            }
            storage::rows::SongView song = storage::rows::song_view(row, *columns, scratch);
            lists.point(song);
            auto bare = std::make_shared<BareSong>();
            form.write_bare(song, bare->text, bare->cuts);
            bare->duration_ms = song.duration_ms;
            found.emplace(song.id, std::move(bare));
        }
    });
    out.reserve(ids.size());
    for (const util::Uuid& id : ids) {
        const auto at = found.find(id);
        out.emplace_back(id, at == found.end() ? nullptr : at->second);
    }
    return out;
}

} // namespace

std::vector<storage::rows::SongItem>
query_songs(const storage::Database& db, const util::Uuid& account, const std::string& sql,
            const std::function<void(storage::Statement&)>& bind) {
    return catalog::rows_then_relations<storage::rows::SongItem>(
        db, account, sql, bind, storage::rows::collect_song_items, attach_song_relations);
}

std::vector<storage::rows::SongItem> load_distinct_songs(storage::Connection& conn,
                                                         std::span<const util::Uuid> track_ids,
                                                         const util::Uuid& account) {
    if (track_ids.empty()) {
        return {};
    }
    // Room for every row at once: a song row is large, and moving each one along as the list
    // grows cost more than decoding it in lists of thousands of songs.
    std::vector<storage::rows::SongItem> loaded = catalog::guarded([&] {
        auto stmt = conn.cached(load_sql());
        stmt.bind(1, account.to_string()).bind(2, catalog::id_array(track_ids));
        return storage::rows::collect_song_items(stmt, track_ids.size());
    });
    // Relations go onto the decoded rows, each track once, before any song is repeated.
    attach_song_relations(conn, loaded, account);
    return loaded;
}

const SongForm& json_song_form() {
    static const JsonSongForm form;
    return form;
}

const SongTexts::Place* SongTexts::place_of(const util::Uuid& id) const {
    const auto found = std::lower_bound(
        places.begin(), places.end(), id,
        [](const Place& place, const util::Uuid& wanted) { return place.id.bytes < wanted.bytes; });
    if (found == places.end() || found->id != id) {
        return nullptr;
    }
    return &*found;
}

std::vector<std::uint32_t> SongTexts::places_in_order(std::span<const util::Uuid> ids) const {
    std::vector<std::uint32_t> out;
    out.reserve(ids.size());
    for (const util::Uuid& id : ids) {
        if (const Place* place = place_of(id)) {
            out.push_back(static_cast<std::uint32_t>(place - places.data()));
        }
    }
    return out;
}

std::optional<std::string> SongTexts::find(const util::Uuid& id) const {
    const Place* place = place_of(id);
    if (place == nullptr) {
        return std::nullopt;
    }
    std::string out;
    append(out, static_cast<std::size_t>(place - places.data()));
    return out;
}

void SongTexts::append(std::string& out, std::size_t k) const {
    const Place& place = places[k];
    const std::string_view own = std::string_view(text).substr(place.at, place.length);
    if (place.bare.empty()) {
        out.append(own);
        return;
    }
    std::size_t from = 0;
    std::size_t own_from = 0;
    for (std::size_t c = 0; c < place.cut_count; ++c) {
        out.append(place.bare.substr(from, place.cuts[c] - from));
        out.append(own.substr(own_from, place.ends[c] - own_from));
        from = place.cuts[c];
        own_from = place.ends[c];
    }
    out.append(place.bare.substr(from));
    out.append(own.substr(own_from));
}

std::size_t SongTexts::bytes() const noexcept {
    std::size_t total = text.size();
    for (const Place& place : places) {
        total += place.bare.size();
    }
    return total;
}

SongTexts load_song_texts(storage::Connection& conn, std::span<const util::Uuid> track_ids,
                          const util::Uuid& account) {
    SongTexts out;
    if (track_ids.empty()) {
        return out;
    }
    // The lists first, so that each row is written as the statement gives it.
    const SongRelations lists = song_relations(conn, track_ids, account);
    catalog::guarded([&] {
        auto stmt = conn.cached(load_sql());
        stmt.bind(1, account.to_string()).bind(2, catalog::id_array(track_ids));
        std::optional<storage::rows::SongColumns> columns;
        storage::rows::SongScratch scratch;
        out.places.reserve(track_ids.size());
        for (storage::Row row : stmt.rows()) {
            if (!columns) {
                columns = storage::rows::SongColumns::of(row);
            }
            storage::rows::SongView song = storage::rows::song_view(row, *columns, scratch);
            lists.point(song);
            const std::size_t at = out.text.size();
            write_song(out.text, song);
            SongTexts::Place place;
            place.id = song.id;
            place.at = at;
            place.length = out.text.size() - at;
            place.duration_ms = song.duration_ms;
            out.places.push_back(place);
        }
    });
    std::sort(out.places.begin(), out.places.end(),
              [](const SongTexts::Place& a, const SongTexts::Place& b) {
                  return a.id.bytes < b.id.bytes;
              });
    return out;
}

SongTexts load_song_texts(const storage::Database& db, storage::Connection& conn,
                          std::span<const util::Uuid> track_ids, const util::Uuid& account,
                          std::shared_ptr<const storage::VerifiedCache::Counters> counters_before,
                          const SongForm& form, bool keep_fresh) {
    const storage::VerifiedCache* cache = storage::verified_cache(db);
    if (track_ids.empty() || (cache == nullptr && &form == &json_song_form())) {
        return load_song_texts(conn, track_ids, account);
    }
    std::vector<util::Uuid> ids(track_ids.begin(), track_ids.end());
    const auto by_bytes = [](const util::Uuid& a, const util::Uuid& b) {
        return a.bytes < b.bytes;
    };
    std::sort(ids.begin(), ids.end(), by_bytes);
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

    // The counters before any read: what is read below is kept only when the counters of its
    // tables still stand after it, so no commit landed in between. Inside a transaction the
    // connection may read an older state than the counters now say, so what is read there is
    // kept only under the counters taken before it began; and what is kept is taken only under
    // those of them that still stand in its view, since a commit may have landed between them
    // and the transaction's first read.
    const bool in_transaction = conn.in_transaction();
    const auto before = cache == nullptr ? nullptr
                        : in_transaction && counters_before
                            ? cache->standing_in_view(conn, counters_before)
                            : cache->counters(true);
    const bool may_keep = before && (!in_transaction || counters_before);
    std::optional<storage::ReadTransaction> read;
    if (!in_transaction) {
        read.emplace(conn);
    }
    // The marks are the same in every form; each form keeps its own texts.
    const std::string text_scope = "texts " + std::string(form.key());
    std::shared_ptr<const KeptSongs> kept =
        before
            ? kept_state<KeptSongs>(cache, storage::VerifiedKind::SongValues, account, text_scope)
            : nullptr;
    if (kept) {
        const auto serials = storage::VerifiedCache::serials_in(*before, kept->tables);
        if (!serials || *serials != kept->serials) {
            kept = nullptr;
        }
    }

    std::vector<std::shared_ptr<const BareSong>> songs(ids.size());
    std::vector<bool> known(ids.size(), false);
    std::vector<util::Uuid> missing;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (kept) {
            if (const auto at = kept->songs.find(ids[i]); at != kept->songs.end()) {
                songs[i] = at->second;
                known[i] = true;
                continue;
            }
        }
        missing.push_back(ids[i]);
    }
    if (kept) {
        // The answer these songs go into depends on the tables they were read from.
        if (auto* outer = storage::TablesRead::current()) {
            for (const auto& table : kept->tables) {
                outer->add(table);
            }
        }
    }
    std::vector<std::pair<util::Uuid, std::shared_ptr<const BareSong>>> fresh;
    std::vector<std::string> tables;
    if (!missing.empty()) {
        storage::TablesRead seen;
        fresh = read_bare_songs(conn, missing, account, form);
        // The marks' tables are joined by the rows too, but the kept texts leave the marks out
        // (they are read afresh below), so a star or a play leaves them standing.
        for (const auto& table : seen.names()) {
            if (std::find(kMarkTables.begin(), kMarkTables.end(), table) == kMarkTables.end()) {
                tables.push_back(table);
            }
        }
        std::size_t next = 0;
        for (std::size_t i = 0; i < ids.size() && next < fresh.size(); ++i) {
            if (!known[i] && ids[i] == fresh[next].first) {
                songs[i] = fresh[next++].second;
            }
        }
    }

    // The marks of the songs the account sees: each table's kept values while its counter
    // stands, the rest read now.
    std::vector<util::Uuid> seen_ids;
    seen_ids.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (songs[i]) {
            seen_ids.push_back(ids[i]);
        }
    }
    KeptMarks kept_marks;
    if (before) {
        if (const auto at =
                kept_state<KeptMarks>(cache, storage::VerifiedKind::SongMarks, account, "marks")) {
            kept_marks = *at;
        }
    }
    KeptMarks read_marks;
    std::array<std::vector<MarkValue>, 3> marks;
    SongTexts out;
    out.places.reserve(seen_ids.size());
    if (!seen_ids.empty()) {
        for (std::size_t t = 0; t < kMarkReads.size(); ++t) {
            std::optional<std::int64_t> serial;
            if (before) {
                if (const auto at = before->find(std::string(kMarkReads[t].table));
                    at != before->end()) {
                    serial = at->second;
                }
            }
            marks[t].resize(seen_ids.size());
            read_marks[t] = table_marks(conn, account, kMarkReads[t], seen_ids, kept_marks[t],
                                        serial, marks[t]);
        }
        out.held.reserve(seen_ids.size());
        out.text.reserve(seen_ids.size() * 96);
        std::size_t k = 0;
        for (const auto& song : songs) {
            if (!song) {
                continue;
            }
            const std::size_t at = out.text.size();
            SongTexts::Place place;
            form.write_marks(
                out.text,
                SongMarks{marks[0][k].a, marks[1][k].a, marks[2][k].a.value_or(0), marks[2][k].b},
                place.ends);
            place.id = seen_ids[k];
            place.at = at;
            place.length = out.text.size() - at;
            place.bare = song->text;
            place.cuts = song->cuts;
            place.cut_count = static_cast<std::uint8_t>(form.cut_count());
            place.duration_ms = song->duration_ms;
            out.places.push_back(place);
            out.held.push_back(song);
            ++k;
        }
    }
    read.reset();

    if (!may_keep || !keep_fresh) {
        return out;
    }
    if (std::any_of(read_marks.begin(), read_marks.end(),
                    [](const auto& m) { return m != nullptr; })) {
        std::vector<std::string> mark_tables;
        for (const MarkTable& table : kMarkReads) {
            mark_tables.emplace_back(table.table);
        }
        const auto then = storage::VerifiedCache::serials_in(*before, mark_tables);
        const auto now = cache->serials(mark_tables, true);
        // The marks kept now (another read may have kept some since), each table's replaced by
        // the one just read when its counter stood through the read.
        KeptMarks next = kept_marks;
        if (const auto at =
                kept_state<KeptMarks>(cache, storage::VerifiedKind::SongMarks, account, "marks")) {
            next = *at;
        }
        for (std::size_t t = 0; t < read_marks.size(); ++t) {
            if (read_marks[t] && then && now && (*then)[t] == (*now)[t]) {
                next[t] = read_marks[t];
            }
        }
        std::size_t total = 0;
        for (const auto& table : next) {
            total += table ? table->values.size() : 0;
        }
        if (total <= kKeptMarkValues) {
            // Kept under no table: each table's values hold their own counter.
            keep_state_of(cache, storage::VerifiedKind::SongMarks, account, "marks",
                          std::make_shared<const KeptMarks>(next), {}, {}, marks_bytes(next));
        }
    }
    if (fresh.empty()) {
        return out;
    }
    const auto then = storage::VerifiedCache::serials_in(*before, tables);
    const auto now = cache->serials(tables, true);
    if (!then || !now || *then != *now) {
        return out;
    }
    auto next = std::make_shared<KeptSongs>();
    if (kept && kept->tables == tables) {
        *next = *kept;
    } else {
        next->tables = tables;
        next->serials = *then;
    }
    for (auto& [id, song] : fresh) {
        const std::size_t size = song ? song->text.size() : 0;
        if (next->bytes + size > kKeptSongBytes) {
            break;
        }
        next->bytes += size;
        next->songs.insert_or_assign(id, std::move(song));
    }
    // Each song's map node and shared handle beside its text.
    const std::size_t bytes = next->bytes + next->songs.size() * 96;
    auto kept_tables = next->tables;
    auto kept_serials = next->serials;
    keep_state_of(cache, storage::VerifiedKind::SongValues, account, text_scope, std::move(next),
                  std::move(kept_tables), std::move(kept_serials), bytes);
    return out;
}

std::vector<storage::rows::SongItem> load_songs(storage::Connection& conn,
                                                std::span<const util::Uuid> track_ids,
                                                const util::Uuid& account) {
    std::vector<storage::rows::SongItem> loaded = load_distinct_songs(conn, track_ids, account);
    if (loaded.empty()) {
        return loaded;
    }
    // Each song with the number of requested places still to fill.
    struct Place {
        std::size_t index = 0;
        std::size_t uses = 0;
    };
    std::unordered_map<util::Uuid, Place, util::UuidHash> by_id;
    by_id.reserve(loaded.size());
    for (std::size_t i = 0; i < loaded.size(); ++i) {
        by_id.emplace(loaded[i].id, Place{i, 0});
    }
    bool repeated = false;
    for (const auto& id : track_ids) {
        if (auto found = by_id.find(id); found != by_id.end()) {
            repeated = repeated || found->second.uses > 0;
            ++found->second.uses;
        }
    }
    if (!repeated) {
        // Every song once: the rows are put in the requested order where they are, without a
        // second list of thousands of large rows.
        std::vector<std::size_t> target(loaded.size());
        std::size_t next = 0;
        for (const auto& id : track_ids) {
            if (auto found = by_id.find(id); found != by_id.end()) {
                target[found->second.index] = next++;
            }
        }
        for (std::size_t i = 0; i < loaded.size(); ++i) {
            while (target[i] != i) {
                const std::size_t to = target[i];
                std::swap(loaded[i], loaded[to]);
                std::swap(target[i], target[to]);
            }
        }
        return loaded;
    }
    // A song asked for more than once: the last place takes it by move, the earlier by copy.
    std::vector<storage::rows::SongItem> out;
    out.reserve(track_ids.size());
    for (const auto& id : track_ids) {
        if (auto found = by_id.find(id); found != by_id.end()) {
            storage::rows::SongItem& song = loaded[found->second.index];
            if (--found->second.uses == 0) {
                out.push_back(std::move(song));
            } else {
                out.push_back(song);
            }
        }
    }
    return out;
}

std::vector<storage::rows::SongItem> load_songs_exact(storage::Connection& conn,
                                                      std::span<const util::Uuid> track_ids,
                                                      const util::Uuid& account) {
    auto songs = load_songs(conn, track_ids, account);
    if (songs.size() != track_ids.size()) {
        throw util::ServiceError::not_found();
    }
    return songs;
}

std::vector<storage::rows::SongItem> songs_by_ids(const storage::Database& db,
                                                  std::span<const util::Uuid> track_ids,
                                                  const util::Uuid& account) {
    auto conn = catalog::guarded([&] { return db.acquire(); });
    return load_songs_exact(*conn, track_ids, account);
}

namespace {

// What random songs draw from, with the binding both forms of the draw take: the account, the
// filter, the genre and the year bounds, in that order; `bind` answers the next parameter.
struct RandomDraw {
    std::optional<std::string> filter;
    YearBounds years;
    std::optional<std::string> canonical;
    std::string account;

    int bind(storage::Statement& stmt) const {
        stmt.bind(1, account).bind(2, filter).bind(3, filter);
        int next = 4;
        if (canonical) {
            stmt.bind(next++, *canonical);
        }
        stmt.bind(next, years.any).bind(next + 1, years.low).bind(next + 2, years.high);
        return next + 3;
    }
};

RandomDraw random_draw(std::span<const util::Uuid> library_ids, const util::Uuid& account,
                       const std::optional<std::string>& genre, std::int64_t count,
                       std::optional<std::int64_t> from_year, std::optional<std::int64_t> to_year) {
    if (count < 1 || count > kMaxRandomSongs) {
        throw util::ServiceError::invalid();
    }
    return RandomDraw{catalog::library_filter(library_ids), year_bounds(from_year, to_year),
                      genre ? std::optional(core::scanner::canonical_name(*genre)) : std::nullopt,
                      account.to_string()};
}

// The drawn ids by row number, or nothing when that draw does not fit the catalogue.
std::optional<std::vector<util::Uuid>> drawn_by_row(storage::Connection& conn,
                                                    const RandomDraw& draw, std::int64_t count) {
    const int at = draw.canonical ? 8 : 7;
    return catalog::draw_by_row(
        conn, kTrackRows, random_draw_sql(draw.canonical.has_value()),
        [&](storage::Statement& stmt) { return draw.bind(stmt); }, at, count);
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

} // namespace

std::vector<storage::rows::SongItem>
random_songs(const storage::Database& db, std::span<const util::Uuid> library_ids,
             const util::Uuid& account, const std::optional<std::string>& genre, std::int64_t count,
             std::optional<std::int64_t> from_year, std::optional<std::int64_t> to_year) {
    const RandomDraw draw = random_draw(library_ids, account, genre, count, from_year, to_year);
    return catalog::guarded([&] {
        auto conn = db.acquire();
        const storage::ReadTransaction read(*conn);
        if (auto drawn = drawn_by_row(*conn, draw, count)) {
            return load_songs(*conn, *drawn, account);
        }
        auto stmt = conn->cached(random_sql(draw.canonical.has_value()));
        stmt.bind(draw.bind(stmt), count);
        auto songs = storage::rows::collect_song_items(stmt);
        attach_song_relations(*conn, songs, account);
        return songs;
    });
}

DrawnSongTexts random_song_texts(const storage::Database& db,
                                 std::span<const util::Uuid> library_ids, const util::Uuid& account,
                                 const std::optional<std::string>& genre, std::int64_t count,
                                 std::optional<std::int64_t> from_year,
                                 std::optional<std::int64_t> to_year, const SongForm& form) {
    const RandomDraw draw = random_draw(library_ids, account, genre, count, from_year, to_year);
    // The draw is fresh every time; the drawn songs' texts may be kept ones. The counters are
    // taken before the transaction, so what is read in it may be kept.
    const storage::VerifiedCache* cache = storage::verified_cache(db);
    const auto before = cache != nullptr ? cache->counters(true) : nullptr;
    return catalog::guarded([&] {
        auto conn = db.acquire();
        const storage::ReadTransaction read(*conn);
        std::vector<util::Uuid> ids;
        if (auto drawn = drawn_by_row(*conn, draw, count)) {
            ids = std::move(*drawn);
        } else {
            auto stmt = conn->cached(random_ids_sql(draw.canonical.has_value()));
            stmt.bind(draw.bind(stmt), count);
            for (storage::Row row : stmt.rows()) {
                ids.push_back(storage::decode_uuid(row.text(0)));
            }
        }
        DrawnSongTexts out;
        out.texts = load_song_texts(db, *conn, ids, account, before, form, false);
        out.order = out.texts.places_in_order(ids);
        return out;
    });
}

std::vector<storage::rows::SongItem> songs_by_genre(const storage::Database& db,
                                                    std::span<const util::Uuid> library_ids,
                                                    const util::Uuid& account,
                                                    std::string_view genre, std::int64_t offset,
                                                    std::int64_t limit) {
    const auto filter = catalog::library_filter(library_ids);
    const std::string canonical = core::scanner::canonical_name(genre);
    // A page of a few percent of the library walks tens of thousands of titles to find its
    // songs, then reads hundreds of song rows: it is remembered per account, filter, genre and
    // window while every table it read stands (a star, a rating or a play of the account's moves
    // the counters of the tables the song rows joined, and reads it afresh).
    const std::string scope = catalog::filter_scope(filter) + "\ngenre " + canonical + "\n" +
                              std::to_string(offset) + " " + std::to_string(limit);
    return *catalog::remembered<std::vector<storage::rows::SongItem>>(
        db, storage::VerifiedKind::GenreSongs, account, scope, [&] {
            const bool walk = catalog::guarded([&] {
                auto conn = db.acquire();
                return walk_for_genre(*conn, canonical, offset, limit);
            });
            return query_songs(db, account, by_genre_sql(walk), [&](storage::Statement& stmt) {
                stmt.bind(1, account.to_string()).bind(2, filter).bind(3, filter);
                stmt.bind(4, canonical).bind(5, limit).bind(6, offset);
            });
        });
}

std::int64_t count_songs(const storage::Database& db, const util::Uuid& account,
                         const SongListQuery& query) {
    static const auto texts = count_keys();
    const auto genre = catalog::list_genre(query.ordering == ListOrdering::ByGenre, query.genre);
    const auto years = catalog::year_range(query.from_year, query.to_year);
    const auto filter = catalog::library_filter(query.library_ids);
    const bool by_year = query.ordering == ListOrdering::ByYear;
    // Kept beside the genre pages (a count's scope starts with "count", no page's does).
    std::string scope = "count\n" + catalog::filter_scope(filter) + "\n" +
                        std::to_string(ListOrdering::Value(query.ordering));
    if (genre) {
        scope += "\ngenre " + *genre;
    }
    if (by_year) {
        scope += "\nyears " + std::to_string(years.low) + " " + std::to_string(years.high);
    }
    return *catalog::remembered<std::int64_t>(
        db, storage::VerifiedKind::GenreSongs, account, scope, [&] {
            return catalog::guarded([&] {
                auto conn = db.acquire();
                auto stmt = conn->cached(
                    texts[static_cast<std::size_t>(ListOrdering::Value(query.ordering))]);
                stmt.bind(1, account.to_string()).bind(2, filter).bind(3, filter);
                if (genre) {
                    stmt.bind(4, *genre);
                } else if (by_year) {
                    stmt.bind(4, years.low).bind(5, years.high);
                }
                return stmt.step() ? stmt.row().integer(0) : std::int64_t{0};
            });
        });
}

namespace {

// A page deep in the title order walks every song before it in the title index (half a
// microsecond each: tens of milliseconds at an offset of 90,000, for each of many callers at
// once). Instead the whole title order of the songs the account sees, as their stored id texts,
// is remembered per account and library filter while the tables it read stand (no star, rating
// or play moves it), and a deep page is its slice: only the page's songs are then read. Shallow
// pages keep the walk, which stops at their end. It is kept beside the genre pages (its scope
// starts with "title order", none of theirs does).
constexpr std::int64_t kRememberedTitleOrderFrom = 1000;

// The ids in the title order; `usable` is false when one is not a text of the usual length, for
// the walk to answer instead.
using TitleOrder = catalog::OrderIds;

TitleOrder read_title_order(const storage::Database& db, const util::Uuid& account,
                            const std::optional<std::string>& filter) {
    static const std::string sql = page_keys()[ListOrdering::AlphabeticalByName];
    return catalog::guarded([&] {
        auto conn = db.acquire();
        auto stmt = conn->cached(sql);
        stmt.bind(1, account.to_string()).bind(2, filter).bind(3, filter);
        stmt.bind(4, std::int64_t{-1}).bind(5, std::int64_t{0});
        return catalog::read_order_ids(stmt);
    });
}

// The song rows of the listed ids (?2, a JSON array of stored texts) in the title order.
const std::string& titled_songs_sql() {
    static const std::string sql = page_sql("SELECT value AS id FROM json_each(?2)",
                                            kSongOrders[ListOrdering::AlphabeticalByName]);
    return sql;
}

// The page of the title order at a deep offset, or nothing when the order cannot be sliced.
std::optional<std::vector<storage::rows::SongItem>>
deep_title_page(const storage::Database& db, const util::Uuid& account,
                const std::optional<std::string>& filter, std::int64_t offset, std::int64_t limit) {
    const auto order =
        catalog::remembered<TitleOrder>(db, storage::VerifiedKind::GenreSongs, account,
                                        "title order\n" + catalog::filter_scope(filter),
                                        [&] { return read_title_order(db, account, filter); });
    if (!order->usable) {
        return std::nullopt;
    }
    const auto size = static_cast<std::int64_t>(order->ids.size());
    const std::int64_t first = std::min(offset, size);
    const std::int64_t last = limit < 0 ? size : first + std::min(limit, size - first);
    if (first == last) {
        return std::vector<storage::rows::SongItem>();
    }
    std::string ids = "[";
    for (std::int64_t i = first; i < last; ++i) {
        const auto& id = order->ids[static_cast<std::size_t>(i)];
        ids += i == first ? "\"" : ",\"";
        ids.append(id.data(), id.size());
        ids += '"';
    }
    ids += ']';
    return query_songs(db, account, titled_songs_sql(), [&](storage::Statement& stmt) {
        stmt.bind(1, account.to_string()).bind(2, ids);
    });
}

} // namespace

std::vector<storage::rows::SongItem>
list_songs(const storage::Database& db, const util::Uuid& account, const SongListQuery& query) {
    const auto genre = catalog::list_genre(query.ordering == ListOrdering::ByGenre, query.genre);
    const auto years = catalog::year_range(query.from_year, query.to_year);
    const auto filter = catalog::library_filter(query.library_ids);
    if (query.ordering == ListOrdering::Frequent) {
        return catalog::guarded([&] {
            auto conn = db.acquire();
            const storage::ReadTransaction read(*conn);
            const auto ids =
                frequent_page(*conn, account.to_string(), filter, query.offset, query.limit);
            return load_songs(*conn, ids, account);
        });
    }
    if (query.ordering == ListOrdering::Random) {
        // The page at an offset of a random order is a uniform sample of as many songs as lie
        // past the offset's count (at most the limit), in random order.
        auto drawn = catalog::guarded([&]() -> std::optional<std::vector<storage::rows::SongItem>> {
            auto conn = db.acquire();
            const storage::ReadTransaction read(*conn);
            const auto bind = [&](storage::Statement& stmt) {
                stmt.bind(1, account.to_string()).bind(2, filter).bind(3, filter);
            };
            std::int64_t size = query.limit;
            if (query.offset > 0) {
                auto stmt = conn->cached(visible_count_sql());
                bind(stmt);
                const std::int64_t past = (stmt.step() ? stmt.row().integer(0) : 0) - query.offset;
                size =
                    std::max<std::int64_t>(0, query.limit < 0 ? past : std::min(query.limit, past));
            }
            if (size < 0 || size > kMaxRandomSongs) {
                return std::nullopt;
            }
            auto ids = catalog::draw_by_row(*conn, kTrackRows, page_draw_sql(), bind, 4, size);
            return ids ? std::optional(load_songs(*conn, *ids, account)) : std::nullopt;
        });
        if (drawn) {
            return std::move(*drawn);
        }
    }
    if (query.ordering == ListOrdering::AlphabeticalByName &&
        query.offset >= kRememberedTitleOrderFrom) {
        if (auto page = deep_title_page(db, account, filter, query.offset, query.limit)) {
            return std::move(*page);
        }
    }
    const std::string* sql = &song_page_sql(query.ordering, years.descending);
    if (query.ordering == ListOrdering::Random && query.offset > 0) {
        sql = &random_past_offset_sql();
    }
    if (genre) {
        const bool walk = catalog::guarded([&] {
            auto conn = db.acquire();
            return walk_for_genre(*conn, *genre, query.offset, query.limit);
        });
        if (!walk) {
            sql = &genre_collecting_sql();
        }
    }
    return query_songs(db, account, *sql, [&](storage::Statement& stmt) {
        stmt.bind(1, account.to_string()).bind(2, filter).bind(3, filter);
        catalog::bind_page(stmt, genre,
                           query.ordering == ListOrdering::ByYear ? std::optional(years)
                                                                  : std::nullopt,
                           query.limit, query.offset);
    });
}

std::optional<storage::rows::StructuredLyrics>
no_remote_lyrics(const storage::Database&, const util::Uuid&, const util::Uuid&) {
    return std::nullopt;
}

storage::rows::LyricsList song_lyrics(const storage::Database& db, const util::Uuid& account,
                                      const util::Uuid& track, const RemoteLyrics& remote) {
    storage::rows::LyricsList out;
    out.trackId = track;
    out.structuredLyrics = catalog::guarded([&] {
        auto conn = db.acquire();
        auto stmt = conn->cached(kLyricsSql);
        stmt.bind(1, account.to_string()).bind(2, track.to_string());
        return storage::rows::StructuredLyrics::from_rows(stmt);
    });
    const bool has_text =
        std::any_of(out.structuredLyrics.begin(), out.structuredLyrics.end(), [](const auto& s) {
            return std::any_of(s.line.begin(), s.line.end(),
                               [](const auto& line) { return !util::trim(line.value).empty(); });
        });
    if (!has_text) {
        if (auto found = remote(db, account, track)) {
            out.structuredLyrics.clear();
            out.structuredLyrics.push_back(std::move(*found));
        }
    }
    return out;
}

} // namespace tarnwick::catalog
