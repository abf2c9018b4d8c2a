#include "services/statistics.hpp"

#include <array>
#include <cstdio>
#include <limits>
#include <unordered_map>
#include <utility>

#include "catalog/albums.hpp"
#include "catalog/read_support.hpp"
#include "catalog/relations.hpp"
#include "catalog/songs.hpp"
#include "storage/decode.hpp"

namespace tarnwick {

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

namespace statistics {

namespace {

using database::Connection;
using database::Row;
using namespace std::chrono;

constexpr std::int64_t kDayMs = 86'400'000;
// Beyond this many days from 1970 the civil calendar (years -32767..32767) no longer holds.
constexpr std::int64_t kCalendarDays = 11'000'000;

// The listens counted by the totals and the top lists: ?1 the account, ?2 the lower bound,
// ?3 the account again; the limit, where there is one, is ?4. Two forms of `counted`, the same
// rows: when no play of the account lies before the bound (every period "all", and a window
// that begins before the first play) it is the account's play summary, one row per played
// track; otherwise the window's plays, found by time (play_event_user_time_idx) so that a short
// window reads only its own plays.
#define COUNTED_IN_WINDOW                                                                          \
    "WITH counted AS (SELECT track_id, COUNT(*) AS plays, MAX(played_at) AS last_played FROM "     \
    "play_event WHERE user_id=?1 AND +submission=1 AND played_at >= ?2 GROUP BY track_id), "
// The summary in track order (its key), so that the track rows are read in their own order
// rather than in the order of the covering rank index, at random; the top tracks keep the rank
// index's order, walked until the limit.
#define COUNTED_OVERALL                                                                            \
    "WITH counted AS (SELECT track_id, play_count AS plays, last_played_at AS last_played FROM "   \
    "play_summary WHERE user_id=?1 ORDER BY track_id), "
#define COUNTED_OVERALL_RANKED                                                                     \
    "WITH counted AS (SELECT track_id, play_count AS plays, last_played_at AS last_played FROM "   \
    "play_summary WHERE user_id=?1), "
#define LISTENED                                                                                   \
    "listened AS (SELECT c.track_id, c.plays, c.last_played, t.duration_ms, t.album_id, "          \
    "t.title, (SELECT tp.artist_id FROM track_participant tp WHERE tp.track_id=t.id AND "          \
    "tp.role='artist' ORDER BY tp.position LIMIT 1) AS artist_id FROM counted c JOIN track t ON "  \
    "t.id=c.track_id JOIN library_member m ON m.library_id=t.library_id AND m.user_id=?3 WHERE "   \
    "t.is_available=1) "

// Every counted listen on its own, for the first and the last play: ?1 the account
// (membership), ?2 the account (plays), ?3 the lower bound. Walked by time
// (play_event_user_time_idx) from the end asked for, stopping at the first counted listen.
#define EACH_LISTEN_IN_WINDOW                                                                      \
    "WITH each_listen AS (SELECT e.track_id, e.played_at, t.duration_ms FROM play_event e JOIN "   \
    "track t ON t.id=e.track_id JOIN library_member m ON m.library_id=t.library_id AND "           \
    "m.user_id=?1 WHERE e.user_id=?2 AND +e.submission=1 AND e.played_at >= ?3 AND "               \
    "t.is_available=1) "

// Each statement in the window form, then the overall form.
#define BOTH_COUNTED(tail)                                                                         \
    { COUNTED_IN_WINDOW LISTENED tail, COUNTED_OVERALL LISTENED tail }

using Texts = std::array<const char*, 2>;

constexpr Texts kTotals = BOTH_COUNTED(
    "SELECT COALESCE(SUM(l.plays), 0) AS plays, COALESCE(SUM(l.plays * l.duration_ms), 0) AS "
    "listening_ms, COUNT(*) AS tracks, COUNT(DISTINCT l.album_id) AS albums, COUNT(DISTINCT "
    "a.canonical_name) AS artists FROM listened l LEFT JOIN artist a ON a.id=l.artist_id");

#define TOP_TRACKS                                                                                 \
    "SELECT track_id AS id, plays FROM listened ORDER BY plays DESC, last_played DESC, title "     \
    "COLLATE NOCASE, track_id LIMIT ?4"
constexpr Texts kTopTracks = {COUNTED_IN_WINDOW LISTENED TOP_TRACKS,
                              COUNTED_OVERALL_RANKED LISTENED TOP_TRACKS};

constexpr Texts kTopAlbums = BOTH_COUNTED(
    "SELECT l.album_id AS id, SUM(l.plays) AS plays, MAX(l.last_played) AS latest, al.title AS "
    "title FROM listened l JOIN album al ON al.id=l.album_id GROUP BY l.album_id ORDER BY plays "
    "DESC, latest DESC, title COLLATE NOCASE, l.album_id LIMIT ?4");

constexpr Texts kTopArtists = BOTH_COUNTED(
    "SELECT g.id, g.name, g.plays, COALESCE((SELECT c.artwork_hash FROM artist_image_choice c "
    "WHERE c.artist_id=g.id AND c.kind='portrait'), (SELECT a2.artwork_hash FROM artist a2 WHERE "
    "a2.id=g.id)) AS artwork_hash FROM (SELECT MIN(a.id) AS id, MIN(a.name) AS name, "
    "SUM(l.plays) AS plays, MAX(l.last_played) AS latest FROM listened l JOIN artist a ON "
    "a.id=l.artist_id GROUP BY a.canonical_name) g ORDER BY g.plays DESC, g.latest DESC, g.name "
    "COLLATE NOCASE, g.id LIMIT ?4");

constexpr Texts kTopGenres = BOTH_COUNTED(
    "SELECT MIN(g.name) AS name, SUM(l.plays) AS plays, MAX(l.last_played) AS latest FROM "
    "listened l JOIN track_genre tg ON tg.track_id=l.track_id JOIN genre g ON g.id=tg.genre_id "
    "GROUP BY g.canonical_name ORDER BY plays DESC, latest DESC, name COLLATE NOCASE LIMIT ?4");

// The timeline: the listens counted per track and day first, from the log alone, then each
// track's row read once per day it was played (not once per listen) for its availability,
// membership and duration. ?1 the account (membership), ?2 the account (plays), ?3 the lower
// bound (window form only), ?4 the offset in milliseconds. The day index floors: SQLite's division
// truncates toward zero, which would put a listen before 1970 (local) into the day after it.
#define DAYS_BY(kind)                                                                              \
    "WITH per_day AS (SELECT track_id, (x - ((x % 86400000) + 86400000) % 86400000) / 86400000 "   \
    "AS day, COUNT(*) AS n FROM (SELECT track_id, played_at + ?4 AS x FROM play_event WHERE "      \
    "user_id=?2 AND " kind ") GROUP BY track_id, day) SELECT p.day AS day, "                       \
    "SUM(p.n) AS plays, COALESCE(SUM(p.n * t.duration_ms), 0) AS listening_ms FROM per_day p "     \
    "JOIN track t ON t.id=p.track_id JOIN library_member m ON m.library_id=t.library_id AND "      \
    "m.user_id=?1 WHERE t.is_available=1 GROUP BY p.day ORDER BY p.day"
// Overall (no play before the bound) every submitted play counts: the covering index (account,
// kind, track, time) serves; a window's plays are found by time.
constexpr Texts kDays = {DAYS_BY("+submission=1 AND played_at >= ?3"), DAYS_BY("submission=1")};

constexpr const char* kFirstPlay = EACH_LISTEN_IN_WINDOW
    "SELECT track_id, played_at FROM each_listen ORDER BY played_at, track_id LIMIT 1";
constexpr const char* kLastPlay = EACH_LISTEN_IN_WINDOW
    "SELECT track_id, played_at FROM each_listen ORDER BY played_at DESC, track_id DESC LIMIT 1";

// Whether the account has a play (of either kind) before the bound: when not, every submitted
// play is inside the window and the play summary counts exactly the window's listens.
constexpr const char* kPlayBefore =
    "SELECT EXISTS (SELECT 1 FROM play_event WHERE user_id=?1 AND played_at < ?2)";

#undef COUNTED_IN_WINDOW
#undef COUNTED_OVERALL
#undef COUNTED_OVERALL_RANKED
#undef TOP_TRACKS
#undef LISTENED
#undef EACH_LISTEN_IN_WINDOW
#undef DAYS_BY
#undef BOTH_COUNTED

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min();
    }
    return sum;
}

std::int64_t floor_div(std::int64_t value, std::int64_t divisor) {
    std::int64_t q = value / divisor;
    if (value % divisor < 0) {
        --q;
    }
    return q;
}

year_month_day date_of_day(std::int64_t day) {
    if (day < -kCalendarDays || day > kCalendarDays) {
        return year_month_day{sys_days{}};
    }
    return year_month_day{sys_days{days{day}}};
}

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

// The ranked (id, plays) pairs of a top-list statement.
std::vector<std::pair<util::Uuid, std::int64_t>> ranked(Connection& conn, const char* sql,
                                                        const std::string& account,
                                                        std::int64_t from, std::int64_t limit) {
    auto stmt = conn.cached(sql);
    stmt.bind(1, account);
    stmt.bind(2, from);
    stmt.bind(3, account);
    stmt.bind(4, limit);
    std::vector<std::pair<util::Uuid, std::int64_t>> out;
    while (stmt.step()) {
        out.emplace_back(database::col_uuid(stmt.row(), "id"),
                         database::col_int(stmt.row(), "plays"));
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
        std::string(albums::kAlbumProjection) + " AND al.id IN (SELECT value FROM json_each(?))";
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
    std::vector<AlbumItem> items;
    {
        auto stmt = conn.cached(albums_by_ids_sql());
        stmt.bind(1, account.to_string());
        stmt.bind(2, catalog::id_array(ids));
        while (stmt.step()) {
            items.push_back(AlbumItem::from_row(stmt.row()));
        }
    }
    relations::attach_album_relations(conn, items, account);
    return matched<AlbumItem, TopAlbum>(pairs, std::move(items));
}

std::optional<PlayMoment> play_moment(Connection& conn, const char* sql, const util::Uuid& account,
                                      std::int64_t from) {
    std::optional<std::pair<util::Uuid, std::int64_t>> found;
    {
        auto stmt = conn.cached(sql);
        stmt.bind(1, account.to_string());
        stmt.bind(2, account.to_string());
        stmt.bind(3, from);
        if (stmt.step()) {
            found.emplace(database::col_uuid(stmt.row(), "track_id"),
                          database::col_int(stmt.row(), "played_at"));
        }
    }
    if (!found) {
        return std::nullopt;
    }
    const util::Uuid ids[] = {found->first};
    auto songs = songs::load_songs(conn, ids, account);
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
    for (const auto& row : rows) {
        const year_month_day date = date_of_day(row.day);
        std::string label =
            monthly ? month_label(year_month{date.year(), date.month()}) : day_label(date);
        if (!out.empty() && out.back().label == label) {
            out.back().plays += row.plays;
            out.back().listening_ms += row.listening_ms;
        } else {
            out.push_back({std::move(label), row.plays, row.listening_ms});
        }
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

ListeningStats listening_stats(const database::Database& db, const util::Uuid& account,
                               StatsPeriod period, std::int32_t utc_offset_minutes,
                               std::int64_t limit, std::int64_t now_ms) {
    return catalog::guarded([&] {
        const std::int64_t offset_ms = std::int64_t{utc_offset_minutes} * 60'000;
        ListeningStats stats;
        stats.period = period;
        stats.from = window_start(period, now_ms, offset_ms);
        stats.monthly = period == StatsPeriod::Days365 || period == StatsPeriod::All;
        const std::int64_t from = stats.from.value_or(std::numeric_limits<std::int64_t>::min());
        const std::string me = account.to_string();

        auto conn = db.acquire();
        bool before = false;
        {
            auto stmt = conn->cached(kPlayBefore);
            stmt.bind(1, me);
            stmt.bind(2, from);
            before = stmt.step() && stmt.row().integer(0) != 0;
        }
        const std::size_t form = before ? 0 : 1;
        {
            auto stmt = conn->cached(kTotals[form]);
            stmt.bind(1, me);
            stmt.bind(2, from);
            stmt.bind(3, me);
            if (stmt.step()) {
                const Row row = stmt.row();
                stats.totals = {database::col_int(row, "plays"),
                                database::col_int(row, "listening_ms"),
                                database::col_int(row, "tracks"), database::col_int(row, "albums"),
                                database::col_int(row, "artists")};
            }
        }

        const auto track_pairs = ranked(*conn, kTopTracks[form], me, from, limit);
        {
            std::vector<util::Uuid> ids;
            for (const auto& pair : track_pairs) {
                ids.push_back(pair.first);
            }
            stats.top_tracks =
                matched<SongItem, TopTrack>(track_pairs, songs::load_songs(*conn, ids, account));
        }

        stats.top_albums =
            top_albums(*conn, account, ranked(*conn, kTopAlbums[form], me, from, limit));

        {
            auto stmt = conn->cached(kTopArtists[form]);
            stmt.bind(1, me);
            stmt.bind(2, from);
            stmt.bind(3, me);
            stmt.bind(4, limit);
            while (stmt.step()) {
                stats.top_artists.push_back(rows::id_name_row(stmt.row()));
            }
        }
        {
            auto stmt = conn->cached(kTopGenres[form]);
            stmt.bind(1, me);
            stmt.bind(2, from);
            stmt.bind(3, me);
            stmt.bind(4, limit);
            while (stmt.step()) {
                stats.top_genres.push_back({database::col_text(stmt.row(), "name"),
                                            database::col_int(stmt.row(), "plays")});
            }
        }

        std::vector<DayRow> days;
        {
            auto stmt = conn->cached(kDays[form]);
            stmt.bind(1, me);
            stmt.bind(2, me);
            stmt.bind(3, from);
            stmt.bind(4, offset_ms);
            while (stmt.step()) {
                const Row row = stmt.row();
                days.push_back({database::col_int(row, "day"), database::col_int(row, "plays"),
                                database::col_int(row, "listening_ms")});
            }
        }
        stats.timeline =
            fill_timeline(period, now_ms, offset_ms, bucket_timeline(days, stats.monthly));

        stats.first_play = play_moment(*conn, kFirstPlay, account, from);
        stats.last_play = play_moment(*conn, kLastPlay, account, from);
        return stats;
    });
}

} // namespace statistics

} // namespace tarnwick
