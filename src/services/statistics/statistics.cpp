#include "services/statistics/statistics.hpp"
#include "services/statistics/statistics_kept.hpp"

#include <array>
#include <cstdio>
#include <functional>
#include <limits>
#include <queue>
#include <unordered_map>
#include <utility>

#include "catalog/albums.hpp"
#include "catalog/read_support.hpp"
#include "catalog/relations.hpp"
#include "catalog/remembered.hpp"
#include "catalog/songs.hpp"
#include "catalog/visibility.hpp"
#include "storage/decode.hpp"
#include "storage/verified_cache.hpp"
#include "util/saturating.hpp"
#include "json/writer.hpp"

namespace tarnwick::services::statistics {

std::optional<StatsPeriod> stats_period_from(std::string_view text) {
    if (text == "7d") {
        return StatsPeriod::Days7;
    }
    if (text == "30d") {
        return StatsPeriod::Days30;
    }
    if (text == "365d") {
        return StatsPeriod::Days365;
    }
    if (text == "all") {
        return StatsPeriod::All;
    }
    return std::nullopt;
}

std::string_view stats_period_text(StatsPeriod period) noexcept {
    switch (period) {
    case StatsPeriod::Days7:
        return "7d";
    case StatsPeriod::Days30:
        return "30d";
    case StatsPeriod::Days365:
        return "365d";
    case StatsPeriod::All:
        return "all";
    }
    return {};
}

namespace {

using storage::Connection;
using storage::Row;
using namespace std::chrono;

constexpr std::int64_t kDayMs = 86'400'000;
// Beyond this many days from 1970 the civil calendar (years -32767..32767) no longer holds.
constexpr std::int64_t kCalendarDays = 11'000'000;

// The listens counted by the totals, the top lists and the timeline: ?1 the account (plays), ?2
// the lower bound. Two forms of `counted`, the same rows: when no play of the account lies
// before the bound (every period "all", and a window that begins before the first play) it is
// the account's play summary, one row per played track; otherwise the window's plays, found by
// time (play_event_user_time_idx) so that a short window reads only its own plays.
#define COUNTED_IN_WINDOW                                                                          \
    "WITH counted AS (SELECT track_id, COUNT(*) AS plays, MAX(played_at) AS last_played FROM "     \
    "play_event WHERE user_id=?1 AND +submission=1 AND played_at >= ?2 GROUP BY track_id), "
// The summary in track order (its key), so that the track rows are read in their own order
// rather than in the order of the covering rank index, at random (four times the work). The
// always-true range on the key's second column is what makes the planner walk the key: an
// ORDER BY is dropped once the rows are materialized.
#define COUNTED_OVERALL                                                                            \
    "WITH counted AS (SELECT track_id, play_count AS plays, last_played_at AS last_played FROM "   \
    "play_summary WHERE user_id=?1 AND track_id >= ''), "
// The counted tracks the account (?1) may see, each with what the lists group by. Computed once
// per request (MATERIALIZED): reading every counted track's row, membership and first artist is
// the bulk of the work, and every part below reads it.
#define LISTENED                                                                                   \
    "listened AS MATERIALIZED (SELECT c.track_id, c.plays, c.last_played, t.duration_ms, "         \
    "t.album_id, t.title, (SELECT tp.artist_id FROM track_participant tp WHERE tp.track_id=t.id "  \
    "AND tp.role='artist' ORDER BY tp.position LIMIT 1) AS artist_id FROM counted c JOIN track t " \
    "ON t.id=c.track_id ",                                                                         \
        catalog::kMemberJoin, " WHERE ", catalog::kVisibleToFirst, "), "
// Every list in one statement, one part after the other (`part`), each in its own order (`seq`,
// numbered by the list's own ordering; the genres' last key is their canonical name, the order
// in which their groups come). Albums, artists and genres are summed per album, artist and genre
// row first, so that each row is read once rather than once per counted track; the album and
// artist sums are made once (MATERIALIZED) for both the totals and the top lists (the totals'
// distinct albums are the album groups, their artists the artist groups' names, each artist row
// read once for both); the genre links
// are found from the counted tracks (CROSS JOIN: from the genres' side every link's row would be
// read at random). 0 the totals (one row), 1 the top tracks, 2 the top albums, 3 the top artists,
// 4 the top genres (each at most ?4 rows), 5 the timeline (`seq` the day; ?3 the offset in
// milliseconds). Columns a part does not use are NULL. The timeline reads the window's plays by
// time (play_event_user_time_idx, covering), each kept when its track is in `listened` (found
// through the automatic index on it): written as a CROSS JOIN so that no plan reads each listened
// track's plays from the track index, every play of the track with its row at random. The top
// albums read the album rows (for the titles that break ties) only of the albums that can be on
// the list, those summed at least as high as the last place's (`album_cut`): every album of a
// month of listening was about 3,000 row reads.
// The day index floors: SQLite's division truncates toward zero, which would put a listen
// before 1970 (local) into the day after it.
#define PARTS                                                                                      \
    "per_album AS MATERIALIZED (SELECT album_id AS id, SUM(plays) AS plays, MAX(last_played) AS "  \
    "latest FROM listened WHERE album_id IS NOT NULL GROUP BY album_id), "                         \
    "per_artist AS MATERIALIZED (SELECT x.artist_id, x.plays, x.latest, a.canonical_name, a.name " \
    "FROM (SELECT artist_id, SUM(plays) AS plays, MAX(last_played) AS latest FROM listened WHERE " \
    "artist_id IS NOT NULL GROUP BY artist_id) x JOIN artist a ON a.id=x.artist_id), "             \
    "totals AS (SELECT 0 AS part, 0 AS seq, NULL AS id, NULL AS name, COALESCE(SUM(plays), 0) AS " \
    "plays, COALESCE(SUM(plays * duration_ms), 0) AS listening_ms, COUNT(*) AS tracks, (SELECT "   \
    "COUNT(*) FROM per_album) AS albums, (SELECT COUNT(DISTINCT canonical_name) FROM per_artist) " \
    "AS artists, NULL AS artwork_hash FROM "                                                       \
    "listened), "                                                                                  \
    "top_tracks AS (SELECT 1, row_number() OVER (ORDER BY plays DESC, last_played DESC, title "    \
    "COLLATE NOCASE, track_id), track_id, NULL, plays, NULL, NULL, NULL, NULL, NULL FROM (SELECT " \
    "track_id, plays, last_played, title FROM listened ORDER BY plays DESC, last_played DESC, "    \
    "title COLLATE NOCASE, track_id LIMIT ?4)), "                                                  \
    "album_cut AS (SELECT plays, latest FROM per_album ORDER BY plays DESC, latest DESC LIMIT 1 "  \
    "OFFSET ?4 - 1), "                                                                             \
    "top_albums AS (SELECT 2, row_number() OVER (ORDER BY plays DESC, latest DESC, title COLLATE " \
    "NOCASE, id), id, NULL, plays, NULL, NULL, NULL, NULL, NULL FROM (SELECT x.id, x.plays, "      \
    "x.latest, al.title FROM per_album x JOIN album al ON al.id=x.id WHERE NOT EXISTS (SELECT 1 "  \
    "FROM album_cut) OR (x.plays, x.latest) >= (SELECT plays, latest FROM album_cut) ORDER BY "    \
    "x.plays DESC, x.latest DESC, al.title COLLATE NOCASE, x.id LIMIT ?4)), "                      \
    "top_artists AS (SELECT 3, row_number() OVER (ORDER BY g.plays DESC, g.latest DESC, g.name "   \
    "COLLATE NOCASE, g.id), g.id, g.name, g.plays, NULL, NULL, NULL, NULL, "                       \
    "COALESCE((SELECT c.artwork_hash FROM artist_image_choice c WHERE c.artist_id=g.id AND "       \
    "c.kind='portrait'), (SELECT a2.artwork_hash FROM artist a2 WHERE a2.id=g.id)) FROM (SELECT "  \
    "MIN(artist_id) AS id, MIN(name) AS name, SUM(plays) AS plays, MAX(latest) AS latest FROM "    \
    "per_artist GROUP BY canonical_name ORDER BY plays DESC, latest DESC, name COLLATE NOCASE, "   \
    "id "                                                                                          \
    "LIMIT ?4) g), "                                                                               \
    "top_genres AS (SELECT 4, row_number() OVER (ORDER BY plays DESC, latest DESC, name COLLATE "  \
    "NOCASE, canonical), NULL, name, plays, NULL, NULL, NULL, NULL, NULL FROM (SELECT "            \
    "g.canonical_name AS canonical, MIN(g.name) AS name, SUM(x.plays) AS plays, MAX(x.latest) AS " \
    "latest FROM (SELECT tg.genre_id, SUM(l.plays) AS plays, MAX(l.last_played) AS latest FROM "   \
    "listened l CROSS JOIN track_genre tg ON tg.track_id=l.track_id GROUP BY tg.genre_id) x JOIN " \
    "genre g ON g.id=x.genre_id GROUP BY g.canonical_name ORDER BY plays DESC, latest DESC, name " \
    "COLLATE NOCASE, canonical LIMIT ?4))"
// The timeline counted from the plays, for an offset the quarter-hour sums cannot give (or when
// asked to count from the rows).
#define TIMELINE                                                                                   \
    ", timeline AS (SELECT 5, day, NULL, NULL, COUNT(*), COALESCE(SUM(duration_ms), 0), NULL, "    \
    "NULL, NULL, NULL FROM (SELECT (x - ((x % 86400000) + 86400000) % 86400000) / 86400000 AS "    \
    "day, duration_ms FROM (SELECT e.played_at + ?3 AS x, l.duration_ms FROM play_event e CROSS "  \
    "JOIN listened l ON l.track_id=e.track_id WHERE e.user_id=?1 AND +e.submission=1 AND "         \
    "e.played_at >= ?2)) GROUP BY day) "
#define ALL_PARTS                                                                                  \
    " SELECT * FROM totals UNION ALL SELECT * FROM top_tracks UNION ALL SELECT * FROM top_albums " \
    "UNION ALL SELECT * FROM top_artists UNION ALL SELECT * FROM top_genres"
#define WITH_TIMELINE TIMELINE ALL_PARTS " UNION ALL SELECT * FROM timeline ORDER BY part, seq"
#define WITHOUT_TIMELINE ALL_PARTS " ORDER BY part, seq"

// The same lists read from the listening summaries (the migration listening_summaries says what
// they hold), when every play of the account is inside the period: ?1 the account, ?2 the list
// length. Each summary row carries its library, so the account's libraries now (`libs`) pick
// the rows it may count. The top tracks walk the play summary most played first
// (play_summary_user_rank_idx), stopping at the list's end. The album summary has no index in
// its list's order (every play would move an entry of it): one pass over the account's album
// sums (kSummaryAlbumCounts) gives their number, ?3, the last place's plays and latest play, ?5
// and ?6 (NULL when the list holds every album), and the albums that can be on the list, ?4 (a
// JSON array of ids: every sum as high as the last place's among them), whose sums and rows (for
// the titles that break ties) are then read by key. Artists are few enough per account to be
// grouped by canonical name whole. Each place of a top list comes with the whole of its rank
// (`name` the title or name that breaks ties, `latest`, and an artist's `canonical` name), so
// that the lists can be carried forward by the plays since (statistics_kept.hpp); the genres
// are a statement of their own (kSummaryGenres), read afresh by that too.
constexpr const char* kSummaryLists = util::sql<
    "WITH libs AS MATERIALIZED ", catalog::kLibrariesOfFirst, ", "
    "artists AS MATERIALIZED (SELECT x.artist_id, x.plays, x.latest, a.canonical_name, a.name "
    "FROM listening_artist x JOIN artist a ON a.id=x.artist_id WHERE x.user_id=?1 AND "
    "x.library_id IN (SELECT library_id FROM libs)), "
    "totals AS (SELECT 0 AS part, 0 AS seq, NULL AS id, NULL AS name, COALESCE(SUM(s.plays), 0) "
    "AS plays, COALESCE(SUM(s.listening_ms), 0) AS listening_ms, COALESCE(SUM(s.tracks), 0) AS "
    "tracks, ?3 AS albums, (SELECT COUNT(DISTINCT canonical_name) FROM "
    "artists) AS artists, NULL AS artwork_hash, NULL AS latest, NULL AS canonical FROM "
    "listening_library s WHERE s.user_id=?1 AND s.library_id IN (SELECT library_id FROM libs)), "
    "top_tracks AS (SELECT 1, row_number() OVER (ORDER BY plays DESC, last_played DESC, title "
    "COLLATE NOCASE, track_id), track_id, title, plays, NULL, NULL, NULL, NULL, NULL, "
    "last_played, NULL FROM (SELECT "
    "ps.track_id, ps.play_count AS plays, ps.last_played_at AS last_played, t.title FROM "
    "play_summary ps JOIN track t ON t.id=ps.track_id WHERE ps.user_id=?1 AND ",
    catalog::kAvailableInLibs,
    " ORDER BY ps.play_count DESC, "
    "ps.last_played_at DESC, t.title COLLATE NOCASE, ps.track_id LIMIT ?2)), "
    "top_albums AS (SELECT 2, row_number() OVER (ORDER BY plays DESC, latest DESC, title COLLATE "
    "NOCASE, id), id, title, plays, NULL, NULL, NULL, NULL, NULL, latest, NULL FROM (SELECT "
    "x.album_id AS id, "
    "x.plays, x.latest, al.title FROM json_each(?4) j CROSS JOIN listening_album x ON "
    "x.user_id=?1 AND x.album_id=j.value JOIN album al ON al.id=x.album_id WHERE x.library_id IN "
    "(SELECT library_id FROM libs) AND (?5 IS NULL OR (x.plays, x.latest) >= (?5, ?6)) ORDER BY "
    "x.plays DESC, x.latest DESC, al.title COLLATE NOCASE, x.album_id LIMIT ?2)), "
    "top_artists AS (SELECT 3, row_number() OVER (ORDER BY g.plays DESC, g.latest DESC, g.name "
    "COLLATE NOCASE, g.id), g.id, g.name, g.plays, NULL, NULL, NULL, NULL, "
    "COALESCE((SELECT c.artwork_hash FROM artist_image_choice c WHERE c.artist_id=g.id AND "
    "c.kind='portrait'), (SELECT a2.artwork_hash FROM artist a2 WHERE a2.id=g.id)), g.latest, "
    "g.canonical FROM (SELECT canonical_name AS canonical, "
    "MIN(artist_id) AS id, MIN(name) AS name, SUM(plays) AS plays, MAX(latest) AS latest FROM "
    "artists GROUP BY canonical_name ORDER BY plays DESC, latest DESC, name COLLATE NOCASE, id "
    "LIMIT ?2) g) "
    "SELECT * FROM totals UNION ALL SELECT * FROM top_tracks UNION ALL SELECT * FROM top_albums "
    "UNION ALL SELECT * FROM top_artists ORDER BY part, seq">
                                       .data();

// The top genres from their sums, grouped by canonical name: ?1 the account, ?2 the list length.
constexpr const char* kSummaryGenres = util::sql<
    "SELECT name, plays FROM (SELECT g.canonical_name AS canonical, MIN(g.name) AS name, "
    "SUM(x.plays) AS plays, MAX(x.latest) AS latest FROM listening_genre x JOIN genre g ON "
    "g.id=x.genre_id WHERE x.user_id=?1 AND x.library_id IN ",
    catalog::kLibrariesOfFirst,
    " GROUP BY g.canonical_name) ORDER BY plays DESC, latest DESC, name COLLATE NOCASE, canonical "
    "LIMIT ?2">.data();

// The account's (?1) album sums in its libraries, for their number and the top albums' cut.
constexpr const char* kSummaryAlbumCounts =
    util::sql<"SELECT plays, latest, album_id FROM listening_album WHERE user_id=?1 AND "
              "library_id IN ",
              catalog::kLibrariesOfFirst>
        .data();

// The timeline's sums: per UTC day and library the account is a member of (?1 the account), in
// day order (the key's), summed per day by the caller; and per quarter hour from ?2 (below ?3).
// Summing a day's libraries as the rows come costs a third of a GROUP BY over them: a listener
// of twenty years has over 7,000 days.
constexpr const char* kSummaryDays =
    util::sql<"SELECT day, plays, listening_ms FROM listening_day WHERE user_id=?1 AND library_id IN ",
              catalog::kLibrariesOfFirst, " ORDER BY day">
        .data();
constexpr const char* kSummarySlots =
    util::sql<"SELECT slot, SUM(plays) AS plays, SUM(listening_ms) AS listening_ms FROM listening_slot "
              "WHERE user_id=?1 AND slot >= ?2 AND slot < ?3 AND library_id IN ",
              catalog::kLibrariesOfFirst, " GROUP BY slot ORDER BY slot">
        .data();

constexpr std::int64_t kSlotMs = 900'000;
constexpr std::int64_t kSlotsPerDay = kDayMs / kSlotMs;

using Texts = std::array<const char*, 2>;

// The window form, then the overall form (they differ only in `counted`).
constexpr Texts kLists = {util::sql<COUNTED_IN_WINDOW LISTENED PARTS WITH_TIMELINE>.data(),
                          util::sql<COUNTED_OVERALL LISTENED PARTS WITH_TIMELINE>.data()};
// The window form without the timeline, which the quarter-hour sums give from the window's first
// slot (kSummarySlots): a second pass over the window's plays less.
constexpr const char* kWindowLists =
    util::sql<COUNTED_IN_WINDOW LISTENED PARTS WITHOUT_TIMELINE>.data();

// Every counted listen on its own, for the first and the last play: ?1 the account, ?2 the
// lower bound. Walked by time
// (play_event_user_time_idx) from the end asked for, stopping at the first counted listen.
#define EACH_LISTEN_IN_WINDOW                                                                      \
    "WITH each_listen AS (SELECT e.track_id, e.played_at, t.duration_ms FROM play_event e JOIN "   \
    "track t ON t.id=e.track_id ",                                                                 \
        catalog::kMemberJoin,                                                                      \
        " WHERE e.user_id=?1 AND +e.submission=1 AND e.played_at >= ?2 AND ",                      \
        catalog::kVisibleToFirst, ") "

constexpr const char* kFirstPlay = util::sql<EACH_LISTEN_IN_WINDOW
    "SELECT track_id, played_at FROM each_listen ORDER BY played_at, track_id LIMIT 1">.data();
constexpr const char* kLastPlay = util::sql<EACH_LISTEN_IN_WINDOW
    "SELECT track_id, played_at FROM each_listen ORDER BY played_at DESC, track_id DESC LIMIT 1">
                                      .data();

// Whether the account has a play (of either kind) before the bound: when not, every submitted
// play is inside the window and the play summary counts exactly the window's listens.
constexpr const char* kPlayBefore =
    "SELECT EXISTS (SELECT 1 FROM play_event WHERE user_id=?1 AND played_at < ?2)";

#undef COUNTED_IN_WINDOW
#undef COUNTED_OVERALL
#undef LISTENED
#undef PARTS
#undef TIMELINE
#undef ALL_PARTS
#undef WITH_TIMELINE
#undef WITHOUT_TIMELINE
#undef EACH_LISTEN_IN_WINDOW

using util::saturating_add;

std::int64_t floor_div(std::int64_t value, std::int64_t divisor) {
    std::int64_t q = value / divisor;
    if (value % divisor < 0) {
        --q;
    }
    return q;
}

} // namespace

year_month_day date_of_day(std::int64_t day) {
    if (day < -kCalendarDays || day > kCalendarDays) {
        return year_month_day{sys_days{}};
    }
    return year_month_day{sys_days{days{day}}};
}

namespace {

std::string day_label(const year_month_day& date) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", int(date.year()), unsigned(date.month()),
                  unsigned(date.day()));
    return text;
}

