#include "services/discovery/mixes.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>

#include <blake3.h>

#include "catalog/read_support.hpp"
#include "catalog/songs.hpp"
#include "catalog/visibility.hpp"
#include "core/ascii.hpp"
#include "core/names.hpp"
#include "storage/decode.hpp"
#include "util/saturating.hpp"
#include "util/service_error.hpp"
#include "util/sql_text.hpp"

namespace tarnwick::services::discovery {

namespace {

using storage::Connection;
using storage::Row;
using storage::Statement;

constexpr std::int64_t kDayMs = 86'400'000;
constexpr std::int64_t k30DaysMs = 30 * kDayMs;
constexpr std::int64_t k90DaysMs = 90 * kDayMs;
constexpr std::int64_t kCandidateCap = 2000;
constexpr std::size_t kListedGenres = 3;
constexpr std::size_t kListedDecades = 2;

// Every candidate statement takes ?1 the account, ?2 the library filter (NULL or a JSON array of
// ids); each kind's own parameters follow from ?3.
// The account's play summary row of the track: it has one exactly when it has a listen of it,
// and its latest listen is the row's last_played_at.
#define LISTEN_OF_TRACK "SELECT 1 FROM play_summary ps WHERE ps.user_id=?1 AND ps.track_id=t.id"
// Rotation at the pivot (?3): ids at or above it first, then the rest, each ascending.
#define ROTATION " ORDER BY (t.id < ?3), t.id LIMIT 2000"
// The library filter ?2 (NULL, or a JSON array of library ids) on the track `t`.
#define LIBRARY_FILTER "(?2 IS NULL OR t.library_id IN (SELECT value FROM json_each(?2)))"

// ?3 the number of candidates to take (at most the cap): most played orders by the listens
// themselves. The play summary's ranking index (account, plays, latest play, track) gives the
// order, so the walk stops at the last visible track taken.
constexpr std::string_view kMostPlayed =
    util::sql<"SELECT p.track_id AS id FROM play_summary p CROSS JOIN track t ON t.id=p.track_id ",
              catalog::kMemberJoin, " WHERE ", catalog::kVisibleToFirst,
              " AND p.user_id=?1 AND " LIBRARY_FILTER
              " ORDER BY p.play_count DESC, p.last_played_at DESC, p.track_id LIMIT ?3">;
// The visible track ids of one side of the pivot (?3) in id order, at most ?4, for the kinds in
// the rotation that walk an index in id order: `SIDE` is the id range, ">= ?3" for the ids at or
// past the pivot, which come first, "< ?3" for the rest; the walk stops at the limit, with no
// sorter. An available track is visible exactly when its library is one of the account's (and
// in the filter), and an id is available when it is not among those libraries' unavailable
// tracks, found by their own index (track_unavailable_mix_idx): no track row is read.
// Never played: the ids in the visible libraries (the track's (id, library_id) key) less those
// libraries' unavailable ids (a few, sorted) less the account's summaries' track ids, all in id
// order and merged (MERGE (EXCEPT)): a merge step per id costs less than a probe of the
// unavailable ids for each of them (the unary plus keeps the planner from reading the library's
// tracks through a library index and sorting them).
#define NEVER_PLAYED(SIDE)                                                                         \
    util::sql<                                                                                     \
        "SELECT t.id FROM track t WHERE t.id " SIDE " AND +t.library_id IN ",                      \
        catalog::kFilteredLibrariesOfFirst,                                                        \
        " EXCEPT SELECT u.id FROM library_member m JOIN track u ON u.library_id=m.library_id AND " \
        "u.is_available=0 WHERE m.user_id=?1 AND u.id " SIDE " EXCEPT SELECT ps.track_id FROM "    \
        "play_summary ps WHERE ps.user_id=?1 AND ps.track_id " SIDE " ORDER BY 1 LIMIT ?4">
constexpr std::string_view kNeverPlayedFromPivot = NEVER_PLAYED(">= ?3");
constexpr std::string_view kNeverPlayedBeforePivot = NEVER_PLAYED("< ?3");
#undef NEVER_PLAYED
// A genre (?5 its canonical name): its rows in the visible libraries, a library having one row
// of a name.
constexpr std::string_view kGenreRows =
    util::sql<"SELECT g.id FROM genre g WHERE g.canonical_name=?5 AND g.library_id IN ",
              catalog::kFilteredLibrariesOfFirst>;
// One such row's (?1) links on one side of the pivot (?2), by the (genre, track) index in track
// order, at most ?3: each row's walk stops at the limit, and the rows' lists are merged, where
// one statement over all the rows read every link on that side and sorted them. A link lies in
// its track's library and its genre row's (both foreign keys carry it), so no track comes twice.
// A link's track is available unless its library's unavailable tracks hold it, a probe per link.
#define GENRE(SIDE)                                                                                \
    util::sql<"SELECT tg.track_id AS id FROM genre g CROSS JOIN track_genre tg ON "                \
              "tg.genre_id=g.id WHERE g.id=?1 AND tg.track_id " SIDE " AND ",                      \
              catalog::kLinkedTrackNotUnavailable, " ORDER BY tg.track_id LIMIT ?3">
constexpr std::string_view kGenreFromPivot = GENRE(">= ?2");
constexpr std::string_view kGenreBeforePivot = GENRE("< ?2");
#undef GENRE
// A decade (?5 its first year's tenth, which for the years 1000 to 2999 a mix takes is the tenth
// of exactly its ten years): its available tracks by the decade index (track_decade_rotation_idx,
// keyed by the tenth and the id, with the library), walked in id order so that the walk stops at
// the limit instead of reading the decade's ten years and sorting their tracks.
#define DECADE(SIDE)                                                                               \
    util::sql<                                                                                     \
        "SELECT t.id FROM track t WHERE t.year / 10 = ?5 AND t.is_available=1 AND t.id " SIDE      \
        " AND +t.library_id IN ",                                                                  \
        catalog::kFilteredLibrariesOfFirst, " ORDER BY t.id LIMIT ?4">
constexpr std::string_view kDecadeFromPivot = DECADE(">= ?3");
constexpr std::string_view kDecadeBeforePivot = DECADE("< ?3");
#undef DECADE
// Whether a visible library (?1 the account, ?2 the filter) may hold a track the account never
// played: one that owes a derivation may, and one that owes nothing does when it has more
// available tracks (its counts per year, kept by the derivation, and those without a year, by
// the year index) than the account has played of them (listening_library, which its triggers
// keep with every play summary and availability). When none does, never played is empty
// without walking every visible id.
constexpr const char* kMayHoldUnplayed = util::sql<
    "SELECT EXISTS (SELECT 1 FROM library_member m JOIN library l ON l.id=m.library_id WHERE "
    "m.user_id=?1 AND (?2 IS NULL OR m.library_id IN (SELECT value FROM json_each(?2))) AND "
    "(l.derivations_owed<>0 OR COALESCE((SELECT SUM(y.tracks) FROM library_year_tracks y WHERE "
    "y.library_id=m.library_id), 0) + (SELECT COUNT(*) FROM track t WHERE t.year IS NULL AND ",
    catalog::kAvailableInMemberLibrary,
    ") > COALESCE((SELECT ll.tracks FROM "
    "listening_library ll WHERE ll.user_id=?1 AND ll.library_id=m.library_id), 0)))">.data();
// ?4 the star cut-off (now - 30 days), ?5 the listen cut-off (now - 90 days). From the account's
// starred tracks (CROSS JOIN keeps that order of the join): a few, where the visible tracks are
// all of them.
constexpr std::string_view kForgotten =
    util::sql<"SELECT t.id FROM user_star s CROSS JOIN track t ON t.id=s.entity_id ",
              catalog::kMemberJoin, " WHERE ", catalog::kVisibleToFirst,
              " AND " LIBRARY_FILTER " AND s.user_id=?1 AND s.entity_type='track' AND s.starred_at "
              "< ?4 AND NOT EXISTS (" LISTEN_OF_TRACK " AND ps.last_played_at >= ?5)" ROTATION>;
// ?3 the cut-off (now - 30 days), ?4 the number of candidates to take. The tracks added since the
// cut-off by the creation index (track_available_created_idx), rather than every visible track
// sorted.
constexpr std::string_view kRecentlyAdded = util::sql<
    "SELECT t.id FROM track t ", catalog::kMemberCrossJoin, " WHERE ", catalog::kVisibleToFirst,
    " AND " LIBRARY_FILTER " AND t.created_at >= ?3 ORDER BY t.created_at DESC, t.id LIMIT ?4">;

// The candidates' details in one statement: ?1 the account, ?2 the JSON array of ids. The ids
// drive the join (CROSS JOIN fixes the order) and each finds its track by key: left to itself the
// planner walks the account's tracks and rescans the whole array for each of them.
// Only the membership is asked: the candidates are visible tracks already.
constexpr std::string_view kDetails = util::sql<
    "SELECT t.id, t.artwork_hash, COALESCE((SELECT a.canonical_name FROM track_participant tp "
    "JOIN artist a ON a.id=tp.artist_id WHERE tp.track_id=t.id AND tp.role='artist' ORDER BY "
    "tp.position LIMIT 1), t.artist_display, t.id) AS artist_key FROM json_each(?2) j CROSS JOIN "
    "track t ON t.id=j.value ",
    catalog::kMemberJoin, " AND m.user_id=?1">;

// The genres and decades offered, in one statement: ?1 account, ?2 library filter, ?3 listen
// cut-off (now - 90 days), ?4 the first UTC day that starts at or after it and ?5 that day's
// start. The window's listens of the whole days from ?4 on are the account's per-day sums
// (mix_genre_day, mix_year_day: every submitted play of an available track, kept by their
// triggers), each row in its track's library; those of the part of a day before ?5 are grouped
// per track once (materialized), found by time (play_event_user_time_idx, `+submission` keeps the
// planner off the kind index), and kept for the visible (available, in a visible library) tracks
// with their years: `heard`.
// A genre row counts its visible tracks as all its links (counted on the genre index, no row
// read) less the links of the visible libraries' few unavailable tracks: a link and its genre
// row lie in the track's own library (both foreign keys carry it), so a visible genre row's links
// are exactly its tracks in a visible library. Its plays are the heard tracks' listens summed
// over their links and its day sums in a visible library. Rows with no visible track are left out,
// then the rows are summed per name: a track links to at most one genre row of a name (one row per
// name and library), so the sums count each track of a name once, as counting the distinct (name,
// track) pairs would. A library that owes no derivation gives its counts from the ones its
// derivation keeps (library_year_tracks, genre_tracks: exactly what its track rows give while it
// owes nothing); the others are counted from their rows, as follows. A decade counts its visible
// tracks per year from the year index alone (track_song_year_page_idx, walked in year order: no
// sorter), and the heard tracks' listens per year with the day sums of the visible libraries; the
// walk is skipped when every library gives its counts. The rows come as part 0 (the genres) then
// part 1 (the decades), each numbered in its own order, which is total (it ends with the canonical
// name, the decade).
constexpr const char* kOffers = util::sql<
    "WITH listens AS MATERIALIZED (SELECT track_id, COUNT(*) AS n FROM play_event WHERE "
    "user_id=?1 AND +submission=1 AND played_at >= ?3 AND played_at < ?5 GROUP BY track_id), libs AS MATERIALIZED "
    "(SELECT m.library_id, l.derivations_owed AS owed FROM library_member m JOIN library l ON "
    "l.id=m.library_id WHERE m.user_id=?1 AND (?2 IS NULL OR m.library_id IN (SELECT value FROM "
    "json_each(?2)))), heard AS MATERIALIZED (SELECT "
    "l.track_id, l.n, t.year FROM listens l CROSS JOIN track t ON t.id=l.track_id WHERE ",
    catalog::kAvailableInLibs,
    "), hidden_links AS "
    "MATERIALIZED (SELECT tg.genre_id, COUNT(*) AS n FROM libs CROSS JOIN track t ON "
    "t.library_id=libs.library_id AND t.is_available=0 CROSS JOIN track_genre tg ON "
    "tg.track_id=t.id WHERE libs.owed<>0 GROUP BY tg.genre_id), heard_links AS MATERIALIZED (SELECT genre_id, "
    "SUM(n) AS plays FROM (SELECT tg.genre_id, h.n FROM heard h CROSS JOIN track_genre tg ON "
    "tg.track_id=h.track_id UNION ALL SELECT d.genre_id, d.plays FROM mix_genre_day d WHERE "
    "d.user_id=?1 AND d.day >= ?4 AND d.library_id IN (SELECT library_id FROM libs)) GROUP BY "
    "genre_id), per_genre AS MATERIALIZED (SELECT g.canonical_name, g.name, CASE WHEN (SELECT "
    "owed FROM libs WHERE libs.library_id=g.library_id) = 0 THEN COALESCE((SELECT c.tracks FROM "
    "genre_tracks c WHERE c.genre_id=g.id), 0) ELSE (SELECT COUNT(*) FROM track_genre tg WHERE "
    "tg.genre_id=g.id) - COALESCE(x.n, 0) END AS tracks, COALESCE(p.plays, 0) AS plays FROM "
    "genre g LEFT JOIN hidden_links x ON x.genre_id=g.id LEFT JOIN heard_links p "
    "ON p.genre_id=g.id WHERE g.library_id IN (SELECT library_id FROM libs) AND g.canonical_name "
    "<> ''), genres AS (SELECT canonical_name AS canonical, MIN(name) AS name, SUM(plays) AS "
    "plays, SUM(tracks) AS tracks FROM per_genre WHERE tracks > 0 GROUP BY canonical_name ORDER "
    "BY plays DESC, tracks DESC, name COLLATE NOCASE, canonical LIMIT 3), counted_years AS "
    "(SELECT t.year, COUNT(*) AS tracks FROM (SELECT 1 FROM libs WHERE owed<>0 LIMIT 1) CROSS "
    "JOIN track t WHERE t.year BETWEEN 1000 AND 2999 AND t.is_available=1 AND +t.library_id IN "
    "(SELECT library_id FROM libs WHERE owed<>0) GROUP BY t.year), years AS (SELECT year, "
    "SUM(tracks) AS tracks FROM (SELECT c.year, c.tracks FROM libs CROSS JOIN "
    "library_year_tracks c ON c.library_id=libs.library_id AND c.year BETWEEN 1000 AND 2999 "
    "WHERE libs.owed=0 UNION ALL SELECT year, tracks FROM counted_years) GROUP BY year), "
    "year_plays AS (SELECT year, SUM(n) AS plays FROM (SELECT year, n FROM heard UNION ALL SELECT "
    "d.year, d.plays FROM mix_year_day d WHERE d.user_id=?1 AND d.day >= ?4 AND d.library_id IN "
    "(SELECT library_id FROM libs)) WHERE year BETWEEN 1000 AND 2999 GROUP BY year), decades AS "
    "(SELECT (y.year / 10) * 10 AS decade, COALESCE(SUM(p.plays), 0) AS plays, SUM(y.tracks) AS tracks FROM years y LEFT JOIN year_plays p ON p.year=y.year GROUP "
    "BY decade ORDER BY plays DESC, tracks DESC, decade DESC LIMIT 2) SELECT 0 AS part, "
    "row_number() OVER (ORDER BY plays DESC, tracks DESC, name COLLATE NOCASE, canonical) AS seq, "
    "canonical, name, NULL AS decade FROM genres UNION ALL SELECT 1, row_number() OVER (ORDER BY "
    "plays DESC, tracks DESC, decade DESC), NULL, NULL, decade FROM decades ORDER BY part, seq">
                                    .data();

// The stored times a window's cut-off (?1) crosses, each the nearest on one side of it: the
// latest before it, the earliest at or after it (?2 the account, where the times are its own).
// Each but the stars' walks its index from the cut-off and stops at the first row.
// The account's listens, as the offers count them and as forgotten favourites bound the latest
// listens they test by (play_event_user_time_idx).
constexpr const char* kListenBefore =
    "SELECT played_at FROM play_event WHERE user_id=?2 AND played_at < ?1 AND submission=1 "
    "ORDER BY played_at DESC LIMIT 1";
constexpr const char* kListenFrom =
    "SELECT played_at FROM play_event WHERE user_id=?2 AND played_at >= ?1 AND submission=1 "
    "ORDER BY played_at LIMIT 1";
// The account's stars of tracks (a few, by its key, each read once).
constexpr const char* kTrackStarBefore =
    "SELECT MAX(starred_at) FROM user_star WHERE user_id=?2 AND entity_type='track' AND "
    "starred_at < ?1";
constexpr const char* kTrackStarFrom =
    "SELECT MIN(starred_at) FROM user_star WHERE user_id=?2 AND entity_type='track' AND "
    "starred_at >= ?1";
// Every available track's arrival, in any library (track_available_created_idx): the account's
// are among them.
constexpr const char* kArrivalBefore =
    "SELECT created_at FROM track WHERE is_available=1 AND created_at < ?1 ORDER BY created_at "
    "DESC LIMIT 1";
constexpr const char* kArrivalFrom =
    "SELECT created_at FROM track WHERE is_available=1 AND created_at >= ?1 ORDER BY created_at "
    "LIMIT 1";

constexpr const char* kGenreName = "SELECT MIN(g.name) AS name FROM genre g JOIN library_member m "
                                   "ON m.library_id=g.library_id WHERE "
                                   "m.user_id=? AND g.canonical_name=?";

#undef LIBRARY_FILTER
#undef LISTEN_OF_TRACK
#undef ROTATION

// The moments at which a window `length` long that ends at the moment holds the stored times
// it holds at `now`: a time t is in it while the cut-off (the moment less `length`) is at or
// before t, so the window changes only when its cut-off passes one. From the moment its cut-off
// has passed the latest time before `now`'s, up to the one at which it passes the earliest at
// or after it. (A test of times before the cut-off changes at the same moments.)
catalog::Moments window_moments(Connection& conn, const char* before_sql, const char* from_sql,
                                const std::optional<std::string>& account, std::int64_t now,
                                std::int64_t length) {
    const std::int64_t cut = util::saturating_sub(now, length);
    const auto nearest = [&](const char* sql) {
        auto stmt = conn.cached(sql);
        stmt.bind(1, cut);
        if (account) {
            stmt.bind(2, *account);
        }
        return stmt.scalar_int();
    };
    catalog::Moments out;
    if (const auto latest = nearest(before_sql)) {
        out.from = util::saturating_add(util::saturating_add(*latest, 1), length);
    }
    if (const auto earliest = nearest(from_sql)) {
        out.until = util::saturating_add(util::saturating_add(*earliest, 1), length);
    }
    return out;
}

// The moments of the listener's day that holds `now`.
catalog::Moments day_moments(std::int64_t now, std::int32_t utc_offset_minutes) {
    const std::int64_t offset = std::int64_t{utc_offset_minutes} * 60'000;
    const std::int64_t day = local_day(now, utc_offset_minutes);
    return {util::saturating_sub(day * kDayMs, offset),
            util::saturating_sub((day + 1) * kDayMs, offset)};
}

// The first UTC day that starts at or after `cut`, by floor division (times before 1970 too).
std::int64_t first_day_from(std::int64_t cut) {
    std::int64_t first_day = cut / kDayMs;
    if (first_day * kDayMs < cut) {
        ++first_day;
    }
    return first_day;
}

// A signed decimal with at least one digit and nothing else, as i64.
std::optional<std::int64_t> signed_decimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // Read the magnitude as unsigned so that the smallest i64 still parses.
    std::uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (ec != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        if (magnitude > max + 1) {
            return std::nullopt;
        }
        return magnitude == max + 1 ? std::numeric_limits<std::int64_t>::min()
                                    : -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > max) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(magnitude);
}

// The rotation at the pivot walked in id order: the ids at or past it, then from the first id,
// up to the candidate cap; the two halves in one read transaction (the caller's, if it has one).
// A decade's statements take its first year's tenth as ?5.
std::vector<util::Uuid> rotation_ids(Connection& conn, const util::Uuid& account,
                                     const MixOptions& options, const std::string& pivot,
                                     std::string_view from_pivot, std::string_view before_pivot,
                                     const storage::mixes::MixKind& kind) {
    std::optional<storage::ReadTransaction> read;
    if (!conn.in_transaction()) {
        read.emplace(conn);
    }
    std::vector<util::Uuid> ids;
    for (const std::string_view sql : {from_pivot, before_pivot}) {
        auto stmt = conn.cached(sql);
        stmt.bind(1, account.to_string());
        stmt.bind(2, catalog::library_filter(options.libraries));
        stmt.bind(3, pivot);
        stmt.bind(4, kCandidateCap - static_cast<std::int64_t>(ids.size()));
        if (kind.type == storage::mixes::MixKind::Type::Decade) {
            stmt.bind(5, kind.decade / 10);
        }
        while (stmt.step()) {
            ids.push_back(storage::col_uuid(stmt.row(), "id"));
        }
        if (static_cast<std::int64_t>(ids.size()) >= kCandidateCap) {
            break;
        }
    }
    return ids;
}

// A genre's rotation at the pivot, as rotation_ids walks it: each side's ids are its genre rows'
// own walks merged in id order (the text's, as SQLite orders them) and cut at what is left of
// the cap.
std::vector<util::Uuid> genre_rotation_ids(Connection& conn, const util::Uuid& account,
                                           const MixOptions& options, const std::string& pivot,
                                           const std::string& genre) {
    std::optional<storage::ReadTransaction> read;
    if (!conn.in_transaction()) {
        read.emplace(conn);
    }
    std::vector<std::string> rows;
    {
        auto stmt = conn.cached(kGenreRows);
        stmt.bind(1, account.to_string());
        stmt.bind(2, catalog::library_filter(options.libraries));
        stmt.bind(5, genre);
        while (stmt.step()) {
            rows.emplace_back(stmt.row().text(0));
        }
    }
    std::vector<util::Uuid> ids;
    for (const std::string_view sql : {kGenreFromPivot, kGenreBeforePivot}) {
        const std::int64_t left = kCandidateCap - static_cast<std::int64_t>(ids.size());
        std::vector<std::string> side;
        for (const std::string& row : rows) {
            auto stmt = conn.cached(sql);
            stmt.bind(1, row);
            stmt.bind(2, pivot);
            stmt.bind(3, left);
            while (stmt.step()) {
                side.emplace_back(stmt.row().text(0));
            }
        }
        std::sort(side.begin(), side.end());
        if (static_cast<std::int64_t>(side.size()) > left) {
            side.resize(static_cast<std::size_t>(left));
        }
        for (const std::string& id : side) {
            ids.push_back(storage::decode_uuid(id));
        }
        if (static_cast<std::int64_t>(ids.size()) >= kCandidateCap) {
            break;
        }
    }
    return ids;
}

// The candidates of the kind; those of most played and recently added, which keep their
// statement's order, only the first `first` of them.
std::vector<util::Uuid> candidate_ids(Connection& conn, const util::Uuid& account,
                                      const storage::mixes::MixKind& kind,
                                      const MixOptions& options, std::int64_t now_ms,
                                      const std::string& pivot,
                                      std::int64_t first = kCandidateCap) {
    if (kind.type == storage::mixes::MixKind::Type::NeverPlayed) {
        auto may_hold = conn.cached(kMayHoldUnplayed);
        may_hold.bind(1, account.to_string());
        may_hold.bind(2, catalog::library_filter(options.libraries));
        if (may_hold.scalar_int().value_or(1) == 0) {
            return {};
        }
        return rotation_ids(conn, account, options, pivot, kNeverPlayedFromPivot,
                            kNeverPlayedBeforePivot, kind);
    }
    if (kind.type == storage::mixes::MixKind::Type::Genre) {
        return genre_rotation_ids(conn, account, options, pivot, kind.genre);
    }
    if (kind.type == storage::mixes::MixKind::Type::Decade) {
        return rotation_ids(conn, account, options, pivot, kDecadeFromPivot, kDecadeBeforePivot,
                            kind);
    }
    std::string_view sql;
    switch (kind.type) {
    case storage::mixes::MixKind::Type::MostPlayed:
        sql = kMostPlayed;
        break;
    case storage::mixes::MixKind::Type::NeverPlayed:
        break;
    case storage::mixes::MixKind::Type::ForgottenFavourites:
        sql = kForgotten;
        break;
    case storage::mixes::MixKind::Type::RecentlyAdded:
        sql = kRecentlyAdded;
        break;
    case storage::mixes::MixKind::Type::Genre:
        break;
    case storage::mixes::MixKind::Type::Decade:
        break;
    }
    auto stmt = conn.cached(sql);
    stmt.bind(1, account.to_string());
    stmt.bind(2, catalog::library_filter(options.libraries));
    switch (kind.type) {
    case storage::mixes::MixKind::Type::MostPlayed:
        stmt.bind(3, first);
        break;
    case storage::mixes::MixKind::Type::NeverPlayed:
        break;
    case storage::mixes::MixKind::Type::ForgottenFavourites:
        stmt.bind(3, pivot);
        stmt.bind(4, now_ms - k30DaysMs);
        stmt.bind(5, now_ms - k90DaysMs);
        break;
    case storage::mixes::MixKind::Type::RecentlyAdded:
        stmt.bind(3, now_ms - k30DaysMs);
        stmt.bind(4, first);
        break;
    case storage::mixes::MixKind::Type::Genre:
        break;
    case storage::mixes::MixKind::Type::Decade:
        break;
    }
    std::vector<util::Uuid> ids;
    while (stmt.step()) {
        ids.push_back(storage::col_uuid(stmt.row(), "id"));
    }
    return ids;
}

// The details of some candidates, by id; a candidate outside the account's libraries has none.
std::unordered_map<util::Uuid, MixTrack, util::UuidHash>
candidate_details(Connection& conn, const util::Uuid& account, std::span<const util::Uuid> ids) {
    auto stmt = conn.cached(kDetails);
    stmt.bind(1, account.to_string());
    stmt.bind(2, catalog::id_array(ids));
    std::unordered_map<util::Uuid, MixTrack, util::UuidHash> found;
    while (stmt.step()) {
        const Row row = stmt.row();
        MixTrack track{storage::col_uuid(row, "id"), storage::col_opt_text(row, "artwork_hash"),
                       storage::col_text(row, "artist_key")};
        const util::Uuid id = track.id;
        found.insert_or_assign(id, std::move(track));
    }
    return found;
}

// Sorted by the keyed hash of each id (the seed as key), each hash computed once; equal hashes
// keep their order.
void seeded_order(std::vector<util::Uuid>& ids, const Seed& seed) {
    std::vector<std::pair<Seed, util::Uuid>> keyed;
    keyed.reserve(ids.size());
    for (const auto& id : ids) {
        blake3_hasher hasher;
        blake3_hasher_init_keyed(&hasher, seed.data());
        blake3_hasher_update(&hasher, id.bytes.data(), id.bytes.size());
        Seed digest{};
        blake3_hasher_finalize(&hasher, digest.data(), digest.size());
        keyed.emplace_back(digest, id);
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < keyed.size(); ++i) {
        ids[i] = keyed[i].second;
    }
}

// The first pass of the artist spreading: tracks offered in the mix's order are taken until
// `limit` are, each artist key at most `cap` times.
class Taking {
public:
    explicit Taking(std::int64_t limit)
        : limit_(limit), cap_(std::max<std::int64_t>(limit / 10, 2)) {}
    bool full() const { return static_cast<std::int64_t>(taken_.size()) >= limit_; }
    void offer(const MixTrack& track) {
        auto& count = per_artist_[track.artist_key];
        if (count >= cap_) {
            return;
        }
        ++count;
        taken_.push_back(track);
    }
    const std::vector<MixTrack>& taken() const { return taken_; }

private:
    std::int64_t limit_;
    std::int64_t cap_;
    std::unordered_map<std::string, std::int64_t> per_artist_;
    std::vector<MixTrack> taken_;
};

// The second pass: each next place takes the first remaining track of another artist than the
// last placed, or the first remaining one when all are that artist's.
std::vector<MixTrack> separate_neighbours(const std::vector<MixTrack>& taken) {
    std::vector<MixTrack> out;
    out.reserve(taken.size());
    std::vector<bool> used(taken.size(), false);
    for (std::size_t placed = 0; placed < taken.size(); ++placed) {
        std::size_t pick = taken.size();
        std::size_t first_left = taken.size();
        for (std::size_t i = 0; i < taken.size(); ++i) {
            if (used[i]) {
                continue;
            }
            if (first_left == taken.size()) {
                first_left = i;
            }
            if (out.empty() || taken[i].artist_key != out.back().artist_key) {
                pick = i;
                break;
            }
        }
        if (pick == taken.size()) {
            pick = first_left;
        }
        used[pick] = true;
        out.push_back(taken[pick]);
    }
    return out;
}

// The candidates, in the mix's order, spread with their details read a batch at a time and only
// as far as the walk goes: a mix usually takes its `limit` tracks from the first few dozen of up
// to 2,000 candidates. A candidate without details is passed over as if it had never been one.
// The batches double, so a walk through every candidate is still a few statements.
// `full` is set to whether the mix took its `limit` tracks.
std::vector<MixTrack> spread_candidates(Connection& conn, const util::Uuid& account,
                                        const std::vector<util::Uuid>& ids, std::int64_t limit,
                                        bool* full = nullptr) {
    Taking taking(limit);
    auto batch = static_cast<std::size_t>(std::clamp<std::int64_t>(2 * limit, 32, 4000));
    for (std::size_t next = 0; next < ids.size() && !taking.full();) {
        const std::size_t end = std::min(ids.size(), next + batch);
        const std::span<const util::Uuid> chunk(ids.data() + next, end - next);
        const auto found = candidate_details(conn, account, chunk);
        for (const auto& id : chunk) {
            if (taking.full()) {
                break;
            }
            if (const auto it = found.find(id); it != found.end()) {
                taking.offer(it->second);
            }
        }
        next = end;
        batch *= 2;
    }
    if (full != nullptr) {
        *full = taking.full();
    }
    return separate_neighbours(taking.taken());
}

struct Offers {
    std::vector<OfferedMix> genres;
    std::vector<OfferedMix> decades;
};

Offers offered(Connection& conn, const util::Uuid& account, const MixOptions& options,
               std::int64_t now_ms) {
    auto stmt = conn.cached(kOffers);
    stmt.bind(1, account.to_string());
    stmt.bind(2, catalog::library_filter(options.libraries));
    const std::int64_t cut = now_ms - k90DaysMs;
    const std::int64_t first_day = first_day_from(cut);
    stmt.bind(3, cut);
    stmt.bind(4, first_day);
    stmt.bind(5, first_day * kDayMs);
    Offers out;
    while (stmt.step()) {
        const Row row = stmt.row();
        if (storage::col_int(row, "part") == 0) {
            out.genres.push_back(
                {storage::mixes::MixKind::of_genre(storage::col_text(row, "canonical")),
                 storage::col_text(row, "name")});
        } else {
            out.decades.push_back(
                {storage::mixes::MixKind::of_decade(storage::col_int(row, "decade")),
                 std::nullopt});
        }
    }
    return out;
}

} // namespace

