#include "catalog/subsonic_reads.hpp"

#include "catalog/albums.hpp"
#include "catalog/artists.hpp"
#include "catalog/read_support.hpp"
#include "catalog/relations.hpp"
#include "catalog/songs.hpp"
#include "storage/decode.hpp"
#include "util/service_error.hpp"

namespace tarnwick::subsonic_reads {

namespace {

const std::string& album_artists_sql() {
    static const std::string sql =
        std::string(artists::kArtistProjection) +
        " AND EXISTS (SELECT 1 FROM artist_role_stats ars WHERE ars.artist_id=ar.id AND "
        "ars.role='albumartist') AND (? IS NULL OR ar.library_id IN (SELECT value FROM "
        "json_each(?))) ORDER BY ar.name COLLATE NOCASE";
    return sql;
}

const std::string& visible_albums_sql() {
    static const std::string sql =
        std::string(albums::kAlbumProjection) +
        " AND (? IS NULL OR al.library_id IN (SELECT value FROM json_each(?))) ORDER BY al.title "
        "COLLATE NOCASE";
    return sql;
}

const std::string& albumless_sql() {
    static const std::string sql =
        std::string(songs::kSongProjection) +
        " WHERE m.user_id=? AND t.is_available=1 AND t.album_id IS NULL AND (? IS NULL OR "
        "t.library_id IN (SELECT value FROM json_each(?))) ORDER BY t.title COLLATE NOCASE, t.id "
        "LIMIT ?";
    return sql;
}

// The starred lists are read from the caller's stars (the `us.entity_id IN` terms, which the
// star row's own presence already implies), not from every row of the catalogue tested for a
// star; in the song list a unary plus keeps the planner on the stars.
const std::string& starred_artists_sql() {
    static const std::string sql =
        std::string(artists::kArtistProjection) +
        " AND us.starred_at IS NOT NULL AND (? IS NULL OR ar.library_id IN (SELECT value FROM "
        "json_each(?))) AND ar.id IN (SELECT s.entity_id FROM user_star s WHERE s.user_id=?1 AND "
        "s.entity_type='artist') ORDER BY us.starred_at DESC, ar.id";
    return sql;
}

const std::string& starred_albums_sql() {
    static const std::string sql =
        std::string(albums::kAlbumProjection) +
        " AND us.starred_at IS NOT NULL AND (? IS NULL OR al.library_id IN (SELECT value FROM "
        "json_each(?))) AND al.id IN (SELECT s.entity_id FROM user_star s WHERE s.user_id=?1 AND "
        "s.entity_type='album') ORDER BY us.starred_at DESC, al.id";
    return sql;
}

const std::string& starred_songs_sql() {
    static const std::string sql =
        std::string(songs::kSongProjection) +
        " WHERE m.user_id=? AND +t.is_available=1 AND us.starred_at IS NOT NULL AND (? IS NULL OR "
        "t.library_id IN (SELECT value FROM json_each(?))) AND t.id IN (SELECT s.entity_id FROM "
        "user_star s WHERE s.user_id=?1 AND s.entity_type='track') ORDER BY us.starred_at DESC, "
        "t.id";
    return sql;
}

constexpr std::string_view kLyricsTrackSql =
    "SELECT t.id FROM track t JOIN library_member m ON m.library_id=t.library_id WHERE "
    "m.user_id=? AND t.is_available=1 AND (?2 IS NULL OR t.artist_display=?2 COLLATE NOCASE) AND "
    "(?3 IS NULL OR t.title=?3 COLLATE NOCASE) AND (?4=0 OR EXISTS (SELECT 1 FROM track_lyrics tl "
    "WHERE tl.track_id=t.id)) ORDER BY t.title COLLATE NOCASE, t.id LIMIT 1";

constexpr std::string_view kArtistsNamedSql =
    "SELECT ar.id FROM artist ar JOIN library_member m ON m.library_id=ar.library_id WHERE "
    "m.user_id=? AND ar.canonical_name=? ORDER BY ar.id";

// Binds the account and the library filter twice, the start of every list statement here.
void bind_scope(database::Statement& stmt, const std::string& account,
                const std::optional<std::string>& filter) {
    stmt.bind(1, account).bind(2, filter).bind(3, filter);
}

} // namespace

std::vector<CountedArtist> album_artists(const database::Database& db, const util::Uuid& account,
                                         std::span<const util::Uuid> library_ids) {
    const auto filter = catalog::library_filter(library_ids);
    return catalog::guarded([&] {
        auto conn = db.acquire();
        auto stmt = conn->cached(album_artists_sql());
        bind_scope(stmt, account.to_string(), filter);
        return rows::collect_credited_artists(stmt);
    });
}

std::vector<AlbumItem> visible_albums(const database::Database& db, const util::Uuid& account,
                                      std::span<const util::Uuid> library_ids) {
    const auto filter = catalog::library_filter(library_ids);
    return albums::query_albums(db, account, visible_albums_sql(), [&](database::Statement& stmt) {
        bind_scope(stmt, account.to_string(), filter);
    });
}

std::vector<SongItem> albumless_songs(const database::Database& db, const util::Uuid& account,
                                      std::span<const util::Uuid> library_ids, std::int64_t limit) {
    if (limit < 1) {
        throw ServiceError::invalid();
    }
    const auto filter = catalog::library_filter(library_ids);
    return songs::query_songs(db, account, albumless_sql(), [&](database::Statement& stmt) {
        bind_scope(stmt, account.to_string(), filter);
        stmt.bind(4, limit);
    });
}

StarredItems starred_items(const database::Database& db, const util::Uuid& account,
                           std::span<const util::Uuid> library_ids) {
    const auto filter = catalog::library_filter(library_ids);
    const std::string account_text = account.to_string();
    return catalog::guarded([&] {
        StarredItems out;
        auto conn = db.acquire();
        {
            auto stmt = conn->cached(starred_artists_sql());
            bind_scope(stmt, account_text, filter);
            out.artists = rows::collect_credited_artists(stmt);
        }
        {
            auto stmt = conn->cached(starred_albums_sql());
            bind_scope(stmt, account_text, filter);
            out.albums = rows::collect_album_items(stmt);
        }
        relations::attach_album_relations(*conn, out.albums, account);
        {
            auto stmt = conn->cached(starred_songs_sql());
            bind_scope(stmt, account_text, filter);
            out.songs = rows::collect_song_items(stmt);
        }
        relations::attach_song_relations(*conn, out.songs, account);
        return out;
    });
}

std::optional<util::Uuid> lyrics_track(const database::Database& db, const util::Uuid& account,
                                       const std::optional<std::string>& artist,
                                       const std::optional<std::string>& title,
                                       bool with_stored_lyrics) {
    const auto text = catalog::guarded([&] {
        auto conn = db.acquire();
        auto stmt = conn->cached(kLyricsTrackSql);
        stmt.bind(1, account.to_string()).bind(2, artist).bind(3, title);
        stmt.bind(4, with_stored_lyrics);
        return stmt.scalar_text();
    });
    if (!text) {
        return std::nullopt;
    }
    return catalog::guarded([&] { return database::decode_uuid(*text); });
}

std::vector<std::string> artist_ids_named(const database::Database& db, const util::Uuid& account,
                                          std::string_view canonical) {
    return catalog::guarded([&] {
        auto conn = db.acquire();
        auto stmt = conn->cached(kArtistsNamedSql);
        stmt.bind(1, account.to_string()).bind(2, canonical);
        std::vector<std::string> out;
        for (auto row : stmt.rows()) {
            out.emplace_back(row.text(0));
        }
        return out;
    });
}

} // namespace tarnwick::subsonic_reads