std::string month_label(const year_month& month) {
    char text[24];
    std::snprintf(text, sizeof text, "%04d-%02u", int(month.year()), unsigned(month.month()));
    return text;
}

std::int64_t days_since_epoch(const year_month_day& date) {
    return sys_days{date}.time_since_epoch().count();
}

// The timeline's rows from the summaries, in day order: a daily timeline from its quarter hours
// since `from`; a monthly one from its UTC days, each as the local day it starts in when its
// local days share a month, else from its quarter hours. Exact at an offset of whole quarter
// hours.
std::vector<DayRow> summary_days(Connection& conn, const std::string& account, bool monthly,
                                 std::int64_t from, std::int64_t offset_ms) {
    std::vector<DayRow> out;
    auto add_slots = [&](std::int64_t first, std::int64_t end) {
        auto stmt = conn.cached(kSummarySlots);
        stmt.bind(1, account);
        stmt.bind(2, first);
        stmt.bind(3, end);
        while (stmt.step()) {
            const Row row = stmt.row();
            const std::int64_t at = storage::col_int(row, "slot") * kSlotMs;
            out.push_back({floor_div(saturating_add(at, offset_ms), kDayMs),
                           storage::col_int(row, "plays"), storage::col_int(row, "listening_ms")});
        }
    };
    if (!monthly) {
        add_slots(floor_div(from, kSlotMs), std::numeric_limits<std::int64_t>::max());
        return out;
    }
    std::vector<DayRow> utc_days;
    {
        auto stmt = conn.cached(kSummaryDays);
        stmt.bind(1, account);
        while (stmt.step()) {
            const Row row = stmt.row();
            const std::int64_t day = row.integer(0);
            if (utc_days.empty() || utc_days.back().day != day) {
                utc_days.push_back({day, 0, 0});
            }
            utc_days.back().plays += row.integer(1);
            utc_days.back().listening_ms += row.integer(2);
        }
    }
    for (const DayRow& utc : utc_days) {
        const std::int64_t start = utc.day * kDayMs;
        const std::int64_t first = floor_div(saturating_add(start, offset_ms), kDayMs);
        const std::int64_t last =
            floor_div(saturating_add(start + (kDayMs - 1), offset_ms), kDayMs);
        const year_month_day a = date_of_day(first);
        const year_month_day b = date_of_day(last);
        if (a.year() == b.year() && a.month() == b.month()) {
            out.push_back({first, utc.plays, utc.listening_ms});
        } else {
            add_slots(utc.day * kSlotsPerDay, (utc.day + 1) * kSlotsPerDay);
        }
    }
    return out;
}