MixOptions into_options(const json::MixQuery& query) {
    MixOptions options;
    if (query.library_id) {
        options.libraries.push_back(*query.library_id);
    }
    options.limit = query.limit.value_or(50);
    options.utc_offset_minutes = query.utc_offset_minutes.value_or(0);
    if (options.limit < 1 || options.limit > 100 || options.utc_offset_minutes < -840 ||
        options.utc_offset_minutes > 840) {
        throw util::ServiceError::invalid();
    }
    return options;
}

std::optional<storage::mixes::MixKind> parse_mix_id(std::string_view text) {
    if (text == "most-played") {
        return storage::mixes::MixKind::most_played();
    }
    if (text == "never-played") {
        return storage::mixes::MixKind::never_played();
    }
    if (text == "forgotten-favourites") {
        return storage::mixes::MixKind::forgotten_favourites();
    }
    if (text == "recently-added") {
        return storage::mixes::MixKind::recently_added();
    }
    constexpr std::string_view genre_prefix = "genre:";
    constexpr std::string_view decade_prefix = "decade:";
    if (text.starts_with(genre_prefix)) {
        std::string canonical = core::scanner::canonical_name(text.substr(genre_prefix.size()));
        if (canonical.empty()) {
            return std::nullopt;
        }
        return storage::mixes::MixKind::of_genre(std::move(canonical));
    }
    if (text.starts_with(decade_prefix)) {
        const auto year = signed_decimal(text.substr(decade_prefix.size()));
        if (!year || *year < 1000 || *year > 2990 || *year % 10 != 0) {
            return std::nullopt;
        }
        return storage::mixes::MixKind::of_decade(*year);
    }
    return std::nullopt;
}

