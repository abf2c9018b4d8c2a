#include "services/search.hpp"

#include "catalog/albums.hpp"
#include "catalog/artists.hpp"
#include "catalog/read_support.hpp"
#include "catalog/songs.hpp"
#include "storage/search_text.hpp"
#include "util/service_error.hpp"

namespace tarnwick::search {

namespace {

constexpr std::int64_t kDefaultLimit = 100;
constexpr std::int64_t kMaxLimit = 500;

// Songs are ordered by the title stored from the file, not the corrected one they show.
const std::string& songs_sql() {
    static const std::string sql =
        std::string(songs::kSongProjection) +
        " WHERE m.user_id=? AND t.is_available=1 AND (? IS NULL OR t.library_id IN (SELECT value "
        "FROM json_each(?))) AND t.id IN (SELECT track_id FROM track_fts WHERE track_fts MATCH ?) "
        "ORDER BY t.title COLLATE NOCASE, t.id LIMIT ? OFFSET ?";
    return sql;
}

// An album is found through the text of its available tracks.
const std::string& albums_sql() {
    static const std::string sql =
        std::string(albums::kAlbumProjection) +
        " AND (? IS NULL OR al.library_id IN (SELECT value FROM json_each(?))) AND al.id IN "
        "(SELECT ts.album_id FROM track ts WHERE ts.is_available=1 AND ts.album_id IS NOT NULL "
        "AND ts.id IN (SELECT track_id FROM track_fts WHERE track_fts MATCH ?)) ORDER BY al.title "
        "COLLATE NOCASE, al.id LIMIT ? OFFSET ?";
    return sql;
}

// An artist is found by name whether or not any of its tracks is available.
const std::string& artists_sql() {
    static const std::string sql =
        std::string(artists::kArtistProjection) +
        " AND (? IS NULL OR ar.library_id IN (SELECT value FROM json_each(?))) AND ar.id IN "
        "(SELECT artist_id FROM artist_fts WHERE artist_fts MATCH ?) ORDER BY ar.name COLLATE "
        "NOCASE, ar.id LIMIT ? OFFSET ?";
    return sql;
}

std::int64_t list_offset(const std::optional<std::int64_t>& own,
                         const std::optional<std::int64_t>& shared) {
    const std::int64_t value = own.value_or(shared.value_or(0));
    if (value < 0) {
        throw ServiceError::invalid();
    }
    return value;
}

} // namespace

SearchResult catalog_search(const database::Database& db, const util::Uuid& account,
                            std::string_view text, std::span<const util::Uuid> library_ids,
                            const SearchPaging& paging) {
    const std::int64_t limit = paging.limit.value_or(kDefaultLimit);
    const std::int64_t artist_offset = list_offset(paging.artist_offset, paging.offset);
    if (limit < 1 || limit > kMaxLimit) {
        throw ServiceError::invalid();
    }
    const std::int64_t album_offset = list_offset(paging.album_offset, paging.offset);
    const std::int64_t song_offset = list_offset(paging.song_offset, paging.offset);

    SearchResult result;
    const auto expression = match_expression(text);
    if (!expression) {
        return result;
    }
    const auto filter = catalog::library_filter(library_ids);
    const std::string account_text = account.to_string();
    auto binder = [&](std::int64_t offset) {
        return [&, offset](database::Statement& stmt) {
            stmt.bind(1, account_text).bind(2, filter).bind(3, filter).bind(4, *expression);
            stmt.bind(5, limit).bind(6, offset);
        };
    };
    result.songs = songs::query_songs(db, account, songs_sql(), binder(song_offset));
    result.albums = albums::query_albums(db, account, albums_sql(), binder(album_offset));
    result.artists = catalog::guarded([&] {
        auto conn = db.acquire();
        auto stmt = conn->cached(artists_sql());
        binder(artist_offset)(stmt);
        return rows::collect_artist_items(stmt);
    });
    return result;
}

} // namespace tarnwick::search