// Walks the ranked pairs and keeps those whose item was loaded, in rank order.
template <class Item, class Entry>
std::vector<Entry> matched(const std::vector<std::pair<util::Uuid, std::int64_t>>& pairs,
                           std::vector<Item> items) {
    std::unordered_map<util::Uuid, Item, util::UuidHash> by_id;
    for (auto& item : items) {
        const util::Uuid id = item.id;
        by_id.insert_or_assign(id, std::move(item));
    }
    std::vector<Entry> out;
    for (const auto& [id, plays] : pairs) {
        auto it = by_id.find(id);
        if (it == by_id.end()) {
            continue;
        }
        out.push_back(Entry{std::move(it->second), plays});
        by_id.erase(it);
    }
    return out;
}

const std::string& albums_by_ids_sql() {
    static const std::string sql =
        std::string(catalog::kAlbumProjection) + " AND al.id IN (SELECT value FROM json_each(?))";
    return sql;
}

std::vector<TopAlbum> top_albums(Connection& conn, const util::Uuid& account,
                                 const std::vector<std::pair<util::Uuid, std::int64_t>>& pairs) {
    if (pairs.empty()) {
        return {};
    }
    std::vector<util::Uuid> ids;
    for (const auto& pair : pairs) {
        ids.push_back(pair.first);
    }
    std::vector<storage::rows::AlbumItem> items;
    {
        auto stmt = conn.cached(albums_by_ids_sql());
        stmt.bind(1, account.to_string());
        stmt.bind(2, catalog::id_array(ids));
        while (stmt.step()) {
            items.push_back(storage::rows::AlbumItem::from_row(stmt.row()));
        }
    }
    catalog::attach_album_relations(conn, items, account);
    return matched<storage::rows::AlbumItem, TopAlbum>(pairs, std::move(items));
}

