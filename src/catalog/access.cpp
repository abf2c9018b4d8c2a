#include "catalog/access.hpp"

#include "catalog/read_support.hpp"
#include "storage/decode.hpp"
#include "storage/readers.hpp"
#include "util/service_error.hpp"

namespace tarnwick::catalog {

namespace {

constexpr std::string_view kVisibleLibrariesSql =
    "SELECT l.id, l.name FROM library l JOIN library_member m ON m.library_id=l.id WHERE "
    "m.user_id=? AND (? IS NULL OR l.id IN (SELECT value FROM json_each(?))) ORDER BY l.name "
    "COLLATE NOCASE";

constexpr std::string_view kResolveArtworkSql =
    "SELECT a.hash, a.format FROM artwork a WHERE a.hash=? AND EXISTS ( SELECT 1 FROM track t "
    "JOIN library_member m ON m.library_id=t.library_id WHERE t.artwork_hash=a.hash AND "
    "m.user_id=? UNION ALL SELECT 1 FROM album al JOIN library_member m ON m.library_id=al.library_id "
    "WHERE al.artwork_hash=a.hash AND m.user_id=? UNION ALL SELECT 1 FROM artist ar JOIN "
    "library_member m ON m.library_id=ar.library_id WHERE ar.artwork_hash=a.hash AND m.user_id=? "
    "UNION ALL SELECT 1 FROM artist ar JOIN library_member m ON m.library_id=ar.library_id WHERE "
    "ar.fanart_hash=a.hash AND m.user_id=? UNION ALL SELECT 1 FROM artist_image_choice c JOIN artist "
    "ar ON ar.id=c.artist_id JOIN library_member m ON m.library_id=ar.library_id WHERE "
    "c.artwork_hash=a.hash AND m.user_id=? UNION ALL SELECT 1 FROM artist_image_candidate c JOIN "
    "artist_image_search s ON s.id=c.search_id JOIN artist ar ON ar.id=s.artist_id JOIN "
    "library_member m ON m.library_id=ar.library_id WHERE c.artwork_hash=a.hash AND m.user_id=? "
    "AND m.role IN ('owner', 'manager') UNION ALL SELECT 1 FROM podcast_channel pc WHERE "
    "pc.artwork_hash=a.hash UNION ALL SELECT 1 FROM radio_station rs WHERE rs.artwork_hash=a.hash AND "
    "rs.user_id=? ) UNION ALL SELECT a.hash, a.format FROM track t JOIN library_member m ON "
    "m.library_id=t.library_id JOIN artwork a ON a.hash=t.artwork_hash WHERE t.id=? AND "
    "m.user_id=? UNION ALL SELECT a.hash, a.format FROM album al JOIN library_member m ON "
    "m.library_id=al.library_id JOIN artwork a ON a.hash=al.artwork_hash WHERE al.id=? AND "
    "m.user_id=? UNION ALL SELECT a.hash, a.format FROM artist ar JOIN library_member m ON "
    "m.library_id=ar.library_id JOIN artwork a ON a.hash=COALESCE((SELECT c.artwork_hash FROM "
    "artist_image_choice c WHERE c.artist_id=ar.id AND c.kind='portrait'), ar.artwork_hash) WHERE "
    "ar.id=? AND m.user_id=? LIMIT 1";

} // namespace

std::vector<IdName> visible_libraries(const database::Database& db, const util::Uuid& account,
                                      std::span<const util::Uuid> library_ids) {
    const auto filter = library_filter(library_ids);
    return guarded([&] {
        auto conn = db.acquire();
        auto stmt = conn->cached(kVisibleLibrariesSql);
        stmt.bind(1, account.to_string()).bind(2, filter).bind(3, filter);
        return database::collect_rows<IdName>(
            stmt, [](const database::Row& row) { return IdName::from_row(row); });
    });
}

std::optional<ResolvedArtwork> resolve_artwork(const database::Database& db,
                                               const util::Uuid& account, std::string_view key) {
    const std::string user = account.to_string();
    return guarded([&]() -> std::optional<ResolvedArtwork> {
        // One statement on every cover a client shows: a read-only connection, so a page of
        // covers never queues behind the writers.
        auto conn = database::read_connection(db);
        auto stmt = conn->cached(kResolveArtworkSql);
        int i = 1;
        stmt.bind(i++, key);
        for (int n = 0; n < 7; ++n) { // track, album, artist, fanart, choice, candidate, radio
            stmt.bind(i++, user);
        }
        for (int n = 0; n < 3; ++n) { // by track id, album id, artist id
            stmt.bind(i, key).bind(i + 1, user);
            i += 2;
        }
        if (!stmt.step()) {
            return std::nullopt;
        }
        const database::Row row = stmt.row();
        return ResolvedArtwork{database::col_text(row, "hash"), database::col_text(row, "format")};
    });
}

} // namespace tarnwick::catalog

namespace tarnwick::access {

namespace {

constexpr std::string_view kSeeArtistSql =
    "SELECT 1 FROM artist e JOIN library_member m ON m.library_id=e.library_id WHERE e.id=? AND "
    "m.user_id=?";
constexpr std::string_view kSeeAlbumSql =
    "SELECT 1 FROM album e JOIN library_member m ON m.library_id=e.library_id WHERE e.id=? AND "
    "m.user_id=? AND EXISTS (SELECT 1 FROM track t WHERE t.album_id=e.id AND t.is_available=1)";
constexpr std::string_view kSeeTrackSql =
    "SELECT 1 FROM track e JOIN library_member m ON m.library_id=e.library_id WHERE e.id=? AND "
    "m.user_id=? AND e.is_available=1";

} // namespace

void can_see_entity(database::Connection& conn, std::string_view kind, const util::Uuid& entity_id,
                    const util::Uuid& account_id) {
    std::string_view sql;
    if (kind == "artist") {
        sql = kSeeArtistSql;
    } else if (kind == "album") {
        sql = kSeeAlbumSql;
    } else if (kind == "track") {
        sql = kSeeTrackSql;
    } else {
        throw ServiceError::invalid();
    }
    const bool visible = catalog::guarded([&] {
        auto stmt = conn.cached(sql);
        stmt.bind(1, entity_id.to_string()).bind(2, account_id.to_string());
        return stmt.step();
    });
    if (!visible) {
        throw ServiceError::not_found();
    }
}

} // namespace tarnwick::access
