#include "catalog/albums.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <set>

#include "catalog/read_support.hpp"
#include "catalog/relations.hpp"
#include "catalog/remembered.hpp"
#include "catalog/songs.hpp"
#include "catalog/visibility.hpp"
#include "storage/decode.hpp"
#include "storage/deferred_indexes.hpp"
#include "util/saturating.hpp"

namespace tarnwick::catalog {

namespace {

constexpr std::array<std::string_view, 10> kListTypeTexts = {
    "alphabeticalByName",
    "alphabeticalByArtist",
    "newest",
    "highest",
    "frequent",
    "recent",
    "starred",
    "random",
    "byYear",
    "byGenre",
};

} // namespace

AlbumListType AlbumListType::from_str(std::string_view text) {
    for (std::size_t i = 0; i < kListTypeTexts.size(); ++i) {
        if (kListTypeTexts[i] == text) {
            return AlbumListType(static_cast<Value>(i));
        }
    }
    throw util::ServiceError::invalid();
}

std::string_view AlbumListType::text() const noexcept {
    return kListTypeTexts[value_];
}

constexpr std::string_view kAlbumProjection = util::sql<
    "SELECT al.id, al.library_id, al.title, al.album_artist_name, al.album_artist_id, "
    "al.artwork_hash, al.year, al.is_compilation, al.musicbrainz_id, al.sort_name, "
    "al.original_release_date, al.release_date, al.release_types, al.record_labels, "
    "al.created_at, us.starred_at, ur.rating AS user_rating, COALESCE((SELECT aps.play_count "
    "FROM album_play_summary aps WHERE aps.user_id=m.user_id AND aps.album_id=al.id), 0) AS "
    "play_count, (SELECT aps.last_played_at FROM album_play_summary aps WHERE "
    "aps.user_id=m.user_id AND aps.album_id=al.id) AS last_played_at, (SELECT COUNT(*) FROM "
    "track t2 WHERE t2.album_id=al.id "
    "AND "
    "t2.is_available=1) AS song_count, (SELECT COALESCE(SUM(t2.duration_ms), 0) FROM track t2 "
    "WHERE t2.album_id=al.id AND t2.is_available=1) AS duration_ms FROM album al ",
    kAlbumMemberJoin,
    " LEFT JOIN user_star us ON us.user_id=m.user_id AND us.entity_type='album' AND "
    "us.entity_id=al.id LEFT JOIN user_rating ur ON ur.user_id=m.user_id AND "
    "ur.entity_type='album' AND ur.entity_id=al.id WHERE m.user_id=? AND ",
    kAlbumHasAvailableTrack>;

namespace {

// The columns a list filters and orders by, for every album the account sees, without the play
// counts and sums of the projection: a page is chosen from these, and the projection computed
// for its rows only.
// `Join` is the album's join to its memberships: kAlbumMemberJoin, or kAlbumMemberCrossJoin for
// a list walked in an album index's order (see walks_an_index).
template <util::SqlPiece Join>
constexpr std::string_view kAlbumKeysJoined = util::sql<
    "SELECT al.id, al.library_id, al.title, al.album_artist_name, al.year, al.created_at, "
    "us.starred_at, ur.rating AS user_rating FROM album al ",
    Join,
    " LEFT JOIN user_star us ON us.user_id=m.user_id AND us.entity_type='album' AND "
    "us.entity_id=al.id LEFT JOIN user_rating ur ON ur.user_id=m.user_id AND "
    "ur.entity_type='album' AND ur.entity_id=al.id WHERE m.user_id=? AND ",
    kAlbumHasAvailableTrack>;
constexpr std::string_view kAlbumKeys = kAlbumKeysJoined<kAlbumMemberJoin>;

// The same columns for the starred and the highest-rated lists, found from the account's stars
// (ratings) of albums, a few, rather than by testing every album it sees: the list shows only
// albums with a star (a rating above 0), so the outer joins become plain ones, and CROSS JOIN
// keeps the planner to that order.
constexpr std::string_view kStarredKeys = util::sql<
    "SELECT al.id, al.library_id, al.title, al.album_artist_name, al.year, al.created_at, "
    "us.starred_at, ur.rating AS user_rating FROM user_star us CROSS JOIN album al ON "
    "al.id=us.entity_id ",
    kAlbumMemberCrossJoin,
    " AND m.user_id=us.user_id LEFT JOIN user_rating ur ON ur.user_id=m.user_id AND "
    "ur.entity_type='album' AND ur.entity_id=al.id WHERE us.entity_type='album' AND m.user_id=? "
    "AND ",
    kAlbumHasAvailableTrack>;
constexpr std::string_view kRatedKeys = util::sql<
    "SELECT al.id, al.library_id, al.title, al.album_artist_name, al.year, al.created_at, "
    "us.starred_at, ur.rating AS user_rating FROM user_rating ur CROSS JOIN album al ON "
    "al.id=ur.entity_id ",
    kAlbumMemberCrossJoin,
    " AND m.user_id=ur.user_id LEFT JOIN user_star us ON us.user_id=m.user_id AND "
    "us.entity_type='album' AND us.entity_id=al.id WHERE ur.entity_type='album' AND m.user_id=? "
    "AND ",
    kAlbumHasAvailableTrack>;

constexpr std::string_view kLibraryCondition =
    " AND (? IS NULL OR al.library_id IN (SELECT value FROM json_each(?)))";

// What follows the wrapped projection, per list type; ByYear has a second, descending text.
constexpr std::array<std::string_view, 10> kTails = {
    " ORDER BY title COLLATE NOCASE, id LIMIT ? OFFSET ?",
    " ORDER BY COALESCE(album_artist_name, '') COLLATE NOCASE, title COLLATE NOCASE, id LIMIT ? "
    "OFFSET ?",
    " ORDER BY created_at DESC, id LIMIT ? OFFSET ?",
    " WHERE user_rating > 0 ORDER BY user_rating DESC, title COLLATE NOCASE, id LIMIT ? OFFSET ?",
    " WHERE play_count > 0 ORDER BY play_count DESC, title COLLATE NOCASE, id LIMIT ? OFFSET ?",
    " WHERE last_played_at IS NOT NULL ORDER BY last_played_at DESC, title COLLATE NOCASE, id "
    "LIMIT ? OFFSET ?",
    " WHERE starred_at IS NOT NULL ORDER BY starred_at DESC, title COLLATE NOCASE, id LIMIT ? "
    "OFFSET ?",
    " ORDER BY RANDOM() LIMIT ? OFFSET ?",
    " WHERE year IS NOT NULL AND year BETWEEN ? AND ? ORDER BY year, title COLLATE NOCASE, id "
    "LIMIT ? OFFSET ?",
    // The albums of the genre's available tracks, read from the genre's side (its links by
    // track_genre_mix_idx): a test per album walked every album's tracks. Each link's track is
    // found in its genre row's library (a link lies in both), on an index holding its album and
    // availability (track_genre_list_idx), so no wide track row is read.
    " WHERE id IN (SELECT t2.album_id FROM genre g CROSS JOIN track_genre tg ON tg.genre_id=g.id "
    "CROSS JOIN track t2 INDEXED BY track_genre_list_idx ON t2.library_id=g.library_id AND "
    "t2.id=tg.track_id WHERE g.canonical_name=? AND t2.is_available=1) ORDER BY title COLLATE "
    "NOCASE, id LIMIT ? OFFSET ?",
};
constexpr std::string_view kByYearDescendingTail =
    " WHERE year IS NOT NULL AND year BETWEEN ? AND ? ORDER BY year DESC, title COLLATE NOCASE, "
    "id LIMIT ? OFFSET ?";

// The account's plays per album, as the projection counts them (submitted plays of the album's
// tracks, available or not): the account's rows of the album play summary.
constexpr std::string_view kAlbumPlays =
    "SELECT album_id, play_count, last_played_at FROM album_play_summary WHERE user_id=?1";

// The orders an index of the album table serves (album_name_list_idx, album_artist_list_idx,
// album_newest_list_idx, album_year_list_idx): their keys statement starts from the album table
// (CROSS JOIN fixes the join order), so the albums are walked in the list's order and the walk
// stops once the page is full; otherwise the planner starts from the account's libraries and
// sorts every album they hold for each page. A deep page walks the albums before it, at about
// the cost of that sort.
bool walks_an_index(std::string_view tail) {
    return tail.starts_with(" ORDER BY title COLLATE NOCASE, id ") ||
           tail.starts_with(" ORDER BY COALESCE(album_artist_name, '') COLLATE NOCASE, title ") ||
           tail.starts_with(" ORDER BY created_at DESC, id ") ||
           tail.starts_with(" WHERE year IS NOT NULL AND year BETWEEN ? AND ? ORDER BY year, ");
}

std::string wrapped(std::string_view tail) {
    const bool by_plays = tail.find("play_count") != std::string_view::npos ||
                          tail.find("last_played_at") != std::string_view::npos;
    // The page first, from the keys alone; then the projection of its rows in the same order
    // (the orders end with the id, so ties come out as they went in). The account parameter is
    // the first one, bound once.
    const auto order_at = tail.find(" ORDER BY ");
    const auto limit_at = tail.rfind(" LIMIT ");
    const std::string order(tail.substr(order_at, limit_at - order_at));
    std::string projection(kAlbumProjection);
    projection.replace(projection.rfind('?'), 1, "?1");
    std::string keys(tail.starts_with(" WHERE starred_at IS NOT NULL ") ? kStarredKeys
                     : tail.starts_with(" WHERE user_rating > 0 ")      ? kRatedKeys
                     : walks_an_index(tail) ? kAlbumKeysJoined<kAlbumMemberCrossJoin>
                                            : kAlbumKeys);
    keys.replace(keys.rfind('?'), 1, "?1");
    std::string with = "WITH ";
    std::string candidates = keys + std::string(kLibraryCondition);
    if (by_plays) {
        // Ordered by the play columns: every album's counts come from one pass over the
        // account's plays instead of a walk of each album's tracks.
        with += "plays AS MATERIALIZED (" + std::string(kAlbumPlays) + "), ";
        candidates = "SELECT k.*, p.play_count, p.last_played_at FROM (" + candidates +
                     ") AS k JOIN plays p ON p.album_id=k.id";
    }
    return with + "page AS MATERIALIZED (SELECT id FROM (" + candidates + ") AS a" +
           std::string(tail) + ") SELECT * FROM (" + projection +
           " AND al.id IN (SELECT id FROM page)) AS a" + order;
}

// The page statement of a list type, built once per text.
const std::string& album_page_sql(AlbumListType type, bool descending_years) {
    static const auto texts = catalog::page_statements(kTails, kByYearDescendingTail, wrapped);
    if (type == AlbumListType::ByYear && descending_years) {
        return texts.back();
    }
    return texts[static_cast<std::size_t>(AlbumListType::Value(type))];
}

const std::string& album_sql() {
    static const std::string sql = std::string(kAlbumProjection) + " AND al.id=?";
    return sql;
}

const std::string& album_tracks_sql() {
    static const std::string sql =
        std::string(kSongProjection) + " WHERE " + std::string(kVisibleToMember.view()) +
        " AND t.album_id=? ORDER BY t.disc_number NULLS LAST, t.track_number NULLS LAST, t.title "
        "COLLATE NOCASE, t.id";
    return sql;
}

// The recent list's page over the albums a walk of the account's plays found.
const std::string& recent_page_sql() {
    static const std::string sql =
        "SELECT * FROM (" + std::string(kAlbumProjection) + std::string(kLibraryCondition) +
        " AND al.id IN (SELECT value FROM json_each(?))) AS a" +
        std::string(kTails[static_cast<std::size_t>(AlbumListType::Recent)]);
    return sql;
}

// The albums that can be on the recent list's page: the account's submitted plays, newest first
// (play_event_user_time_idx, walked backwards), each album at its first (latest) play, until
// `need` of them are albums the list shows, then on through the plays made at that same time
// (ties). An album's latest play is the latest of its tracks' summaries (album_play_summary's),
// each the time of the track's latest submitted play, so every album the page can hold has its
// latest play no earlier and is among them; the page statement orders them as the list does.
// Walks every play when fewer albums were ever played.
std::vector<util::Uuid> recent_candidates(const storage::Database& db, const util::Uuid& account,
                                          const std::optional<std::string>& filter,
                                          std::int64_t need) {
    return catalog::guarded([&] {
        auto conn = db.acquire();
        auto visible =
            conn->cached(std::string(kAlbumKeys) + std::string(kLibraryCondition) + " AND al.id=?");
        auto plays = conn->cached(
            "SELECT e.played_at, pt.album_id FROM play_event e CROSS JOIN track pt ON "
            "pt.id=e.track_id WHERE e.user_id=? AND e.submission=1 AND pt.album_id IS NOT NULL "
            "ORDER BY e.played_at DESC");
        plays.bind(1, account.to_string());
        std::vector<util::Uuid> out;
        std::set<std::string> seen;
        std::int64_t shown = 0;
        std::optional<std::int64_t> last_time;
        for (storage::Row row : plays.rows()) {
            const std::int64_t played_at = row.integer(0);
            if (shown >= need && last_time && played_at != *last_time) {
                break;
            }
            last_time = played_at;
            std::string album(row.text(1));
            if (!seen.insert(album).second) {
                continue;
            }
            visible.reset();
            visible.bind(1, account.to_string()).bind(2, filter).bind(3, filter).bind(4, album);
            if (visible.step()) {
                ++shown;
                out.push_back(storage::decode_uuid(album));
            }
        }
        return out;
    });
}

// A random page is drawn by row number (catalog::draw_by_row): the album at a row number is one
// the list shows (the conditions of kAlbumKeys with the library filter), so the few drawn albums
// are tested one by one instead of every album of the account's libraries being tested for an
// available track and sorted by a random key. The drawn albums' rows then come in the drawn
// order, which is itself random. A page past the first is the tail of a draw of the albums up to
// its end: as many distinct albums as the sort would skip and show, so a page that runs past
// the last album (the draw then gives up) is still answered by the sort, short or empty.
constexpr std::int64_t kMaxDrawnAlbums = 500;
constexpr std::string_view kAlbumRows = "SELECT COALESCE(MAX(rowid), 0) FROM album";

const std::string& album_draw_sql() {
    static const std::string sql =
        "SELECT al.id FROM album al WHERE al.rowid=?4 AND " +
        std::string(kAlbumInLibraryOfFirst.view()) +
        " AND (?2 IS NULL OR al.library_id IN (SELECT value FROM json_each(?3))) AND " +
        std::string(kAlbumHasAvailableTrack.view());
    return sql;
}

const std::string& drawn_albums_sql() {
    static const std::string sql =
        std::string(kAlbumProjection) + " AND al.id IN (SELECT value FROM json_each(?2))";
    return sql;
}

// The frequent list's page of albums in the list's order.
const std::string& frequent_albums_sql() {
    static const std::string sql = "SELECT * FROM (" + drawn_albums_sql() +
                                   ") AS a ORDER BY play_count DESC, title COLLATE NOCASE, id";
    return sql;
}

// The albums of the drawn ids, in the drawn order, on the connection that drew them.
std::vector<storage::rows::AlbumItem> drawn_albums(storage::Connection& conn,
                                                   const util::Uuid& account,
                                                   std::span<const util::Uuid> ids) {
    std::vector<storage::rows::AlbumItem> found;
    {
        auto stmt = conn.cached(drawn_albums_sql());
        stmt.bind(1, account.to_string()).bind(2, catalog::id_array(ids));
        found = storage::rows::collect_album_items(stmt);
    }
    std::vector<storage::rows::AlbumItem> out;
    out.reserve(found.size());
    for (const auto& id : ids) {
        const auto at =
            std::find_if(found.begin(), found.end(),
                         [&](const storage::rows::AlbumItem& album) { return album.id == id; });
        if (at != found.end()) {
            out.push_back(std::move(*at));
        }
    }
    attach_album_relations(conn, out, account);
    return out;
}

// The frequent list's page: the account's album play sums in the list's own order (plays
// descending, title, id), each kept when the account sees the album and it has an available
// track. The sums have no index in that order (every play would move an entry of it), so the
// page is chosen among the sums as high as a cut: the `depth`-th highest count of all the
// account's sums (kFrequentCut, sorted by the counts alone and kept to `depth`). Every sum at or
// above the cut is weighed, ties with it too, so the visible ones are the head of the whole list
// in its order; when that head holds the whole page, the page is the whole list's, else the cut
// goes deeper (four times, each time), down to every sum. Only the sums at or above the cut
// have their album read. Nothing is answered when a page's id is not in the form the server
// writes, for the statement to answer (or refuse) instead.
constexpr std::string_view kFrequentCut =
    "SELECT play_count FROM album_play_summary WHERE user_id=?1 ORDER BY play_count DESC LIMIT 1 "
    "OFFSET ?2";
constexpr std::string_view kFrequentPage = util::sql<
    "SELECT aps.album_id FROM album_play_summary aps CROSS JOIN album al ON al.id=aps.album_id "
    "WHERE aps.user_id=?1 AND aps.play_count >= ?6 AND ",
    kAlbumInLibraryOfFirst,
    " AND (?2 IS NULL OR al.library_id IN (SELECT value FROM json_each(?3))) AND ",
    kAlbumHasAvailableTrack,
    " ORDER BY aps.play_count DESC, aps.title COLLATE NOCASE, aps.album_id LIMIT ?4 OFFSET ?5">;

std::optional<std::vector<util::Uuid>> frequent_album_page(storage::Connection& conn,
                                                           const std::string& account,
                                                           const std::optional<std::string>& filter,
                                                           std::int64_t offset,
                                                           std::int64_t limit) {
    offset = std::max<std::int64_t>(offset, 0);
    // The albums the page needs the head to hold; a page without a limit needs every one.
    std::int64_t depth = limit < 0 ? std::numeric_limits<std::int64_t>::max()
                                   : util::saturating_add(offset, std::max<std::int64_t>(limit, 1));
    for (;;) {
        std::int64_t cut = 0; // every sum counts at least one play
        if (depth != std::numeric_limits<std::int64_t>::max()) {
            auto stmt = conn.cached(kFrequentCut);
            stmt.bind(1, account).bind(2, depth - 1);
            cut = stmt.scalar_int().value_or(0);
        }
        std::vector<util::Uuid> out;
        auto stmt = conn.cached(kFrequentPage);
        stmt.bind(1, account).bind(2, filter).bind(3, filter);
        stmt.bind(4, limit < 0 ? std::int64_t{-1} : limit).bind(5, offset).bind(6, cut);
        for (storage::Row row : stmt.rows()) {
            const std::string_view text = row.text(0);
            const auto parsed = util::Uuid::parse(text);
            if (!parsed || parsed->to_string() != text) {
                return std::nullopt;
            }
            out.push_back(*parsed);
        }
        if (cut == 0 || static_cast<std::int64_t>(out.size()) == limit) {
            return out;
        }
        depth = depth > std::numeric_limits<std::int64_t>::max() / 4
                    ? std::numeric_limits<std::int64_t>::max()
                    : depth * 4;
    }
}

// A page deep in the name order walked every album before it, testing each for an available
// track (a few microseconds each: most of the read at an offset of thousands). Instead the whole
// name order of the albums the account sees, as their stored id texts, is remembered per account
// and library filter while the tables it read stand, and a deep page is its slice: only the
// page's albums are then read. Shallow pages keep the walk, which stops at their end.
constexpr std::int64_t kRememberedOrderFrom = 1000;

// The visible albums by name (the list's order), without the columns of the other orders.
constexpr std::string_view kNameOrder = util::sql<
    "SELECT al.id FROM album al ", kAlbumMemberCrossJoin,
    " WHERE "
    "m.user_id=?1 AND (?2 IS NULL OR al.library_id IN (SELECT value FROM json_each(?3))) AND ",
    kAlbumHasAvailableTrack, " ORDER BY al.title COLLATE NOCASE, al.id">;

// The ids in the name order; `usable` is false when one is not a text of the usual length, for
// the statement to answer instead.
using NameOrder = catalog::OrderIds;

// The ids `sql` answers (its first column), the account bound as ?1, the filter as ?2 and ?3 and
// `genre`, when given, as ?4.
NameOrder read_album_order(const storage::Database& db, std::string_view sql,
                           const util::Uuid& account, const std::optional<std::string>& filter,
                           const std::optional<std::string>& genre = std::nullopt) {
    return catalog::guarded([&] {
        auto conn = db.acquire();
        auto stmt = conn->cached(storage::without_deferred_indexes(*conn, sql));
        stmt.bind(1, account.to_string()).bind(2, filter).bind(3, filter);
        if (genre) {
            stmt.bind(4, *genre);
        }
        return catalog::read_order_ids(stmt);
    });
}

// The albums of the listed ids (stored texts) in the name order.
const std::string& named_albums_sql() {
    static const std::string sql =
        "SELECT * FROM (" + drawn_albums_sql() + ") AS a ORDER BY title COLLATE NOCASE, id";
    return sql;
}

// The page at `offset` (none before 0) of `limit` albums (every one past it when negative) of a
// remembered name order, or nothing when the order cannot be sliced.
std::optional<std::vector<storage::rows::AlbumItem>>
order_page(const storage::Database& db, const util::Uuid& account, const NameOrder& order,
           std::int64_t offset, std::int64_t limit) {
    if (!order.usable) {
        return std::nullopt;
    }
    const auto size = static_cast<std::int64_t>(order.ids.size());
    const std::int64_t first = std::clamp<std::int64_t>(offset, 0, size);
    const std::int64_t last = limit < 0 ? size : first + std::min(limit, size - first);
    if (first == last) {
        return std::vector<storage::rows::AlbumItem>();
    }
    std::string ids = "[";
    for (std::int64_t i = first; i < last; ++i) {
        const auto& id = order.ids[static_cast<std::size_t>(i)];
        ids += i == first ? "\"" : ",\"";
        ids.append(id.data(), id.size());
        ids += '"';
    }
    ids += ']';
    return query_albums(db, account, named_albums_sql(), [&](storage::Statement& stmt) {
        stmt.bind(1, account.to_string()).bind(2, ids);
    });
}

// The page of the name order at a deep offset, or nothing when the order cannot be sliced.
std::optional<std::vector<storage::rows::AlbumItem>>
deep_name_page(const storage::Database& db, const util::Uuid& account,
               const std::optional<std::string>& filter, std::int64_t offset, std::int64_t limit) {
    const auto order = catalog::remembered<NameOrder>(
        db, storage::VerifiedKind::AlbumNameOrder, account, catalog::filter_scope(filter),
        [&] { return read_album_order(db, kNameOrder, account, filter); });
    return order_page(db, account, *order, offset, limit);
}

// The visible albums of a genre (canonical name ?4) by name: the albums of the genre's
// available tracks, found from the genre's side (its links by track_genre_mix_idx, each link's
// track in its genre row's library, which is the track's, on the index holding its album and
// availability, track_genre_list_idx), each album once, then their rows; an album found so holds
// an available track. The same albums, in the same order, as the byGenre tail.
constexpr std::string_view kGenreOrder = util::sql<
    "SELECT al.id FROM (SELECT DISTINCT t2.album_id AS id FROM genre g CROSS JOIN track_genre tg "
    "ON tg.genre_id=g.id CROSS JOIN track t2 INDEXED BY track_genre_list_idx ON "
    "t2.library_id=g.library_id AND t2.id=tg.track_id WHERE g.canonical_name=?4 AND "
    "t2.is_available=1) AS ga CROSS JOIN album al ON al.id=ga.id ",
    kAlbumMemberCrossJoin,
    " WHERE m.user_id=?1 AND (?2 IS NULL OR al.library_id IN (SELECT value FROM json_each(?3))) "
    "ORDER BY al.title COLLATE NOCASE, al.id">;

// A page of a genre's albums. Finding them walks each of the genre's track links (thousands in a
// large library, a few milliseconds each thousand) and sorts their albums, for every page and
// every one of many callers at once: the genre's whole order is remembered per account, filter
// and genre while the tables it read stand (no star, rating or play moves it), and a page is its
// slice, of which only the page's albums are read. It is kept beside the whole name order (its
// scope starts with "genre", that one's never does).
std::optional<std::vector<storage::rows::AlbumItem>>
genre_page(const storage::Database& db, const util::Uuid& account,
           const std::optional<std::string>& filter, const std::string& genre, std::int64_t offset,
           std::int64_t limit) {
    const auto order = catalog::remembered<NameOrder>(
        db, storage::VerifiedKind::AlbumNameOrder, account,
        "genre " + genre + "\n" + catalog::filter_scope(filter),
        [&] { return read_album_order(db, kGenreOrder, account, filter, genre); });
    return order_page(db, account, *order, offset, limit);
}

} // namespace

std::vector<storage::rows::AlbumItem>
query_albums(const storage::Database& db, const util::Uuid& account, const std::string& sql,
             const std::function<void(storage::Statement&)>& bind) {
    return catalog::rows_then_relations<storage::rows::AlbumItem>(
        db, account, sql, bind, storage::rows::collect_album_items, attach_album_relations);
}

std::vector<storage::rows::AlbumItem>
list_albums(const storage::Database& db, const util::Uuid& account, const AlbumListQuery& query) {
    const auto genre = catalog::list_genre(query.list_type == AlbumListType::ByGenre, query.genre);
    const auto years = catalog::year_range(query.from_year, query.to_year);
    const auto filter = catalog::library_filter(query.library_ids);
    if (query.list_type == AlbumListType::Recent) {
        // A negative limit is no limit: every played album is a candidate.
        const std::int64_t offset = std::max<std::int64_t>(query.offset, 0);
        std::int64_t need = std::numeric_limits<std::int64_t>::max();
        if (query.limit >= 0 && offset <= need - query.limit) {
            need = offset + query.limit;
        }
        const std::string candidates =
            catalog::id_array(recent_candidates(db, account, filter, need));
        return query_albums(db, account, recent_page_sql(), [&](storage::Statement& stmt) {
            stmt.bind(1, account.to_string()).bind(2, filter).bind(3, filter);
            stmt.bind(4, candidates).bind(5, query.limit).bind(6, query.offset);
        });
    }
    if (query.list_type == AlbumListType::Random && query.offset >= 0 && query.limit >= 1 &&
        query.limit <= kMaxDrawnAlbums && query.offset <= kMaxDrawnAlbums - query.limit) {
        auto drawn =
            catalog::guarded([&]() -> std::optional<std::vector<storage::rows::AlbumItem>> {
                auto conn = db.acquire();
                const storage::ReadTransaction read(*conn);
                const auto ids = catalog::draw_by_row(
                    *conn, kAlbumRows, album_draw_sql(),
                    [&](storage::Statement& stmt) {
                        stmt.bind(1, account.to_string()).bind(2, filter).bind(3, filter);
                    },
                    4, query.offset + query.limit);
                if (!ids) {
                    return std::nullopt;
                }
                return drawn_albums(*conn, account,
                                    std::span<const util::Uuid>(*ids).subspan(
                                        static_cast<std::size_t>(query.offset)));
            });
        if (drawn) {
            return std::move(*drawn);
        }
    }
    if (query.list_type == AlbumListType::Frequent) {
        auto paged =
            catalog::guarded([&]() -> std::optional<std::vector<storage::rows::AlbumItem>> {
                auto conn = db.acquire();
                const storage::ReadTransaction read(*conn);
                const auto ids = frequent_album_page(*conn, account.to_string(), filter,
                                                     query.offset, query.limit);
                if (!ids) {
                    return std::nullopt;
                }
                std::vector<storage::rows::AlbumItem> out;
                if (!ids->empty()) {
                    auto stmt = conn->cached(frequent_albums_sql());
                    stmt.bind(1, account.to_string()).bind(2, catalog::id_array(*ids));
                    out = storage::rows::collect_album_items(stmt);
                    attach_album_relations(*conn, out, account);
                }
                return out;
            });
        if (paged) {
            return std::move(*paged);
        }
    }
    if (query.list_type == AlbumListType::AlphabeticalByName &&
        query.offset >= kRememberedOrderFrom) {
        if (auto page = deep_name_page(db, account, filter, query.offset, query.limit)) {
            return std::move(*page);
        }
    }
    if (genre) {
        if (auto page = genre_page(db, account, filter, *genre, query.offset, query.limit)) {
            return std::move(*page);
        }
    }
    const std::string& sql = album_page_sql(query.list_type, years.descending);
    return query_albums(db, account, sql, [&](storage::Statement& stmt) {
        stmt.bind(1, account.to_string()).bind(2, filter).bind(3, filter);
        catalog::bind_page(stmt, genre,
                           query.list_type == AlbumListType::ByYear ? std::optional(years)
                                                                    : std::nullopt,
                           query.limit, query.offset);
    });
}

AlbumWithTracks album_with_tracks(const storage::Database& db, const util::Uuid& account,
                                  const util::Uuid& album_id) {
    const std::string account_text = account.to_string();
    const std::string album_text = album_id.to_string();
    auto bind = [&](storage::Statement& stmt) { stmt.bind(1, account_text).bind(2, album_text); };
    auto found = query_albums(db, account, album_sql(), bind);
    if (found.empty()) {
        throw util::ServiceError::not_found();
    }
    AlbumWithTracks out;
    out.album = std::move(found.front());
    out.songs = query_songs(db, account, album_tracks_sql(), bind);
    return out;
}

} // namespace tarnwick::catalog