// The track and time of the first (last) counted listen of the window.
std::optional<std::pair<util::Uuid, std::int64_t>> window_listen_at_end(Connection& conn,
                                                                        const char* sql,
                                                                        const std::string& account,
                                                                        std::int64_t from) {
    auto stmt = conn.cached(sql);
    stmt.bind(1, account);
    stmt.bind(2, from);
    if (!stmt.step()) {
        return std::nullopt;
    }
    return std::pair(storage::col_uuid(stmt.row(), "track_id"),
                     storage::col_int(stmt.row(), "played_at"));
}

// Whether the account (text) has a play of either kind before `from`.
bool play_before(Connection& conn, const std::string& account, std::int64_t from) {
    auto stmt = conn.cached(kPlayBefore);
    stmt.bind(1, account);
    stmt.bind(2, from);
    return stmt.step() && stmt.row().integer(0) != 0;
}

std::optional<PlayMoment>
play_moment(Connection& conn, const std::optional<std::pair<util::Uuid, std::int64_t>>& found,
            const util::Uuid& account) {
    if (!found) {
        return std::nullopt;
    }
    const util::Uuid ids[] = {found->first};
    auto songs = catalog::load_songs(conn, ids, account);
    if (songs.empty()) {
        return std::nullopt;
    }
    return PlayMoment{std::move(songs.front()), found->second};
}

} // namespace