std::int64_t local_day(std::int64_t now_ms, std::int32_t utc_offset_minutes) {
    const std::int64_t shifted = now_ms + std::int64_t{utc_offset_minutes} * 60'000;
    std::int64_t day = shifted / kDayMs;
    if (shifted % kDayMs < 0) {
        --day;
    }
    return day;
}

Seed mix_seed(const util::Uuid& account, const storage::mixes::MixKind& kind, std::int64_t day) {
    static constexpr char context[] = "tarnwick-mix"; // with its terminating zero byte
    const std::string id = storage::mixes::mix_id(kind);
    std::array<std::uint8_t, 8> day_bytes{};
    auto bits = static_cast<std::uint64_t>(day);
    for (auto& byte : day_bytes) {
        byte = static_cast<std::uint8_t>(bits & 0xff);
        bits >>= 8;
    }
    const std::uint8_t zero = 0;
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    blake3_hasher_update(&hasher, context, sizeof context);
    blake3_hasher_update(&hasher, account.bytes.data(), account.bytes.size());
    blake3_hasher_update(&hasher, id.data(), id.size());
    blake3_hasher_update(&hasher, &zero, 1);
    blake3_hasher_update(&hasher, day_bytes.data(), day_bytes.size());
    Seed seed{};
    blake3_hasher_finalize(&hasher, seed.data(), seed.size());
    return seed;
}

