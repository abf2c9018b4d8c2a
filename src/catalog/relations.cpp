#include "catalog/relations.hpp"

#include <optional>
#include <unordered_map>
#include <vector>

#include "catalog/read_support.hpp"
#include "catalog/visibility.hpp"
#include "storage/decode.hpp"

namespace tarnwick::catalog {

using storage::col_int;
using storage::col_text;
using storage::col_uuid;

namespace {

// A track's credits but its album artists, in one read of its participant rows: its artists
// (role 'artist') by position, then its other contributors by role, position and instrument.
constexpr std::string_view kSongParticipants =
    "SELECT tp.track_id, tp.role, tp.sub_role, ar.id, ar.name FROM track_participant tp JOIN "
    "artist ar ON ar.id=tp.artist_id JOIN library_member m ON m.library_id=tp.library_id WHERE "
    "m.user_id=? AND tp.role<>'albumartist' AND tp.track_id IN (SELECT value FROM json_each(?)) "
    "ORDER BY tp.track_id, tp.role, tp.position, tp.sub_role";

constexpr std::string_view kSongGenres =
    "SELECT tg.track_id, g.name FROM track_genre tg JOIN genre g ON g.id=tg.genre_id JOIN "
    "library_member m ON m.library_id=tg.library_id WHERE m.user_id=? AND tg.track_id IN (SELECT "
    "value FROM json_each(?)) ORDER BY tg.track_id, g.name COLLATE NOCASE, g.id";

constexpr std::string_view kAlbumArtists =
    "SELECT ap.album_id, ar.id, ar.name FROM album_participant ap JOIN artist ar ON "
    "ar.id=ap.artist_id JOIN library_member m ON m.library_id=ap.library_id WHERE m.user_id=? AND "
    "ap.role='albumartist' AND ap.album_id IN (SELECT value FROM json_each(?)) ORDER BY "
    "ap.album_id, ap.position, ar.name COLLATE NOCASE, ar.id";

// The album artists of the albums of the listed tracks, for a caller that has no song yet.
constexpr std::string_view kAlbumArtistsOfTracks =
    "SELECT ap.album_id, ar.id, ar.name FROM album_participant ap JOIN artist ar ON "
    "ar.id=ap.artist_id JOIN library_member m ON m.library_id=ap.library_id WHERE m.user_id=? AND "
    "ap.role='albumartist' AND ap.album_id IN (SELECT t.album_id FROM track t WHERE t.id IN "
    "(SELECT value FROM json_each(?))) ORDER BY ap.album_id, ap.position, ar.name COLLATE NOCASE, "
    "ar.id";

// The membership is tested on the genre's library, which is its tracks' (the genre link names
// the library of both), so that the album's tracks are found from track_album_available_idx
// alone: testing the track's own library read every track row. CROSS JOIN keeps the planner on
// the albums, rather than every genre of the account's libraries.
constexpr std::string_view kAlbumGenres = util::sql<
    "SELECT t.album_id, MIN(g.name) AS name FROM track t CROSS JOIN track_genre tg ON "
    "tg.track_id=t.id CROSS JOIN genre g ON g.id=tg.genre_id ",
    kMemberJoinByGenre, " WHERE ", kVisibleToMember,
    " AND t.album_id IN (SELECT value FROM json_each(?)) GROUP BY t.album_id, g.canonical_name "
    "ORDER BY t.album_id, name COLLATE NOCASE">;

// The unary plus keeps the planner on the albums (track_album_disc_titles_idx, which holds only
// the subtitled tracks) instead of every track of each album in each of the account's libraries.
constexpr std::string_view kAlbumDiscTitles = util::sql<
    "SELECT t.album_id, t.disc_number, MIN(t.disc_subtitle) AS title FROM track t ",
    kMemberJoinSteered, " WHERE ", kVisibleToMember,
    " AND t.disc_subtitle IS NOT NULL AND t.disc_number IS NOT NULL AND t.album_id IN (SELECT "
    "value "
    "FROM json_each(?)) GROUP BY t.album_id, t.disc_number ORDER BY t.album_id, t.disc_number">;

// Runs one relation statement bound with the account and an id array, and groups its rows by
// the owner id in the first column, each group in arrival order.
template <class T, class Decode>
ByOwner<T> grouped(storage::Connection& conn, std::string_view sql, const util::Uuid& account,
                   const std::string& ids, std::string_view owner_column, Decode&& decode) {
    ByOwner<T> out;
    auto stmt = conn.cached(sql);
    stmt.bind(1, account.to_string()).bind(2, ids);
    for (storage::Row row : stmt.rows()) {
        out[col_uuid(row, owner_column)].push_back(decode(row));
    }
    return out;
}

storage::rows::ArtistRef artist_ref(const storage::Row& row) {
    return storage::rows::ArtistRef{col_uuid(row, "id"), col_text(row, "name")};
}

template <class T>
std::vector<T> take(ByOwner<T>& map, const util::Uuid& owner) {
    auto found = map.find(owner);
    if (found == map.end()) {
        return {};
    }
    return std::move(found->second);
}

ByOwner<storage::rows::ArtistRef> album_artist_refs(storage::Connection& conn,
                                                    const util::Uuid& account,
                                                    const std::string& album_ids) {
    return grouped<storage::rows::ArtistRef>(conn, kAlbumArtists, account, album_ids, "album_id",
                                             artist_ref);
}

} // namespace

namespace {

std::string_view text_at(const storage::Row& row, const storage::ColumnAt& column) {
    return storage::col_opt_text_view(row, column).value_or(std::string_view());
}

SongRelations read_relations(storage::Connection& conn, const util::Uuid& account,
                             const std::string& tracks, std::string_view album_artists_sql,
                             const std::string& albums) {
    SongRelations out;
    {
        auto stmt = conn.cached(kSongParticipants);
        stmt.bind(1, account.to_string()).bind(2, tracks);
        std::optional<storage::ColumnAt> track_at, role_at, sub_role_at, id_at, name_at;
        for (storage::Row row : stmt.rows()) {
            if (!track_at) {
                track_at = storage::ColumnAt::of(row, "track_id");
                role_at = storage::ColumnAt::of(row, "role");
                sub_role_at = storage::ColumnAt::of(row, "sub_role");
                id_at = storage::ColumnAt::of(row, "id");
                name_at = storage::ColumnAt::of(row, "name");
            }
            const util::Uuid track = storage::decode_uuid(text_at(row, *track_at));
            storage::rows::ArtistRef artist{storage::decode_uuid(text_at(row, *id_at)),
                                            std::string(text_at(row, *name_at))};
            const std::string_view role = text_at(row, *role_at);
            if (role == "artist") {
                out.artists[track].push_back(std::move(artist));
                continue;
            }
            storage::rows::Contributor c;
            c.role = std::string(role);
            // Stored "" when the credit names no instrument: none, never "".
            if (const auto sub = text_at(row, *sub_role_at); !sub.empty()) {
                c.sub_role = std::string(sub);
            }
            c.artist = std::move(artist);
            out.contributors[track].push_back(std::move(c));
        }
    }
    out.genres =
        grouped<std::string>(conn, kSongGenres, account, tracks, "track_id",
                             [](const storage::Row& row) { return col_text(row, "name"); });
    out.album_artists = grouped<storage::rows::ArtistRef>(conn, album_artists_sql, account, albums,
                                                          "album_id", artist_ref);
    return out;
}

// A song's artist id: its first credited artist's (the credits come in position order).
std::optional<util::Uuid> first_artist(std::span<const storage::rows::ArtistRef> artists) {
    return artists.empty() ? std::nullopt : std::optional(artists.front().id);
}

template <class T>
std::span<const T> listed(const ByOwner<T>& map, const util::Uuid& owner) {
    const auto found = map.find(owner);
    return found == map.end() ? std::span<const T>() : std::span<const T>(found->second);
}

} // namespace

SongRelations song_relations(storage::Connection& conn, std::span<const util::Uuid> track_ids,
                             const util::Uuid& account) {
    if (track_ids.empty()) {
        return {};
    }
    const std::string tracks = catalog::id_array(track_ids);
    return catalog::guarded(
        [&] { return read_relations(conn, account, tracks, kAlbumArtistsOfTracks, tracks); });
}

void SongRelations::point(storage::rows::SongView& song) const {
    song.artists = listed(artists, song.id);
    song.artist_id = first_artist(song.artists);
    song.genres = listed(genres, song.id);
    song.contributors = listed(contributors, song.id);
    song.album_artists = song.album_id ? listed(album_artists, *song.album_id)
                                       : std::span<const storage::rows::ArtistRef>();
}

void attach_song_relations(storage::Connection& conn, std::span<storage::rows::SongItem> songs,
                           const util::Uuid& account) {
    if (songs.empty()) {
        return;
    }
    std::vector<util::Uuid> track_ids;
    std::vector<util::Uuid> album_ids;
    track_ids.reserve(songs.size());
    for (const auto& song : songs) {
        track_ids.push_back(song.id);
        if (song.album_id) {
            album_ids.push_back(*song.album_id);
        }
    }
    const std::string tracks = catalog::id_array(track_ids);
    catalog::guarded([&] {
        SongRelations found =
            read_relations(conn, account, tracks, kAlbumArtists, catalog::id_array(album_ids));
        for (auto& song : songs) {
            song.artists = take(found.artists, song.id);
            song.artist_id = first_artist(song.artists);
            song.genres = take(found.genres, song.id);
            song.contributors = take(found.contributors, song.id);
            song.album_artists.clear();
            if (song.album_id) {
                if (auto at = found.album_artists.find(*song.album_id);
                    at != found.album_artists.end()) {
                    song.album_artists = at->second;
                }
            }
        }
    });
}

void attach_album_relations(storage::Connection& conn, std::span<storage::rows::AlbumItem> albums,
                            const util::Uuid& account) {
    if (albums.empty()) {
        return;
    }
    std::vector<util::Uuid> album_ids;
    album_ids.reserve(albums.size());
    for (const auto& album : albums) {
        album_ids.push_back(album.id);
    }
    const std::string ids = catalog::id_array(album_ids);
    catalog::guarded([&] {
        auto artists = album_artist_refs(conn, account, ids);
        auto genres =
            grouped<std::string>(conn, kAlbumGenres, account, ids, "album_id",
                                 [](const storage::Row& row) { return col_text(row, "name"); });
        auto discs = grouped<storage::rows::DiscTitle>(
            conn, kAlbumDiscTitles, account, ids, "album_id", [](const storage::Row& row) {
                return storage::rows::DiscTitle{col_int(row, "disc_number"),
                                                col_text(row, "title")};
            });
        for (auto& album : albums) {
            album.artists = take(artists, album.id);
            album.genres = take(genres, album.id);
            album.disc_titles = take(discs, album.id);
        }
    });
}

} // namespace tarnwick::catalog