year_month_day local_date(std::int64_t instant_ms, std::int64_t offset_ms) {
    return date_of_day(floor_div(saturating_add(instant_ms, offset_ms), kDayMs));
}

std::optional<std::int64_t> window_start(StatsPeriod period, std::int64_t now_ms,
                                         std::int64_t offset_ms) {
    const year_month_day today = local_date(now_ms, offset_ms);
    std::int64_t first = 0;
    switch (period) {
    case StatsPeriod::Days7:
        first = days_since_epoch(today) - 6;
        break;
    case StatsPeriod::Days30:
        first = days_since_epoch(today) - 29;
        break;
    case StatsPeriod::Days365: {
        const year_month month = year_month{today.year(), today.month()} - months{11};
        first = days_since_epoch(month / 1);
        break;
    }
    case StatsPeriod::All:
        return std::nullopt;
    }
    return first * kDayMs - offset_ms;
}

std::vector<StatsBucket> bucket_timeline(const std::vector<DayRow>& rows, bool monthly) {
    std::vector<StatsBucket> out;
    // A row joins the bucket before it when its date (its month) is that bucket's, the one its
    // label is written from: a label is made once per bucket, not once per day.
    year_month_day last{};
    for (const auto& row : rows) {
        const year_month_day date = date_of_day(row.day);
        const bool same = !out.empty() && date.year() == last.year() &&
                          date.month() == last.month() && (monthly || date.day() == last.day());
        if (same) {
            out.back().plays += row.plays;
            out.back().listening_ms += row.listening_ms;
            continue;
        }
        last = date;
        out.push_back(
            {monthly ? month_label(year_month{date.year(), date.month()}) : day_label(date),
             row.plays, row.listening_ms});
    }
    return out;
}