std::string seed_pivot(const Seed& seed) {
    return core::ascii::hex_lower(std::span<const std::uint8_t>(seed.data(), 4));
}

std::vector<MixTrack> build_mixes(Connection& conn, const util::Uuid& account,
                                  const storage::mixes::MixKind& kind, const MixOptions& options,
                                  std::int64_t now_ms) {
    return catalog::guarded([&] {
        // The candidates and their details from one snapshot.
        std::optional<storage::ReadTransaction> read;
        if (!conn.in_transaction()) {
            read.emplace(conn);
        }
        const Seed seed = mix_seed(account, kind, local_day(now_ms, options.utc_offset_minutes));
        const std::string pivot = seed_pivot(seed);
        if (kind.type == storage::mixes::MixKind::Type::MostPlayed ||
            kind.type == storage::mixes::MixKind::Type::RecentlyAdded) {
            // Taken in their statement's order, so a mix that fills from the first candidates
            // is the one all of them give: those are read first, and all only when it does not.
            const std::int64_t first =
                std::min(kCandidateCap, std::max<std::int64_t>(200, 4 * options.limit));
            const auto ids = candidate_ids(conn, account, kind, options, now_ms, pivot, first);
            bool full = false;
            auto tracks = spread_candidates(conn, account, ids, options.limit, &full);
            if (full || static_cast<std::int64_t>(ids.size()) < first || first == kCandidateCap) {
                return tracks;
            }
            return spread_candidates(conn, account,
                                     candidate_ids(conn, account, kind, options, now_ms, pivot),
                                     options.limit);
        }
        std::vector<util::Uuid> ids = candidate_ids(conn, account, kind, options, now_ms, pivot);
        if (ids.empty()) {
            return std::vector<MixTrack>{};
        }
        // The ids are ordered before those without details are passed over: the sort is
        // stable, so the detailed ones end in the order sorting them alone would give.
        seeded_order(ids, seed);
        return spread_candidates(conn, account, ids, options.limit);
    });
}

