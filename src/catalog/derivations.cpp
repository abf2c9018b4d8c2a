#include "catalog/derivations.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarnwick::derivations {

namespace {

// Every statement writes only what differs from what the tables already hold: a value is set
// only where it changes, a derived row is deleted only when the tracks no longer give it and
// inserted only when it is not there yet. The tables end exactly as a rebuild from scratch
// would leave them, and a library whose tracks did not change costs reads alone, with no page
// written (a rescan that found nothing new ends without rewriting thousands of rows).
#define TW_ALBUM_SORT_NAME                                                                        \
    "(SELECT t.sort_album FROM track t WHERE t.album_id = album.id AND t.is_available = 1 AND "   \
    "t.sort_album IS NOT NULL GROUP BY t.sort_album ORDER BY COUNT(*) DESC, t.sort_album LIMIT 1)"
#define TW_ARTIST_SORT_NAME                                                                       \
    "(SELECT tp.sort_name FROM track_participant tp JOIN track t ON t.id = tp.track_id WHERE "    \
    "tp.artist_id = artist.id AND t.is_available = 1 AND tp.sort_name IS NOT NULL GROUP BY "      \
    "tp.sort_name ORDER BY COUNT(*) DESC, tp.sort_name LIMIT 1)"
#define TW_ALBUM_RELEASE_ID                                                                       \
    "(SELECT t.musicbrainz_release_id FROM track t WHERE t.album_id = album.id AND "              \
    "t.is_available = 1 AND t.musicbrainz_release_id IS NOT NULL GROUP BY "                       \
    "t.musicbrainz_release_id ORDER BY COUNT(*) DESC, MIN(printf('%06d%06d', "                    \
    "COALESCE(t.disc_number, 1), COALESCE(t.track_number, 0))), t.musicbrainz_release_id LIMIT 1)"
#define TW_ARTIST_ID_TAG                                                                          \
    "(SELECT t.musicbrainz_artist_id FROM track t JOIN track_participant tp ON tp.track_id = "    \
    "t.id AND tp.role = 'artist' AND tp.position = 0 WHERE tp.artist_id = artist.id AND "         \
    "t.is_available = 1 AND t.musicbrainz_artist_id IS NOT NULL GROUP BY "                        \
    "t.musicbrainz_artist_id ORDER BY COUNT(*) DESC, t.musicbrainz_artist_id LIMIT 1)"

constexpr std::string_view sort_name_statements[] = {
    "UPDATE album SET sort_name = " TW_ALBUM_SORT_NAME " WHERE library_id = ?1 AND sort_name IS "
    "NOT " TW_ALBUM_SORT_NAME,
    "UPDATE artist SET sort_name = " TW_ARTIST_SORT_NAME " WHERE library_id = ?1 AND sort_name "
    "IS NOT " TW_ARTIST_SORT_NAME,
};

// The album participants and role statistics the available tracks give.
#define TW_ALBUM_PARTICIPANTS                                                                     \
    "SELECT t.album_id, tp.artist_id, t.library_id, tp.role, tp.sub_role, ROW_NUMBER() OVER ( "   \
    "PARTITION BY t.album_id, tp.role ORDER BY MIN(tp.position), tp.sub_role, tp.artist_id) - "   \
    "1 FROM track t JOIN track_participant tp ON tp.track_id = t.id WHERE t.library_id = ?1 AND " \
    "t.is_available = 1 AND t.album_id IS NOT NULL GROUP BY t.album_id, tp.artist_id, tp.role, "  \
    "tp.sub_role"
#define TW_ROLE_STATS                                                                             \
    "SELECT tp.artist_id, t.library_id, tp.role, COUNT(DISTINCT t.album_id), COUNT(DISTINCT "     \
    "t.id) FROM track_participant tp JOIN track t ON t.id = tp.track_id WHERE t.library_id = ?1 " \
    "AND t.is_available = 1 GROUP BY tp.artist_id, t.library_id, tp.role"

constexpr std::string_view musicbrainz_statements[] = {
    "UPDATE album SET musicbrainz_id = " TW_ALBUM_RELEASE_ID " WHERE library_id = ?1 AND "
    "musicbrainz_id IS NOT " TW_ALBUM_RELEASE_ID,
    "UPDATE artist SET musicbrainz_id = " TW_ARTIST_ID_TAG " WHERE library_id = ?1 AND "
    "musicbrainz_id IS NOT " TW_ARTIST_ID_TAG,
};

// The album participants and the role statistics, each as the tracks give it: a row the table
// holds and the tracks no longer give goes (before any new row comes, so that no new row meets
// a kept one on the (album, role, position) key); a row it lacks comes.
struct DerivedTable {
    std::string_view wanted;
    std::string_view present;
    std::string_view remove;
    std::vector<int> key; // the columns of a row `remove` binds, in order
    std::string_view insert;
};

const DerivedTable derived_tables[] = {
    {TW_ALBUM_PARTICIPANTS,
     "SELECT album_id, artist_id, library_id, role, sub_role, position FROM album_participant "
     "WHERE library_id = ?1",
     "DELETE FROM album_participant WHERE album_id = ? AND artist_id = ? AND role = ? AND "
     "sub_role = ?",
     {0, 1, 3, 4},
     "INSERT INTO album_participant (album_id, artist_id, library_id, role, sub_role, position) "
     "VALUES (?, ?, ?, ?, ?, ?)"},
    {TW_ROLE_STATS,
     "SELECT artist_id, library_id, role, album_count, song_count FROM artist_role_stats WHERE "
     "library_id = ?1",
     "DELETE FROM artist_role_stats WHERE artist_id = ? AND role = ?",
     {0, 2},
     "INSERT INTO artist_role_stats (artist_id, library_id, role, album_count, song_count) VALUES "
     "(?, ?, ?, ?, ?)"},
};

constexpr std::string_view cleanup_statements[] = {
    "DELETE FROM album WHERE library_id = ?1 AND NOT EXISTS (SELECT 1 FROM track t WHERE "
    "t.album_id = album.id)",
    "DELETE FROM artist WHERE library_id = ?1 AND NOT EXISTS (SELECT 1 FROM track_participant tp "
    "WHERE tp.artist_id = artist.id) AND NOT EXISTS (SELECT 1 FROM album_participant ap WHERE "
    "ap.artist_id = artist.id) AND NOT EXISTS (SELECT 1 FROM album al WHERE al.album_artist_id "
    "= artist.id)",
    "DELETE FROM artist_fts WHERE rowid IN (SELECT rowid FROM artist_fts WHERE library_id = ?1 "
    "AND (artist_id, name, sort_name) NOT IN (SELECT id, name, COALESCE(sort_name, '') FROM "
    "artist WHERE library_id = ?1))",
    "INSERT INTO artist_fts (artist_id, library_id, name, sort_name) SELECT * FROM (SELECT id, "
    "library_id, name, COALESCE(sort_name, '') FROM artist WHERE library_id = ?1 EXCEPT SELECT "
    "artist_id, library_id, name, sort_name FROM artist_fts WHERE library_id = ?1) WHERE true",
};

#undef TW_ALBUM_SORT_NAME
#undef TW_ARTIST_SORT_NAME
#undef TW_ALBUM_RELEASE_ID
#undef TW_ARTIST_ID_TAG
#undef TW_ALBUM_PARTICIPANTS
#undef TW_ROLE_STATS

// Every column of a derived row is an integer or a text, never NULL.
using Value = std::variant<std::int64_t, std::string>;
using Rows = std::vector<std::vector<Value>>;

Rows sorted_rows(database::Connection& connection, std::string_view sql,
                 const std::string& library) {
    auto stmt = connection.cached(sql);
    stmt.bind(1, library);
    Rows rows;
    while (stmt.step()) {
        const auto row = stmt.row();
        std::vector<Value> values;
        values.reserve(static_cast<std::size_t>(row.column_count()));
        for (int i = 0; i < row.column_count(); ++i) {
            if (row.storage_class(i) == database::StorageClass::Integer) {
                values.emplace_back(row.integer(i));
            } else {
                values.emplace_back(std::string(row.text(i)));
            }
        }
        rows.push_back(std::move(values));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

void bind_value(database::Statement& stmt, int index, const Value& value) {
    if (const auto* number = std::get_if<std::int64_t>(&value)) {
        stmt.bind(index, *number);
    } else {
        stmt.bind(index, std::get<std::string>(value));
    }
}

// The wanted rows are computed once and compared in memory with the rows held (a few per album
// or artist), so that an unchanged library costs one pass over its tracks per table.
void write_differences(database::Connection& connection, const DerivedTable& table,
                       const std::string& library) {
    const Rows wanted = sorted_rows(connection, table.wanted, library);
    const Rows present = sorted_rows(connection, table.present, library);
    Rows stale;
    std::set_difference(present.begin(), present.end(), wanted.begin(), wanted.end(),
                        std::back_inserter(stale));
    Rows fresh;
    std::set_difference(wanted.begin(), wanted.end(), present.begin(), present.end(),
                        std::back_inserter(fresh));
    for (const auto& row : stale) {
        auto stmt = connection.cached(table.remove);
        int index = 0;
        for (const int column : table.key) {
            bind_value(stmt, ++index, row[static_cast<std::size_t>(column)]);
        }
        stmt.run();
    }
    for (const auto& row : fresh) {
        auto stmt = connection.cached(table.insert);
        for (std::size_t column = 0; column < row.size(); ++column) {
            bind_value(stmt, static_cast<int>(column) + 1, row[column]);
        }
        stmt.run();
    }
}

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
    run_each(connection, musicbrainz_statements, library_id);
    const std::string library = library_id.to_string();
    for (const auto& table : derived_tables) {
        write_differences(connection, table, library);
    }
    run_each(connection, cleanup_statements, library_id);
}

} // namespace tarnwick::derivations