std::vector<StatsBucket> fill_timeline(StatsPeriod period, std::int64_t now_ms,
                                       std::int64_t offset_ms, std::vector<StatsBucket> buckets) {
    if (period == StatsPeriod::All) {
        return buckets;
    }
    const year_month_day today = local_date(now_ms, offset_ms);
    std::vector<std::string> labels;
    if (period == StatsPeriod::Days365) {
        const year_month current{today.year(), today.month()};
        for (int back = 11; back >= 0; --back) {
            labels.push_back(month_label(current - months{back}));
        }
    } else {
        const int count = period == StatsPeriod::Days7 ? 7 : 30;
        for (int back = count - 1; back >= 0; --back) {
            labels.push_back(day_label(year_month_day{sys_days{today} - days{back}}));
        }
    }
    std::unordered_map<std::string, StatsBucket> by_label;
    for (auto& bucket : buckets) {
        std::string label = bucket.label;
        by_label.insert_or_assign(std::move(label), std::move(bucket));
    }
    std::vector<StatsBucket> out;
    out.reserve(labels.size());
    for (auto& label : labels) {
        if (auto it = by_label.find(label); it != by_label.end()) {
            out.push_back(std::move(it->second));
        } else {
            out.push_back({std::move(label), 0, 0});
        }
    }
    return out;
}

