#include "catalog/browse.hpp"

#include <array>

#include "catalog/albums.hpp"
#include "catalog/artists.hpp"
#include "catalog/read_support.hpp"
#include "catalog/songs.hpp"

namespace tarnwick {

namespace {

constexpr std::array<std::string_view, 11> kOrderingTexts = {
    "alphabeticalByName",
    "alphabeticalByArtist",
    "alphabeticalByAlbum",
    "newest",
    "highest",
    "frequent",
    "recent",
    "starred",
    "random",
    "byYear",
    "byGenre",
};

// What follows the wrapped song row, per ordering; ByYear has a second, descending text. The
// unqualified names are the song row's columns, so titles and years are the corrected ones.
constexpr std::array<std::string_view, 11> kSongTails = {
    " ORDER BY title COLLATE NOCASE, id",
    " ORDER BY artist_display COLLATE NOCASE NULLS LAST, title COLLATE NOCASE, id",
    " ORDER BY album_title COLLATE NOCASE NULLS LAST, disc_number NULLS LAST, track_number NULLS "
    "LAST, title COLLATE NOCASE, id",
    " ORDER BY created_at DESC, id",
    " WHERE user_rating > 0 ORDER BY user_rating DESC, title COLLATE NOCASE, id",
    " WHERE play_count > 0 ORDER BY play_count DESC, title COLLATE NOCASE, id",
    " WHERE last_played_at IS NOT NULL ORDER BY last_played_at DESC, title COLLATE NOCASE, id",
    " WHERE starred_at IS NOT NULL ORDER BY starred_at DESC, title COLLATE NOCASE, id",
    " ORDER BY RANDOM()",
    " WHERE year IS NOT NULL AND year BETWEEN ? AND ? ORDER BY year, title COLLATE NOCASE, id",
    " WHERE EXISTS (SELECT 1 FROM track_genre tg JOIN genre g ON g.id=tg.genre_id WHERE "
    "tg.track_id=s.id AND g.canonical_name=?) ORDER BY title COLLATE NOCASE, id",
};
constexpr std::string_view kByYearDescendingTail =
    " WHERE year IS NOT NULL AND year BETWEEN ? AND ? ORDER BY year DESC, title COLLATE NOCASE, "
    "id";

// The song row's columns that the filters and orders other than the play ones read, computed
// as the song row computes them (corrected title, year and numbers; the caller's star and
// rating), for every song the caller sees: a page is chosen from these and the song row computed
// for its rows only. The account is the first parameter, the library filter the next two.
constexpr std::string_view kSongKeys =
    "SELECT t.id, COALESCE(ovr.title, t.title) AS title, t.artist_display, t.album_title, "
    "COALESCE(ovr.disc_number, t.disc_number) AS disc_number, COALESCE(ovr.track_number, "
    "t.track_number) AS track_number, t.created_at, us.starred_at, ur.rating AS user_rating, "
    "COALESCE(ovr.year, t.year) AS year FROM track t JOIN library_member m ON "
    "m.library_id=t.library_id LEFT JOIN track_override ovr ON ovr.track_id=t.id LEFT JOIN "
    "user_star us ON us.user_id=m.user_id AND us.entity_type='track' AND us.entity_id=t.id LEFT "
    "JOIN user_rating ur ON ur.user_id=m.user_id AND ur.entity_type='track' AND "
    "ur.entity_id=t.id WHERE m.user_id=?1 AND t.is_available=1 AND (?2 IS NULL OR t.library_id "
    "IN (SELECT value FROM json_each(?3)))";

std::string wrapped_song_row(std::string_view tail) {
    const bool by_plays = tail.find("play_count") != std::string_view::npos ||
                          tail.find("last_played_at") != std::string_view::npos;
    if (by_plays) {
        return "SELECT * FROM (" + std::string(songs::kSongProjection) +
               " WHERE m.user_id=? AND t.is_available=1 AND (? IS NULL OR t.library_id IN (SELECT "
               "value FROM json_each(?)))) AS s" +
               std::string(tail) + " LIMIT ? OFFSET ?";
    }
    // The page first, from the keys alone; then the song row of its songs in the same order
    // (every order but random ends with the id, so ties come out as they went in). The unary
    // plus keeps the planner from walking every available track of the libraries to find the
    // page's: the page's ids lead.
    const std::string order(tail.substr(tail.find(" ORDER BY ")));
    return "WITH page AS MATERIALIZED (SELECT id FROM (" + std::string(kSongKeys) + ") AS s" +
           std::string(tail) + " LIMIT ? OFFSET ?) SELECT * FROM (" +
           std::string(songs::kSongProjection) +
           " WHERE m.user_id=?1 AND +t.is_available=1 AND t.id IN (SELECT id FROM page)) AS s" +
           order;
}

// The twelve page statements, built once.
const std::string& song_page_sql(ListOrdering ordering, bool descending_years) {
    static const auto texts =
        catalog::page_statements(kSongTails, kByYearDescendingTail, wrapped_song_row);
    if (ordering == ListOrdering::ByYear && descending_years) {
        return texts.back();
    }
    return texts[static_cast<std::size_t>(ListOrdering::Value(ordering))];
}

// The page is chosen from the artists' names and ids alone, then the projection (its image,
// roles and album count subqueries) is computed for the page's rows only, in the same order.
// Binds: 1 account (projection), 2 account, 3 and 4 the library filter, 5 limit, 6 offset.
const std::string& artist_index_sql() {
    static const std::string sql =
        std::string(artists::kArtistProjection) +
        " AND ar.id IN (SELECT pa.id FROM artist pa JOIN library_member pm ON "
        "pm.library_id=pa.library_id WHERE pm.user_id=? AND (? IS NULL OR pa.library_id=?) ORDER "
        "BY pa.name COLLATE NOCASE, pa.id LIMIT ? OFFSET ?) ORDER BY ar.name COLLATE NOCASE, ar.id";
    return sql;
}

const std::string& appears_on_sql() {
    static const std::string sql =
        std::string(albums::kAlbumProjection) +
        " AND al.id IN (SELECT tc.album_id FROM track tc JOIN track_participant tp ON "
        "tp.track_id=tc.id WHERE tc.is_available=1 AND tc.album_id IS NOT NULL AND "
        "tp.role='artist' AND tp.artist_id=?) AND NOT EXISTS (SELECT 1 FROM album_participant ap "
        "WHERE ap.album_id=al.id AND ap.artist_id=? AND ap.role='albumartist') ORDER BY al.year "
        "NULLS LAST, al.title COLLATE NOCASE, al.id";
    return sql;
}

} // namespace

ListOrdering ListOrdering::from_str(std::string_view text) {
    for (std::size_t i = 0; i < kOrderingTexts.size(); ++i) {
        if (kOrderingTexts[i] == text) {
            return ListOrdering(static_cast<Value>(i));
        }
    }
    throw ServiceError::invalid();
}

std::string_view ListOrdering::text() const noexcept {
    return kOrderingTexts[value_];
}

namespace songs {

std::vector<SongItem> list_songs(const database::Database& db, const util::Uuid& account,
                                 const SongListQuery& query) {
    const auto genre = catalog::list_genre(query.ordering == ListOrdering::ByGenre, query.genre);
    const auto years = catalog::year_range(query.from_year, query.to_year);
    const auto filter = catalog::library_filter(query.library_ids);
    const std::string& sql = song_page_sql(query.ordering, years.descending);
    return query_songs(db, account, sql, [&](database::Statement& stmt) {
        stmt.bind(1, account.to_string()).bind(2, filter).bind(3, filter);
        catalog::bind_page(stmt, genre,
                           query.ordering == ListOrdering::ByYear ? std::optional(years)
                                                                  : std::nullopt,
                           query.limit, query.offset);
    });
}

} // namespace songs

namespace artists {

std::vector<ArtistSummary> list_artists(const database::Database& db, const util::Uuid& account,
                                        const std::optional<util::Uuid>& library_id,
                                        std::int64_t offset, std::int64_t limit) {
    std::optional<std::string> library;
    if (library_id) {
        library = library_id->to_string();
    }
    auto rows = catalog::guarded([&] {
        auto conn = db.acquire();
        auto stmt = conn->cached(artist_index_sql());
        stmt.bind(1, account.to_string()).bind(2, account.to_string());
        stmt.bind(3, library).bind(4, library).bind(5, limit).bind(6, offset);
        return rows::collect_credited_artists(stmt);
    });
    std::vector<ArtistSummary> out;
    out.reserve(rows.size());
    for (auto& [artist, album_count] : rows) {
        out.push_back(ArtistSummary{std::move(artist), album_count});
    }
    return out;
}

std::vector<AlbumItem> appears_on(const database::Database& db, const util::Uuid& account,
                                  const util::Uuid& artist_id) {
    const std::string artist_text = artist_id.to_string();
    return albums::query_albums(db, account, appears_on_sql(), [&](database::Statement& stmt) {
        stmt.bind(1, account.to_string()).bind(2, artist_text).bind(3, artist_text);
    });
}

} // namespace artists

} // namespace tarnwick
