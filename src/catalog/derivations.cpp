#include "catalog/derivations.hpp"

#include <string_view>

namespace tarnwick::derivations {

namespace {

constexpr std::string_view sort_name_statements[] = {
    "UPDATE album SET sort_name = ( SELECT t.sort_album FROM track t WHERE t.album_id = album.id "
    "AND t.is_available = 1 AND t.sort_album IS NOT NULL GROUP BY t.sort_album ORDER BY "
    "COUNT(*) DESC, t.sort_album LIMIT 1) WHERE library_id = ?",
    "UPDATE artist SET sort_name = ( SELECT tp.sort_name FROM track_participant tp JOIN track t "
    "ON t.id = tp.track_id WHERE tp.artist_id = artist.id AND t.is_available = 1 AND "
    "tp.sort_name IS NOT NULL GROUP BY tp.sort_name ORDER BY COUNT(*) DESC, tp.sort_name LIMIT "
    "1) WHERE library_id = ?",
};

constexpr std::string_view rederive_statements[] = {
    "UPDATE album SET musicbrainz_id = ( SELECT t.musicbrainz_release_id FROM track t WHERE "
    "t.album_id = album.id AND t.is_available = 1 AND t.musicbrainz_release_id IS NOT NULL "
    "GROUP BY t.musicbrainz_release_id ORDER BY COUNT(*) DESC, MIN(printf('%06d%06d', "
    "COALESCE(t.disc_number, 1), COALESCE(t.track_number, 0))), t.musicbrainz_release_id LIMIT "
    "1) WHERE library_id = ?",
    "UPDATE artist SET musicbrainz_id = ( SELECT t.musicbrainz_artist_id FROM track t JOIN "
    "track_participant tp ON tp.track_id = t.id AND tp.role = 'artist' AND tp.position = 0 "
    "WHERE tp.artist_id = artist.id AND t.is_available = 1 AND t.musicbrainz_artist_id IS NOT "
    "NULL GROUP BY t.musicbrainz_artist_id ORDER BY COUNT(*) DESC, t.musicbrainz_artist_id "
    "LIMIT 1) WHERE library_id = ?",
    "DELETE FROM album_participant WHERE library_id = ?",
    "INSERT INTO album_participant (album_id, artist_id, library_id, role, sub_role, position) "
    "SELECT t.album_id, tp.artist_id, t.library_id, tp.role, tp.sub_role, ROW_NUMBER() OVER ( "
    "PARTITION BY t.album_id, tp.role ORDER BY MIN(tp.position), tp.sub_role, tp.artist_id) - "
    "1 FROM track t JOIN track_participant tp ON tp.track_id = t.id WHERE t.library_id = ? AND "
    "t.is_available = 1 AND t.album_id IS NOT NULL GROUP BY t.album_id, tp.artist_id, tp.role, "
    "tp.sub_role",
    "DELETE FROM artist_role_stats WHERE library_id = ?",
    "INSERT INTO artist_role_stats (artist_id, library_id, role, album_count, song_count) "
    "SELECT tp.artist_id, t.library_id, tp.role, COUNT(DISTINCT t.album_id), COUNT(DISTINCT "
    "t.id) FROM track_participant tp JOIN track t ON t.id = tp.track_id WHERE t.library_id = ? "
    "AND t.is_available = 1 GROUP BY tp.artist_id, t.library_id, tp.role",
    "DELETE FROM album WHERE library_id = ? AND NOT EXISTS (SELECT 1 FROM track t WHERE "
    "t.album_id = album.id)",
    "DELETE FROM artist WHERE library_id = ? AND NOT EXISTS (SELECT 1 FROM track_participant tp "
    "WHERE tp.artist_id = artist.id) AND NOT EXISTS (SELECT 1 FROM album_participant ap WHERE "
    "ap.artist_id = artist.id) AND NOT EXISTS (SELECT 1 FROM album al WHERE al.album_artist_id "
    "= artist.id)",
    "DELETE FROM artist_fts WHERE library_id = ?",
    "INSERT INTO artist_fts (artist_id, library_id, name, sort_name) SELECT id, library_id, "
    "name, COALESCE(sort_name, '') FROM artist WHERE library_id = ?",
};

template <std::size_t N>
void run_each(database::Connection& connection, const std::string_view (&statements)[N],
              const util::Uuid& library_id) {
    const std::string library = library_id.to_string();
    for (const auto sql : statements) {
        connection.cached(sql).bind(1, library).run();
    }
}

} // namespace

void consolidate_sort_names(database::Connection& connection, const util::Uuid& library_id) {
    run_each(connection, sort_name_statements, library_id);
}

void rederive_library(database::Connection& connection, const util::Uuid& library_id) {
    run_each(connection, rederive_statements, library_id);
}

} // namespace tarnwick::derivations