namespace {

// A row of the lists' statements into the counts: the totals, a place of a top list, a day.
void take_part(WindowCounts& out, const Row& row) {
    switch (storage::col_int(row, "part")) {
    case 0:
        out.totals = {storage::col_int(row, "plays"), storage::col_int(row, "listening_ms"),
                      storage::col_int(row, "tracks"), storage::col_int(row, "albums"),
                      storage::col_int(row, "artists")};
        break;
    case 1:
        out.track_pairs.emplace_back(storage::col_uuid(row, "id"), storage::col_int(row, "plays"));
        break;
    case 2:
        out.album_pairs.emplace_back(storage::col_uuid(row, "id"), storage::col_int(row, "plays"));
        break;
    case 3:
        out.top_artists.push_back(storage::rows::id_name_row(row));
        break;
    case 4:
        out.top_genres.push_back({storage::col_text(row, "name"), storage::col_int(row, "plays")});
        break;
    default:
        out.days.push_back({storage::col_int(row, "seq"), storage::col_int(row, "plays"),
                            storage::col_int(row, "listening_ms")});
        break;
    }
}

WindowCounts count_window(Connection& conn, const std::string& me, bool monthly, std::int64_t from,
                          std::int32_t utc_offset_minutes, std::int64_t limit, Source source) {
    const std::int64_t offset_ms = std::int64_t{utc_offset_minutes} * 60'000;
    const bool before = play_before(conn, me, from);
    // The summaries hold every play at quarter-hour grain: they answer when the period holds
    // all of the account's plays and the offset is whole quarter hours.
    const bool quarter_hours = utc_offset_minutes % 15 == 0 && source == Source::Summaries;
    if (!before && quarter_hours) {
        // Every statement sees one state of the summaries.
        const storage::ReadTransaction read(conn);
        return count_from_summaries(conn, me, monthly, from, offset_ms, limit).counts;
    }
    WindowCounts out;
    // A window's timeline in whole quarter hours is the sums' from its first slot on; its lists
    // still count the window's plays. Every list from one statement, so that the counted tracks
    // are read once.
    const bool slots = before && quarter_hours;
    {
        auto stmt = conn.cached(slots ? kWindowLists : kLists[before ? 0 : 1]);
        stmt.bind(1, me);
        stmt.bind(2, from);
        stmt.bind(3, offset_ms);
        stmt.bind(4, limit);
        while (stmt.step()) {
            take_part(out, stmt.row());
        }
    }
    if (slots) {
        out.days = summary_days(conn, me, monthly, from, offset_ms);
    }
    out.first_listen = window_listen_at_end(conn, kFirstPlay, me, from);
    out.last_listen = window_listen_at_end(conn, kLastPlay, me, from);
    return out;
}

RankedPlace ranked_place(const Row& row) {
    RankedPlace place;
    place.id = storage::col_uuid(row, "id");
    place.plays = storage::col_int(row, "plays");
    place.latest = storage::col_int(row, "latest");
    place.name = storage::col_text(row, "name");
    if (!row.is_null(11)) {
        place.canonical = std::string(row.text(11));
    }
    return place;
}

} // namespace

std::optional<std::pair<util::Uuid, std::int64_t>>
first_listen(storage::Connection& conn, const std::string& account, std::int64_t from) {
    return window_listen_at_end(conn, kFirstPlay, account, from);
}

std::optional<std::pair<util::Uuid, std::int64_t>>
last_listen(storage::Connection& conn, const std::string& account, std::int64_t from) {
    return window_listen_at_end(conn, kLastPlay, account, from);
}

std::vector<TopGenre> summary_genres(storage::Connection& conn, const std::string& account,
                                     std::int64_t limit) {
    std::vector<TopGenre> out;
    auto stmt = conn.cached(kSummaryGenres);
    stmt.bind(1, account);
    stmt.bind(2, limit);
    while (stmt.step()) {
        out.push_back({std::string(stmt.row().text(0)), stmt.row().integer(1)});
    }
    return out;
}

SummaryCounts count_from_summaries(storage::Connection& conn, const std::string& account,
                                   bool monthly, std::int64_t from, std::int64_t offset_ms,
                                   std::int64_t limit) {
    SummaryCounts out;
    // The `limit` highest (plays, latest) pairs, the lowest of them on top, and every album
    // whose pair was no lower than that top when it was read: the top only rises, so every
    // album as high as the last place's is among them.
    using Pair = std::pair<std::int64_t, std::int64_t>;
    std::priority_queue<Pair, std::vector<Pair>, std::greater<>> highest;
    std::vector<std::string> candidates;
    std::int64_t albums = 0;
    {
        auto counts = conn.cached(kSummaryAlbumCounts);
        counts.bind(1, account);
        while (counts.step()) {
            const Row row = counts.row();
            ++albums;
            const Pair pair{row.integer(0), row.integer(1)};
            const bool full = static_cast<std::int64_t>(highest.size()) >= limit;
            if (full && (highest.empty() || pair < highest.top())) {
                continue;
            }
            candidates.emplace_back(row.text(2));
            if (!full) {
                highest.push(pair);
            } else if (highest.top() < pair) {
                highest.pop();
                highest.push(pair);
            }
        }
    }
    auto stmt = conn.cached(kSummaryLists);
    stmt.bind(1, account);
    stmt.bind(2, limit);
    stmt.bind(3, albums);
    std::string ids = json::new_buffer();
    auto array = json::begin_array(ids, candidates.size());
    for (const std::string& id : candidates) {
        json::element_str(array, id);
    }
    json::end_array(array);
    stmt.bind(4, ids);
    if (limit > 0 && static_cast<std::int64_t>(highest.size()) == limit) {
        stmt.bind(5, highest.top().first).bind(6, highest.top().second);
    } else {
        stmt.bind_null(5).bind_null(6);
    }
    while (stmt.step()) {
        const Row row = stmt.row();
        take_part(out.counts, row);
        switch (storage::col_int(row, "part")) {
        case 1:
            out.tracks.push_back(ranked_place(row));
            break;
        case 2:
            out.albums.push_back(ranked_place(row));
            break;
        case 3:
            out.artists.push_back(ranked_place(row));
            break;
        default:
            break;
        }
    }
    out.counts.top_genres = summary_genres(conn, account, limit);
    out.counts.days = summary_days(conn, account, monthly, from, offset_ms);
    out.counts.first_listen = first_listen(conn, account, from);
    out.counts.last_listen = last_listen(conn, account, from);
    return out;
}