std::vector<MixTrack> spread_artists(const std::vector<MixTrack>& ordered, std::int64_t limit) {
    Taking taking(limit);
    for (const auto& track : ordered) {
        if (taking.full()) {
            break;
        }
        taking.offer(track);
    }
    return separate_neighbours(taking.taken());
}

storage::mixes::MixSummary mix_summary(const storage::mixes::MixKind& kind,
                                       std::optional<std::string> genre,
                                       const std::vector<MixTrack>& tracks) {
    std::vector<storage::mixes::MixTrackArt> art;
    art.reserve(tracks.size());
    for (const auto& track : tracks) {
        art.push_back({track.artwork_hash});
    }
    return storage::mixes::mix_summaries(kind, std::move(genre), art);
}

std::vector<OfferedMix> genre_candidates(Connection& conn, const util::Uuid& account,
                                         const MixOptions& options, std::int64_t now_ms) {
    return catalog::guarded([&] { return offered(conn, account, options, now_ms).genres; });
}

std::vector<OfferedMix> decade_candidates(Connection& conn, const util::Uuid& account,
                                          const MixOptions& options, std::int64_t now_ms) {
    return catalog::guarded([&] { return offered(conn, account, options, now_ms).decades; });
}

catalog::Moments mix_moments(Connection& conn, const util::Uuid& account,
                             const storage::mixes::MixKind& kind, const MixOptions& options,
                             std::int64_t now_ms) {
    return catalog::guarded([&] {
        using Type = storage::mixes::MixKind::Type;
        const std::string me = account.to_string();
        catalog::Moments out;
        switch (kind.type) {
        case Type::MostPlayed:
            break; // every listen ever, ordered by its counts: no seed, no window
        case Type::RecentlyAdded:
            // Ordered by arrival, newest first: no seed.
            out =
                window_moments(conn, kArrivalBefore, kArrivalFrom, std::nullopt, now_ms, k30DaysMs);
            break;
        case Type::ForgottenFavourites:
            out = day_moments(now_ms, options.utc_offset_minutes);
            out.narrow(
                window_moments(conn, kTrackStarBefore, kTrackStarFrom, me, now_ms, k30DaysMs));
            // Forgotten favourites test each track's latest listen, which is one of the
            // account's listens: the nearest listens on either side of the cut-off are at least
            // as near as the nearest latest listens, and are found in a step of the time index
            // (the latest listens have no index of their own: finding the nearest of them read
            // every play sum of the account, some 70 ms at 200,000 played tracks, after each star).
            out.narrow(window_moments(conn, kListenBefore, kListenFrom, me, now_ms, k90DaysMs));
            break;
        case Type::NeverPlayed:
        case Type::Genre:
        case Type::Decade:
            out = day_moments(now_ms, options.utc_offset_minutes);
            break;
        }
        return out;
    });
}

