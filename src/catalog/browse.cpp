#include "catalog/browse.hpp"

#include <array>

#include "catalog/albums.hpp"
#include "catalog/artists.hpp"
#include "catalog/read_support.hpp"
#include "catalog/songs.hpp"

namespace tarnwick::catalog {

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

// The page is chosen from the artists' names and ids alone, then the projection (its image,
// roles and album count subqueries) is computed for the page's rows only, in the same order.
// Binds: 1 account (projection), 2 account, 3 and 4 the library filter, 5 limit, 6 offset.
const std::string& artist_index_sql() {
    static const std::string sql =
        std::string(kArtistProjection) +
        " AND ar.id IN (SELECT pa.id FROM artist pa JOIN library_member pm ON "
        "pm.library_id=pa.library_id WHERE pm.user_id=? AND (? IS NULL OR pa.library_id=?) ORDER "
        "BY pa.name COLLATE NOCASE, pa.id LIMIT ? OFFSET ?) ORDER BY ar.name COLLATE NOCASE, ar.id";
    return sql;
}

const std::string& appears_on_sql() {
    static const std::string sql =
        std::string(kAlbumProjection) +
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
    throw util::ServiceError::invalid();
}

std::string_view ListOrdering::text() const noexcept {
    return kOrderingTexts[value_];
}

std::vector<storage::rows::ArtistSummary> list_artists(const storage::Database& db,
                                                       const util::Uuid& account,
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
        return storage::rows::collect_credited_artists(stmt);
    });
    std::vector<storage::rows::ArtistSummary> out;
    out.reserve(rows.size());
    for (auto& [artist, album_count] : rows) {
        out.push_back(storage::rows::ArtistSummary{std::move(artist), album_count});
    }
    return out;
}

std::vector<storage::rows::AlbumItem>
appears_on(const storage::Database& db, const util::Uuid& account, const util::Uuid& artist_id) {
    const std::string artist_text = artist_id.to_string();
    return query_albums(db, account, appears_on_sql(), [&](storage::Statement& stmt) {
        stmt.bind(1, account.to_string()).bind(2, artist_text).bind(3, artist_text);
    });
}

} // namespace tarnwick::catalog