ListeningStats listening_stats(const storage::Database& db, const util::Uuid& account,
                               StatsPeriod period, std::int32_t utc_offset_minutes,
                               std::int64_t limit, std::int64_t now_ms, Source source) {
    return catalog::guarded([&] {
        const std::int64_t offset_ms = std::int64_t{utc_offset_minutes} * 60'000;
        ListeningStats stats;
        stats.period = period;
        stats.from = window_start(period, now_ms, offset_ms);
        stats.monthly = period == StatsPeriod::Days365 || period == StatsPeriod::All;
        const std::int64_t from = stats.from.value_or(std::numeric_limits<std::int64_t>::min());
        const std::string me = account.to_string();

        auto count = [&] {
            auto conn = db.acquire();
            return count_window(*conn, me, stats.monthly, from, utc_offset_minutes, limit, source);
        };
        // A window that begins after the account's first play is counted from its plays: its
        // counts are kept per window and brought up to date by the plays since
        // (statistics_kept.hpp). Otherwise the counts come from the summaries; they depend on
        // "now" only through the window's first instant, so they are kept per window (and
        // offset and length) until a commit writes a table their statements read: a play, a
        // change to the catalogue or to the memberships. The rows read afresh (Source::Rows,
        // which the consistency tests compare against) are never kept.
        // Over all time at an offset of whole quarter hours the counts come from the summaries
        // and, once a play changed them, are carried forward by the account's plays since
        // while nothing else is written (kept_overall_counts).
        const bool overall = period == StatsPeriod::All && utc_offset_minutes % 15 == 0;
        std::shared_ptr<const WindowCounts> counted;
        if (source == Source::Summaries && stats.from) {
            // Nothing committed since the window's last answer: it stands, and so does the
            // earlier play it was counted for.
            counted = kept_current_counts(db, account, period, from, utc_offset_minutes, limit);
        }
        if (!counted && source == Source::Summaries && stats.from) {
            bool before = false;
            {
                auto conn = db.acquire();
                before = play_before(*conn, me, from);
            }
            if (before) {
                counted = kept_window_counts(db, account, period, from, utc_offset_minutes, limit);
            }
        }
        if (!counted) {
            counted = source == Source::Summaries
                          ? std::static_pointer_cast<const WindowCounts>(catalog::remembered_read(
                                db, storage::VerifiedKind::ListeningCounts, account,
                                std::to_string(static_cast<int>(period)) + "\n" +
                                    std::to_string(utc_offset_minutes) + "\n" +
                                    std::to_string(limit) + "\n" + std::to_string(from),
                                [&]() -> std::shared_ptr<const void> {
                                    if (overall) {
                                        if (auto carried = kept_overall_counts(
                                                db, account, utc_offset_minutes, limit)) {
                                            return carried;
                                        }
                                    }
                                    return std::make_shared<const WindowCounts>(count());
                                }))
                          : std::make_shared<const WindowCounts>(count());
        }

        auto conn = db.acquire();
        stats.totals = counted->totals;
        stats.top_artists = counted->top_artists;
        stats.top_genres = counted->top_genres;
        {
            std::vector<util::Uuid> ids;
            for (const auto& pair : counted->track_pairs) {
                ids.push_back(pair.first);
            }
            stats.top_tracks = matched<storage::rows::SongItem, TopTrack>(
                counted->track_pairs, catalog::load_songs(*conn, ids, account));
        }
        stats.top_albums = top_albums(*conn, account, counted->album_pairs);
        stats.timeline =
            fill_timeline(period, now_ms, offset_ms, bucket_timeline(counted->days, stats.monthly));

        stats.first_play = play_moment(*conn, counted->first_listen, account);
        stats.last_play = play_moment(*conn, counted->last_listen, account);
        return stats;
    });
}

} // namespace tarnwick::services::statistics