catalog::Moments offer_moments(Connection& conn, const util::Uuid& account, std::int64_t now_ms) {
    return catalog::guarded([&] {
        // The per-day sums count from the first UTC day at or after the cut-off: the same one
        // while the cut-off stays after the day before's start and at or before its own.
        const std::int64_t first_day = first_day_from(now_ms - k90DaysMs);
        catalog::Moments out{util::saturating_add((first_day - 1) * kDayMs, 1 + k90DaysMs),
                             util::saturating_add(first_day * kDayMs, 1 + k90DaysMs)};
        out.narrow(window_moments(conn, kListenBefore, kListenFrom, account.to_string(), now_ms,
                                  k90DaysMs));
        return out;
    });
}

namespace {

// Everything of the options but the moment, as the scope of a remembered answer.
std::string options_scope(const MixOptions& options) {
    return std::to_string(options.limit) + "\n" + std::to_string(options.utc_offset_minutes) +
           "\n" + catalog::filter_scope(catalog::library_filter(options.libraries));
}

// The tracks of one mix, remembered for the moments they hold at (or selected afresh).
std::shared_ptr<const std::vector<MixTrack>> mix_tracks(const storage::Database& db,
                                                        Connection& conn, const util::Uuid& account,
                                                        const storage::mixes::MixKind& kind,
                                                        const MixOptions& options,
                                                        std::int64_t now_ms, Source source) {
    const auto build = [&] { return build_mixes(conn, account, kind, options, now_ms); };
    if (source == Source::Fresh) {
        return std::make_shared<const std::vector<MixTrack>>(build());
    }
    return catalog::remembered_at<std::vector<MixTrack>>(
        db, storage::VerifiedKind::MixTracks, account,
        storage::mixes::mix_id(kind) + "\n" + options_scope(options), now_ms, [&] {
            catalog::holds_only(mix_moments(conn, account, kind, options, now_ms));
            return build();
        });
}

// The genres and decades offered, remembered likewise; they depend on the library filter only.
std::shared_ptr<const Offers> offers_of(const storage::Database& db, Connection& conn,
                                        const util::Uuid& account, const MixOptions& options,
                                        std::int64_t now_ms, Source source) {
    const auto read = [&] {
        return catalog::guarded([&] { return offered(conn, account, options, now_ms); });
    };
    if (source == Source::Fresh) {
        return std::make_shared<const Offers>(read());
    }
    return catalog::remembered_at<Offers>(
        db, storage::VerifiedKind::MixOffers, account,
        catalog::filter_scope(catalog::library_filter(options.libraries)), now_ms, [&] {
            catalog::holds_only(offer_moments(conn, account, now_ms));
            return read();
        });
}

std::vector<storage::mixes::MixSummary> listed_mixes(const storage::Database& db,
                                                     const util::Uuid& account,
                                                     const MixOptions& options, std::int64_t now_ms,
                                                     Source source) {
    auto conn = catalog::guarded([&] { return db.acquire(); });
    std::vector<OfferedMix> candidates = {
        {storage::mixes::MixKind::most_played(), std::nullopt},
        {storage::mixes::MixKind::forgotten_favourites(), std::nullopt},
        {storage::mixes::MixKind::recently_added(), std::nullopt},
        {storage::mixes::MixKind::never_played(), std::nullopt},
    };
    const auto offers = offers_of(db, *conn, account, options, now_ms, source);
    candidates.insert(candidates.end(), offers->genres.begin(), offers->genres.end());
    candidates.insert(candidates.end(), offers->decades.begin(), offers->decades.end());
    std::vector<storage::mixes::MixSummary> out;
    for (const auto& candidate : candidates) {
        const auto tracks = mix_tracks(db, *conn, account, candidate.kind, options, now_ms, source);
        if (!tracks->empty()) {
            out.push_back(mix_summary(candidate.kind, candidate.genre, *tracks));
        }
    }
    return out;
}

} // namespace

