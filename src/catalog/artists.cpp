#include "catalog/artists.hpp"

#include "catalog/albums.hpp"
#include "catalog/read_support.hpp"
#include "catalog/remembered.hpp"
#include "catalog/songs.hpp"
#include "catalog/visibility.hpp"
#include "storage/decode.hpp"

namespace tarnwick::catalog {

constexpr std::string_view kArtistProjection =
    "SELECT ar.id, ar.library_id, ar.name, COALESCE((SELECT c.artwork_hash FROM "
    "artist_image_choice c WHERE c.artist_id=ar.id AND c.kind='portrait'), ar.artwork_hash) AS "
    "artwork_hash, ar.musicbrainz_id, ar.sort_name, us.starred_at, ur.rating AS user_rating, "
    "(SELECT group_concat(role) FROM (SELECT ars.role FROM artist_role_stats ars WHERE "
    "ars.artist_id=ar.id ORDER BY ars.role)) AS roles, COALESCE((SELECT ars.album_count FROM "
    "artist_role_stats ars WHERE ars.artist_id=ar.id AND ars.role='albumartist'), 0) AS "
    "album_count FROM artist ar JOIN library_member m ON m.library_id=ar.library_id LEFT JOIN "
    "user_star us ON us.user_id=m.user_id AND us.entity_type='artist' AND us.entity_id=ar.id LEFT "
    "JOIN user_rating ur ON ur.user_id=m.user_id AND ur.entity_type='artist' AND "
    "ur.entity_id=ar.id WHERE m.user_id=?";

namespace {

const std::string& artist_sql() {
    static const std::string sql = std::string(kArtistProjection) + " AND ar.id=?";
    return sql;
}

// The albums come from the artist's album-artist credits (album_participant_artist_idx), not
// from a test of every album of the account's libraries.
const std::string& artist_albums_sql() {
    static const std::string sql =
        std::string(kAlbumProjection) +
        " AND al.id IN (SELECT ap.album_id FROM album_participant ap WHERE ap.artist_id=? AND "
        "ap.role='albumartist') ORDER BY al.year NULLS LAST, al.title COLLATE NOCASE, al.id";
    return sql;
}

const std::string& top_songs_sql() {
    static const std::string sql =
        "SELECT * FROM (" + std::string(kSongProjection) +
        // The candidates come from the artists' credits (track_participant_artist_idx,
        // album_participant_artist_idx) and drive the read: `+t.is_available` keeps the planner
        // from walking every track of the account's libraries instead. The EXISTS tests that
        // follow decide, as before.
        " WHERE " + std::string(kVisibleToMemberSteered.view()) +
        " AND (? IS NULL OR t.library_id IN (SELECT value FROM json_each(?))) AND t.id IN (SELECT "
        "tp.track_id FROM track_participant tp WHERE "
        "tp.role='artist' AND tp.artist_id IN (SELECT value FROM json_each(?4)) UNION SELECT "
        "t3.id FROM album_participant ap JOIN track t3 ON t3.album_id=ap.album_id WHERE "
        "ap.role='albumartist' AND ap.artist_id IN (SELECT value FROM json_each(?4))) AND (EXISTS "
        "(SELECT 1 FROM track_participant tp WHERE "
        "tp.track_id=t.id AND tp.role='artist' AND tp.artist_id IN (SELECT value FROM "
        "json_each(?4))) OR EXISTS (SELECT 1 FROM album_participant ap WHERE "
        "ap.album_id=t.album_id AND ap.role='albumartist' AND ap.artist_id IN (SELECT value FROM "
        "json_each(?4))))) AS s WHERE play_count > 0 ORDER BY play_count DESC, title COLLATE "
        "NOCASE, id LIMIT ?5";
    return sql;
}

constexpr std::string_view kImageChoicesSql =
    "SELECT kind, artwork_hash, source, set_at FROM artist_image_choice WHERE artist_id=?";

constexpr std::string_view kFanartSql = "SELECT fanart_hash FROM artist WHERE id=?";

// The page of an artist credited as album artist on at least this many albums is remembered
// until a commit writes a table it read: the albums' counts, artists, genres and disc titles take
// about three milliseconds per hundred albums (a compilations artist's 400 took 13 ms), read
// again by every visit. A page of fewer albums reads in a few milliseconds; remembering those
// too would crowd the large ones out of the few pages kept.
constexpr std::int64_t kKeptPageAlbums = 50;

storage::rows::ArtistDetail read_detail(const storage::Database& db, const util::Uuid& account,
                                        const util::Uuid& artist_id,
                                        storage::rows::ArtistSummary summary) {
    storage::rows::ArtistDetail detail;
    detail.artist = std::move(summary.artist);
    detail.album_count = summary.album_count;
    const std::string artist_text = artist_id.to_string();
    detail.albums = query_albums(db, account, artist_albums_sql(), [&](storage::Statement& stmt) {
        stmt.bind(1, account.to_string()).bind(2, artist_text);
    });
    catalog::guarded([&] {
        auto conn = db.acquire();
        auto stmt = conn->cached(kImageChoicesSql);
        stmt.bind(1, artist_text);
        for (storage::Row row : stmt.rows()) {
            storage::rows::ImageChoice choice;
            choice.source = storage::col_text(row, "source");
            choice.set_at = storage::col_int(row, "set_at");
            const std::string kind = storage::col_text(row, "kind");
            if (kind == "banner") {
                detail.banner_hash = storage::col_text(row, "artwork_hash");
                detail.image_choice.banner = std::move(choice);
            } else if (kind == "portrait") {
                // The chosen portrait already stands in the artist's artwork_hash.
                detail.image_choice.portrait = std::move(choice);
            }
        }
    });
    if (!detail.image_choice.banner) {
        detail.banner_hash = catalog::guarded([&] {
            auto conn = db.acquire();
            auto stmt = conn->cached(kFanartSql);
            stmt.bind(1, artist_text);
            return stmt.scalar_text();
        });
    }
    return detail;
}

} // namespace

storage::rows::ArtistSummary artist_by_id(const storage::Database& db, const util::Uuid& account,
                                          const util::Uuid& artist_id) {
    auto found = catalog::guarded([&] {
        auto conn = db.acquire();
        auto stmt = conn->cached(artist_sql());
        stmt.bind(1, account.to_string()).bind(2, artist_id.to_string());
        return storage::rows::collect_credited_artists(stmt);
    });
    if (found.empty()) {
        throw util::ServiceError::not_found();
    }
    return storage::rows::ArtistSummary{std::move(found.front().first), found.front().second};
}

storage::rows::ArtistDetail artist_detail(const storage::Database& db, const util::Uuid& account,
                                          const util::Uuid& artist_id, ArtistReading reading) {
    storage::rows::ArtistSummary summary = artist_by_id(db, account, artist_id);
    if (reading == ArtistReading::Afresh || summary.album_count < kKeptPageAlbums) {
        return read_detail(db, account, artist_id, std::move(summary));
    }
    // Read whole inside, the artist too, so that the answer is kept under every table it read.
    return *catalog::remembered<storage::rows::ArtistDetail>(
        db, storage::VerifiedKind::ArtistPage, account, artist_id.to_string(),
        [&] { return read_detail(db, account, artist_id, artist_by_id(db, account, artist_id)); });
}

std::vector<storage::rows::SongItem> top_songs(const storage::Database& db,
                                               const util::Uuid& account,
                                               std::span<const util::Uuid> artist_ids,
                                               std::int64_t limit) {
    const std::string ids = catalog::id_array(artist_ids);
    return query_songs(db, account, top_songs_sql(), [&](storage::Statement& stmt) {
        // Top songs are drawn from every library of the account: the filter stays NULL.
        stmt.bind(1, account.to_string()).bind_null(2).bind_null(3);
        stmt.bind(4, ids).bind(5, limit);
    });
}

} // namespace tarnwick::catalog