std::vector<storage::mixes::MixSummary> list_mixes(const storage::Database& db,
                                                   const util::Uuid& account,
                                                   const MixOptions& options, std::int64_t now_ms,
                                                   Source source) {
    if (source == Source::Fresh) {
        return listed_mixes(db, account, options, now_ms, source);
    }
    // The listing is its offers and mixes, each remembered on its own: a star voids the
    // forgotten favourites alone, a listen the mixes and offers that count listens.
    return *catalog::remembered_at<std::vector<storage::mixes::MixSummary>>(
        db, storage::VerifiedKind::MixList, account, options_scope(options), now_ms,
        [&] { return listed_mixes(db, account, options, now_ms, source); });
}

Mix load_mix(const storage::Database& db, const util::Uuid& account, std::string_view text,
             const MixOptions& options, std::int64_t now_ms, Source source) {
    const auto kind = parse_mix_id(text);
    if (!kind) {
        throw util::ServiceError::not_found();
    }
    auto conn = catalog::guarded([&] { return db.acquire(); });
    std::optional<std::string> genre;
    if (kind->type == storage::mixes::MixKind::Type::Genre) {
        genre = catalog::guarded([&] {
            auto stmt = conn->cached(kGenreName);
            stmt.bind(1, account.to_string());
            stmt.bind(2, kind->genre);
            return stmt.step() ? storage::col_opt_text(stmt.row(), "name") : std::nullopt;
        });
        if (!genre) {
            throw util::ServiceError::not_found();
        }
    }
    const auto tracks = mix_tracks(db, *conn, account, *kind, options, now_ms, source);
    if (tracks->empty()) {
        throw util::ServiceError::not_found();
    }
    std::vector<util::Uuid> ids;
    ids.reserve(tracks->size());
    for (const auto& track : *tracks) {
        ids.push_back(track.id);
    }
    Mix mix;
    mix.songs = catalog::guarded([&] { return catalog::load_songs(*conn, ids, account); });
    mix.summary = mix_summary(*kind, std::move(genre), *tracks);
    return mix;
}

} // namespace tarnwick::services::discovery
