#include "catalog/derivations.hpp"

#include "storage/database.hpp"
#include "storage/deferred_indexes.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <exception>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <variant>
#include <vector>

namespace tarnwick::catalog {

namespace {

// Every statement writes only what differs from what the tables already hold: a value is set
// only where it changes, a derived row is deleted only when the tracks no longer give it and
// inserted only when it is not there yet. The tables end exactly as a rebuild from scratch
// would leave them, and a library whose tracks did not change costs reads alone, with no page
// written (a rescan that found nothing new ends without rewriting thousands of rows).
// The sort names and the MusicBrainz ids: per album or artist the value most of its available
// tracks (or its credits on them) carry, a tie going to the value whose smallest order key is
// smallest and then to the smallest value (both in byte order, SQLite's BINARY); none gives NULL.
// The sort names have no order key (the same text on every row); a release id's is the track's
// place, disc then track number as six-digit texts. Each is read in one pass and counted in
// memory (instead of a grouped and sorted subquery per album and per artist, each with its
// temporary B-tree): first every album or artist of the library with the value it holds (the
// third column NULL), then one row per value offered (the second column NULL). Only the values
// that change are written.
struct Majority {
    std::string_view offered;
    std::string_view update;
    std::string_view held; // the first part of `offered` alone: every row with its value
};

const Majority album_sort_names{
    "SELECT id, sort_name, NULL, '' FROM album WHERE library_id = ?1 UNION ALL SELECT al.id, "
    "NULL, t.sort_album, '' FROM album al JOIN track t ON t.album_id = al.id WHERE al.library_id "
    "= ?1 AND t.is_available = 1 AND t.sort_album IS NOT NULL",
    "UPDATE album SET sort_name = ?2 WHERE id = ?1",
    "SELECT id, sort_name FROM album WHERE library_id = ?1"};

// The credits with a sort name come from their own partial index (a credit's library is its
// artist's, which its foreign key holds): led by the artist, the read went through every credit
// of the library to find the few with one, a tenth of a second per 10,000 tracks.
const Majority artist_sort_names{
    "SELECT id, sort_name, NULL, '' FROM artist WHERE library_id = ?1 UNION ALL SELECT ar.id, "
    "NULL, tp.sort_name, '' FROM track_participant tp CROSS JOIN artist ar ON ar.id = "
    "tp.artist_id CROSS JOIN track t ON t.id = tp.track_id WHERE tp.library_id = ?1 AND "
    "tp.sort_name IS NOT NULL AND "
    "ar.library_id = ?1 AND t.is_available = 1",
    "UPDATE artist SET sort_name = ?2 WHERE id = ?1",
    "SELECT id, sort_name FROM artist WHERE library_id = ?1"};

const Majority album_release_ids{
    "SELECT id, musicbrainz_id, NULL, '' FROM album WHERE library_id = ?1 UNION ALL SELECT "
    "al.id, NULL, t.musicbrainz_release_id, printf('%06d%06d', COALESCE(t.disc_number, 1), "
    "COALESCE(t.track_number, 0)) FROM album al JOIN track t ON t.album_id = al.id WHERE "
    "al.library_id = ?1 AND t.is_available = 1 AND t.musicbrainz_release_id IS NOT NULL",
    "UPDATE album SET musicbrainz_id = ?2 WHERE id = ?1",
    "SELECT id, musicbrainz_id FROM album WHERE library_id = ?1"};

// Only the first artist of a track (role artist, position 0) takes its artist id tag.
const Majority artist_id_tags{
    "SELECT id, musicbrainz_id, NULL, '' FROM artist WHERE library_id = ?1 UNION ALL SELECT "
    "ar.id, NULL, t.musicbrainz_artist_id, '' FROM artist ar JOIN track_participant tp ON "
    "tp.artist_id = ar.id AND tp.role = 'artist' AND tp.position = 0 JOIN track t ON t.id = "
    "tp.track_id WHERE ar.library_id = ?1 AND t.is_available = 1 AND t.musicbrainz_artist_id IS "
    "NOT NULL",
    "UPDATE artist SET musicbrainz_id = ?2 WHERE id = ?1",
    "SELECT id, musicbrainz_id FROM artist WHERE library_id = ?1"};

// Every credit on an available track of the library with the track's album: the one pass over
// the tracks and their credits from which the album participants and the role statistics are
// both counted.
constexpr std::string_view credits_sql =
    "SELECT t.rowid, t.album_id, tp.artist_id, tp.role, tp.sub_role, tp.position FROM track t "
    "JOIN track_participant tp ON tp.track_id = t.id WHERE t.library_id = ?1 AND "
    "t.is_available = 1";

// The album participants and the role statistics, each as the tracks give it: a row the table
// holds and the tracks no longer give goes (before any new row comes, so that no new row meets
// a kept one on the (album, role, position) key); a row it lacks comes.
struct DerivedTable {
    std::string_view present;
    std::string_view remove;
    std::vector<int> key; // the columns of a row `remove` binds, in order
    std::string_view insert;
};

const DerivedTable album_participants_table{
    "SELECT album_id, artist_id, library_id, role, sub_role, position FROM album_participant "
    "WHERE library_id = ?1",
    "DELETE FROM album_participant WHERE album_id = ? AND artist_id = ? AND role = ? AND "
    "sub_role = ?",
    {0, 1, 3, 4},
    "INSERT INTO album_participant (album_id, artist_id, library_id, role, sub_role, position) "
    "VALUES (?, ?, ?, ?, ?, ?)"};

const DerivedTable role_stats_table{
    "SELECT artist_id, library_id, role, album_count, song_count FROM artist_role_stats WHERE "
    "library_id = ?1",
    "DELETE FROM artist_role_stats WHERE artist_id = ? AND role = ?",
    {0, 2},
    "INSERT INTO artist_role_stats (artist_id, library_id, role, album_count, song_count) VALUES "
    "(?, ?, ?, ?, ?)"};

// The artist test names the album's library with its album artist (the album's foreign key
// holds both): by the album artist alone it read the whole album index for each artist of the
// library without a credit, seconds with the write lock held.
constexpr std::string_view cleanup_statements[] = {
    "DELETE FROM album WHERE library_id = ?1 AND NOT EXISTS (SELECT 1 FROM track t WHERE "
    "t.album_id = album.id)",
    "DELETE FROM artist WHERE library_id = ?1 AND NOT EXISTS (SELECT 1 FROM track_participant tp "
    "WHERE tp.artist_id = artist.id) AND NOT EXISTS (SELECT 1 FROM album_participant ap WHERE "
    "ap.artist_id = artist.id) AND NOT EXISTS (SELECT 1 FROM album al WHERE al.library_id = "
    "artist.library_id AND al.album_artist_id = artist.id)",
    // The search index's artist rows, each under its artist's rowid (the search reads a match
    // as that rowid): a row whose artist is gone, renamed or renumbered goes, and so does a row
    // of any library under the number one of this library's artists now has; then the missing
    // ones are written.
    "DELETE FROM artist_fts WHERE rowid IN (SELECT rowid FROM artist_fts WHERE library_id = ?1 "
    "AND (rowid, artist_id, name, sort_name) NOT IN (SELECT rowid, id, name, COALESCE(sort_name, "
    "'') FROM artist WHERE library_id = ?1) UNION ALL SELECT f.rowid FROM artist a CROSS JOIN "
    "artist_fts f ON f.rowid = a.rowid WHERE a.library_id = ?1 AND f.artist_id <> a.id)",
    "INSERT INTO artist_fts (rowid, artist_id, library_id, name, sort_name) SELECT * FROM (SELECT "
    "rowid, id, library_id, name, COALESCE(sort_name, '') FROM artist WHERE library_id = ?1 "
    "EXCEPT SELECT rowid, artist_id, library_id, name, sort_name FROM artist_fts WHERE "
    "library_id = ?1) WHERE true",
    // The library's available tracks per year and per genre row, which the mixes list reads
    // while the library owes nothing: the rows of a year or genre row with no available track
    // go, then every count is set where it differs, each from index entries alone (the song
    // page's year index, which holds the library and availability of every available track; a
    // genre row's links counted on the genre index less those of the library's few unavailable
    // tracks, track_unavailable_mix_idx).
    "DELETE FROM library_year_tracks WHERE library_id = ?1 AND NOT EXISTS (SELECT 1 FROM track t "
    "INDEXED BY track_song_year_page_idx WHERE t.year = library_year_tracks.year AND "
    "t.library_id = ?1 AND t.is_available = 1)",
    "INSERT INTO library_year_tracks (library_id, year, tracks) SELECT * FROM (SELECT ?1, year, "
    "COUNT(*) FROM track INDEXED BY track_song_year_page_idx WHERE year IS NOT NULL AND "
    "library_id = ?1 AND is_available = 1 GROUP BY year) WHERE true ON CONFLICT (library_id, "
    "year) DO UPDATE SET tracks = excluded.tracks WHERE tracks <> excluded.tracks",
    "DELETE FROM genre_tracks WHERE library_id = ?1 AND NOT EXISTS (SELECT 1 FROM track_genre tg "
    "WHERE tg.genre_id = genre_tracks.genre_id AND tg.track_id NOT IN (SELECT u.id FROM track u "
    "WHERE u.library_id = ?1 AND u.is_available = 0))",
    "INSERT INTO genre_tracks (genre_id, library_id, tracks) SELECT * FROM (WITH hidden AS "
    "MATERIALIZED (SELECT tg.genre_id, COUNT(*) AS n FROM track u CROSS JOIN track_genre tg ON "
    "tg.track_id = u.id WHERE u.library_id = ?1 AND u.is_available = 0 GROUP BY tg.genre_id) "
    "SELECT g.id, ?1, (SELECT COUNT(*) FROM track_genre tg WHERE tg.genre_id = g.id) - "
    "COALESCE((SELECT h.n FROM hidden h WHERE h.genre_id = g.id), 0) AS n FROM genre g WHERE "
    "g.library_id = ?1) WHERE n > 0 ON CONFLICT (genre_id) DO UPDATE SET tracks = "
    "excluded.tracks WHERE tracks <> excluded.tracks",
};

// Every column of a derived row is an integer or a text, never NULL.
using Value = std::variant<std::int64_t, std::string>;
using Rows = std::vector<std::vector<Value>>;

Rows sorted_rows(storage::Connection& connection, std::string_view sql,
                 const std::string& library) {
    auto stmt = connection.cached(sql);
    stmt.bind(1, library);
    Rows rows;
    while (stmt.step()) {
        const auto row = stmt.row();
        std::vector<Value> values;
        values.reserve(static_cast<std::size_t>(row.column_count()));
        for (int i = 0; i < row.column_count(); ++i) {
            if (row.storage_class(i) == storage::StorageClass::Integer) {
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

void bind_value(storage::Statement& stmt, int index, const Value& value) {
    if (const auto* number = std::get_if<std::int64_t>(&value)) {
        stmt.bind(index, *number);
    } else {
        stmt.bind(index, std::get<std::string>(value));
    }
}

// The texts of the credits read in one pass, each kept once and known by its number, so that
// the counting below compares and stores small integers.
class Texts {
public:
    std::uint32_t number(std::string_view text) {
        const auto found = numbers_.find(text);
        if (found != numbers_.end()) {
            return found->second;
        }
        texts_.emplace_back(text); // a deque never moves its elements: the views stay valid
        const auto number = static_cast<std::uint32_t>(texts_.size() - 1);
        numbers_.emplace(texts_.back(), number);
        return number;
    }
    const std::string& text(std::uint32_t number) const { return texts_[number]; }

private:
    std::deque<std::string> texts_;
    std::unordered_map<std::string_view, std::uint32_t> numbers_;
};

struct WantedRows {
    Rows album_participants;
    Rows role_stats;
};

// What the available tracks give, counted from one pass over their credits: per album, artist,
// role and sub-role the smallest position held, numbered from 0 within the album and role by that
// position, then sub-role, then artist id (the numbering runs across sub-roles); per artist and
// role the distinct albums (a track without one adds none) and the distinct tracks.
WantedRows wanted_rows(storage::Connection& connection, const std::string& library) {
    constexpr std::uint32_t no_album = std::numeric_limits<std::uint32_t>::max();
    Texts texts;
    // (album, role, artist, sub-role) -> the smallest position; ordered so that the rows of one
    // album and role lie together.
    std::map<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>, std::int64_t>
        positions;
    struct Counted {
        std::vector<std::uint32_t> albums;
        std::vector<std::int64_t> tracks; // by rowid: one per track, as its id is
    };
    std::map<std::pair<std::uint32_t, std::uint32_t>, Counted> per_role; // (artist, role)
    {
        auto stmt = connection.cached(credits_sql);
        stmt.bind(1, library);
        while (stmt.step()) {
            const auto row = stmt.row();
            const auto track = row.integer(0);
            const auto album = row.is_null(1) ? no_album : texts.number(row.text(1));
            const auto artist = texts.number(row.text(2));
            const auto role = texts.number(row.text(3));
            const auto sub_role = texts.number(row.text(4));
            const auto position = row.integer(5);
            if (album != no_album) {
                const auto [held, added] =
                    positions.try_emplace({album, role, artist, sub_role}, position);
                if (!added && position < held->second) {
                    held->second = position;
                }
            }
            auto& counted = per_role[{artist, role}];
            if (album != no_album) {
                counted.albums.push_back(album);
            }
            counted.tracks.push_back(track);
        }
    }

    WantedRows wanted;
    struct Placed {
        std::int64_t position;
        const std::string* sub_role;
        const std::string* artist;
    };
    std::vector<Placed> group;
    for (auto at = positions.begin(); at != positions.end();) {
        const auto album = std::get<0>(at->first);
        const auto role = std::get<1>(at->first);
        group.clear();
        for (; at != positions.end() && std::get<0>(at->first) == album &&
               std::get<1>(at->first) == role;
             ++at) {
            group.push_back({at->second, &texts.text(std::get<3>(at->first)),
                             &texts.text(std::get<2>(at->first))});
        }
        std::sort(group.begin(), group.end(), [](const Placed& a, const Placed& b) {
            return std::tie(a.position, *a.sub_role, *a.artist) <
                   std::tie(b.position, *b.sub_role, *b.artist);
        });
        std::int64_t number = 0;
        for (const auto& placed : group) {
            wanted.album_participants.push_back({texts.text(album), *placed.artist, library,
                                                 texts.text(role), *placed.sub_role, number++});
        }
    }
    const auto distinct = [](auto& numbers) {
        std::sort(numbers.begin(), numbers.end());
        return static_cast<std::int64_t>(std::unique(numbers.begin(), numbers.end()) -
                                         numbers.begin());
    };
    for (auto& [key, counted] : per_role) {
        wanted.role_stats.push_back({texts.text(key.first), library, texts.text(key.second),
                                     distinct(counted.albums), distinct(counted.tracks)});
    }
    std::sort(wanted.album_participants.begin(), wanted.album_participants.end());
    std::sort(wanted.role_stats.begin(), wanted.role_stats.end());
    return wanted;
}

// The wanted rows are computed once and compared in memory with the rows held (a few per album
// or artist).
void write_differences(storage::Connection& connection, const DerivedTable& table,
                       const Rows& wanted, const std::string& library) {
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

// What the local neighbours of an artist are scored by, per canonical name of the library (the
// names are what similar songs score, and several artist rows may carry one): the genre names of
// the available tracks the name is credited on as track artist, and the sum and number of those
// tracks' years, each track once per name. Similar songs read them while the library owes
// nothing. Counted in memory from four index walks (the artists' names, the available tracks'
// track-artist credits, the year index and the genre links), with no track row read, so that a
// large library's derivation holds the write lock briefly; only the differences are written.
const DerivedTable name_genres_table{
    "SELECT genre_name, artist_name, library_id FROM artist_name_genre WHERE library_id = ?1",
    "DELETE FROM artist_name_genre WHERE genre_name = ? AND artist_name = ? AND library_id = ?",
    {0, 1, 2},
    "INSERT INTO artist_name_genre (genre_name, artist_name, library_id) VALUES (?, ?, ?)"};

const DerivedTable name_years_table{
    "SELECT artist_name, library_id, year_sum, year_tracks FROM artist_name_years WHERE "
    "library_id = ?1",
    "DELETE FROM artist_name_years WHERE artist_name = ? AND library_id = ?",
    {0, 1},
    "INSERT INTO artist_name_years (artist_name, library_id, year_sum, year_tracks) VALUES (?, ?, "
    "?, ?)"};

// The rows the artist-name summaries of the library should hold.
struct NameSummaries {
    Rows genres;
    Rows years;
};

NameSummaries wanted_name_summaries(storage::Connection& connection, const std::string& library) {
    Texts texts;
    std::unordered_map<std::string, std::uint32_t> artist_names; // artist id -> name number
    {
        auto stmt =
            connection.cached("SELECT id, canonical_name FROM artist WHERE library_id = ?1");
        stmt.bind(1, library);
        while (stmt.step()) {
            const auto row = stmt.row();
            artist_names.emplace(std::string(row.text(0)), texts.number(row.text(1)));
        }
    }
    // Each available track with a track-artist credit, and the distinct names credited.
    std::unordered_map<std::string, std::uint32_t> tracks;
    std::vector<std::vector<std::uint32_t>> track_names;
    {
        auto stmt = connection.cached(
            "SELECT t.id, tp.artist_id FROM track t CROSS JOIN track_participant tp ON "
            "tp.track_id = t.id WHERE t.library_id = ?1 AND t.is_available = 1 AND tp.role = "
            "'artist'");
        stmt.bind(1, library);
        while (stmt.step()) {
            const auto row = stmt.row();
            const auto name = artist_names.find(std::string(row.text(1)));
            if (name == artist_names.end()) {
                continue;
            }
            const auto [at, added] = tracks.try_emplace(std::string(row.text(0)),
                                                        static_cast<std::uint32_t>(tracks.size()));
            if (added) {
                track_names.emplace_back();
            }
            auto& held = track_names[at->second];
            if (std::find(held.begin(), held.end(), name->second) == held.end()) {
                held.push_back(name->second);
            }
        }
    }
    std::map<std::uint32_t, std::pair<std::int64_t, std::int64_t>> years; // name -> (sum, tracks)
    {
        auto stmt = connection.cached(storage::without_deferred_indexes(
            connection,
            "SELECT id, year FROM track INDEXED BY track_song_year_page_idx WHERE year IS NOT "
            "NULL AND library_id = ?1 AND is_available = 1"));
        stmt.bind(1, library);
        while (stmt.step()) {
            const auto row = stmt.row();
            const auto at = tracks.find(std::string(row.text(0)));
            if (at == tracks.end()) {
                continue;
            }
            for (const auto name : track_names[at->second]) {
                auto& [sum, count] = years[name];
                sum += row.integer(1);
                ++count;
            }
        }
    }
    std::set<std::pair<std::uint32_t, std::uint32_t>> genres; // (genre name, artist name)
    {
        auto stmt = connection.cached(
            "SELECT g.canonical_name, tg.track_id FROM genre g CROSS JOIN track_genre tg ON "
            "tg.genre_id = g.id WHERE g.library_id = ?1");
        stmt.bind(1, library);
        while (stmt.step()) {
            const auto row = stmt.row();
            const auto at = tracks.find(std::string(row.text(1)));
            if (at == tracks.end()) {
                continue;
            }
            const auto genre = texts.number(row.text(0));
            for (const auto name : track_names[at->second]) {
                genres.emplace(genre, name);
            }
        }
    }
    Rows wanted_genres;
    wanted_genres.reserve(genres.size());
    for (const auto& [genre, name] : genres) {
        wanted_genres.push_back({texts.text(genre), texts.text(name), library});
    }
    std::sort(wanted_genres.begin(), wanted_genres.end());
    Rows wanted_years;
    wanted_years.reserve(years.size());
    for (const auto& [name, sums] : years) {
        wanted_years.push_back({texts.text(name), library, sums.first, sums.second});
    }
    std::sort(wanted_years.begin(), wanted_years.end());
    return {std::move(wanted_genres), std::move(wanted_years)};
}

void write_name_summaries(storage::Connection& connection, const NameSummaries& wanted,
                          const std::string& library) {
    write_differences(connection, name_genres_table, wanted.genres, library);
    write_differences(connection, name_years_table, wanted.years, library);
}

void write_name_summaries(storage::Connection& connection, const std::string& library) {
    write_name_summaries(connection, wanted_name_summaries(connection, library), library);
}

template <std::size_t N>
void run_each(storage::Connection& connection, const std::string_view (&statements)[N],
              const util::Uuid& library_id) {
    const std::string library = library_id.to_string();
    for (const auto sql : statements) {
        connection.cached(storage::without_deferred_indexes(connection, sql))
            .bind(1, library)
            .run();
    }
}

// Per album or artist, the value the offers give (none: NULL).
using Chosen = std::unordered_map<std::string, std::optional<std::string>>;

struct Counted {
    Chosen chosen;
    Chosen held; // the value each row holds, as the same read saw it
};

Counted count_majority(storage::Connection& connection, const Majority& majority,
                       const std::string& library) {
    struct Offered {
        std::int64_t times = 0;
        std::string first; // the smallest order key of the rows offering it
    };
    struct Held {
        std::optional<std::string> value;
        std::map<std::string, Offered> offered; // by value, in byte order
    };
    std::unordered_map<std::string, Held> held;
    {
        auto stmt = connection.cached(majority.offered);
        stmt.bind(1, library);
        while (stmt.step()) {
            const auto row = stmt.row();
            auto& one = held[std::string(row.text(0))];
            if (!row.is_null(2)) {
                const auto key = row.text(3);
                auto [at, added] = one.offered.try_emplace(std::string(row.text(2)));
                if (added || key < at->second.first) {
                    at->second.first = std::string(key);
                }
                ++at->second.times;
            } else if (!row.is_null(1)) {
                one.value = std::string(row.text(1));
            }
        }
    }
    Counted out;
    out.chosen.reserve(held.size());
    out.held.reserve(held.size());
    for (const auto& [id, one] : held) {
        const std::pair<const std::string, Offered>* best = nullptr;
        // In value order, so that of two equally good values the smaller is kept.
        for (const auto& candidate : one.offered) {
            if (!best || candidate.second.times > best->second.times ||
                (candidate.second.times == best->second.times &&
                 candidate.second.first < best->second.first)) {
                best = &candidate;
            }
        }
        out.chosen.emplace(id, best ? std::optional<std::string>(best->first) : std::nullopt);
        out.held.emplace(id, one.value);
    }
    return out;
}

void write_chosen(storage::Connection& connection, const Majority& majority, const Chosen& chosen,
                  const Chosen& held) {
    for (const auto& [id, value] : chosen) {
        const auto at = held.find(id);
        if (at == held.end() || at->second != value) {
            connection.cached(majority.update).bind(1, id).bind(2, value).run();
        }
    }
}

void write_majority(storage::Connection& connection, const Majority& majority,
                    const std::string& library) {
    const Counted counted = count_majority(connection, majority, library);
    write_chosen(connection, majority, counted.chosen, counted.held);
}

// The values the rows hold now, read again under the write lock (a few per album or artist).
Chosen held_values(storage::Connection& connection, const Majority& majority,
                   const std::string& library) {
    Chosen held;
    auto stmt = connection.cached(majority.held);
    stmt.bind(1, library);
    while (stmt.step()) {
        const auto row = stmt.row();
        held.emplace(std::string(row.text(0)),
                     row.is_null(1) ? std::nullopt : std::optional<std::string>(row.text(1)));
    }
    return held;
}

} // namespace

void consolidate_sort_names(storage::Connection& connection, const util::Uuid& library_id) {
    const std::string library = library_id.to_string();
    write_majority(connection, album_sort_names, library);
    write_majority(connection, artist_sort_names, library);
}

void rederive_library(storage::Connection& connection, const util::Uuid& library_id) {
    const std::string library = library_id.to_string();
    write_majority(connection, album_release_ids, library);
    write_majority(connection, artist_id_tags, library);
    const WantedRows wanted = wanted_rows(connection, library);
    write_differences(connection, album_participants_table, wanted.album_participants, library);
    write_differences(connection, role_stats_table, wanted.role_stats, library);
    run_each(connection, cleanup_statements, library_id);
    write_name_summaries(connection, library);
}

void mark_derivations_owed(storage::Connection& transaction, const util::Uuid& library_id) {
    transaction.cached("UPDATE library SET derivations_owed = derivations_owed + 1 WHERE id = ?")
        .bind(1, library_id.to_string())
        .run();
}

// A library without a row owes: deriving it finds nothing to do, skipping it could be wrong.
std::int64_t owed_derivations(storage::Connection& connection, const util::Uuid& library_id) {
    auto stmt = connection.cached("SELECT derivations_owed FROM library WHERE id = ?");
    stmt.bind(1, library_id.to_string());
    return stmt.scalar_int().value_or(1);
}

void settle_derivations(storage::Connection& transaction, const util::Uuid& library_id,
                        std::int64_t owed_when_started) {
    transaction
        .cached("UPDATE library SET derivations_owed = 0 WHERE id = ? AND derivations_owed = ?")
        .bind(1, library_id.to_string())
        .bind(2, owed_when_started)
        .run();
}

struct DerivationCounts::Parts {
    // The count a part was counted with, and what it counted.
    template <typename Counted>
    using Seen = std::pair<std::int64_t, Counted>;
    // In the order of `majorities` below.
    std::array<Seen<Chosen>, 4> majorities;
    Seen<WantedRows> credits;
    Seen<NameSummaries> names;
};

DerivationCounts::DerivationCounts(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
DerivationCounts::DerivationCounts(DerivationCounts&&) noexcept = default;
DerivationCounts& DerivationCounts::operator=(DerivationCounts&&) noexcept = default;
DerivationCounts::~DerivationCounts() = default;

namespace {

const std::array<const Majority*, 4> majorities = {&album_sort_names, &artist_sort_names,
                                                   &album_release_ids, &artist_id_tags};

Chosen chosen_values(storage::Connection& connection, std::size_t majority,
                     const std::string& library) {
    return count_majority(connection, *majorities[majority], library).chosen;
}

} // namespace

DerivationCounts count_derivations(const storage::Database& db, const util::Uuid& library_id) {
    const std::string library = library_id.to_string();
    auto parts = std::make_unique<DerivationCounts::Parts>();
    const auto seen = [&](const auto& count) {
        auto connection = db.acquire();
        storage::ReadTransaction snapshot(*connection);
        const std::int64_t owed = owed_derivations(*connection, library_id);
        return std::make_pair(owed, count(*connection));
    };
    // The credits' count is about as long as all the others together.
    std::exception_ptr failed;
    {
        const std::jthread other([&] {
            try {
                parts->credits =
                    seen([&](storage::Connection& c) { return wanted_rows(c, library); });
            } catch (...) {
                failed = std::current_exception();
            }
        });
        parts->names =
            seen([&](storage::Connection& c) { return wanted_name_summaries(c, library); });
        for (std::size_t majority = 0; majority < majorities.size(); ++majority) {
            parts->majorities[majority] =
                seen([&](storage::Connection& c) { return chosen_values(c, majority, library); });
        }
    }
    if (failed) {
        std::rethrow_exception(failed);
    }
    return DerivationCounts(std::move(parts));
}

std::int64_t rederive_beside_writers(const storage::Database& db, const util::Uuid& library_id,
                                     std::int64_t owed_when_started,
                                     std::optional<DerivationCounts> counted) {
    const std::string library = library_id.to_string();
    if (!counted) {
        counted.emplace(count_derivations(db, library_id));
    }
    auto& parts = counted->parts();
    std::int64_t rewrites = 0;
    // Each part is written in a transaction of its own if the count it was counted with still
    // stands (no writer changed a source since), else counted again there. What a part writes
    // is set against the rows as they are under the lock.
    const auto part = [&](auto& seen, const auto& count, const auto& write) {
        auto guard = storage::write_lock(db);
        auto tx = storage::begin_immediate(db);
        if (owed_derivations(*tx, library_id) != seen.first) {
            ++rewrites;
            seen.second = count(*tx);
        }
        write(*tx, seen.second);
        tx.commit();
    };
    for (std::size_t majority = 0; majority < majorities.size(); ++majority) {
        part(
            parts.majorities[majority],
            [&](storage::Connection& tx) { return chosen_values(tx, majority, library); },
            [&](storage::Connection& tx, const Chosen& chosen) {
                write_chosen(tx, *majorities[majority], chosen,
                             held_values(tx, *majorities[majority], library));
            });
    }
    part(
        parts.credits, [&](storage::Connection& tx) { return wanted_rows(tx, library); },
        [&](storage::Connection& tx, const WantedRows& wanted) {
            write_differences(tx, album_participants_table, wanted.album_participants, library);
            write_differences(tx, role_stats_table, wanted.role_stats, library);
        });
    // Similar songs read the name summaries only while the library owes nothing, so they are
    // brought up to date in the transaction that settles the count; they are counted beside
    // the writers as the parts are (read under the lock, a library's whole credits held it for
    // some 400 ms at 100,000 tracks).
    part(
        parts.names, [&](storage::Connection& tx) { return wanted_name_summaries(tx, library); },
        [&](storage::Connection& tx, const NameSummaries& wanted) {
            run_each(tx, cleanup_statements, library_id);
            write_name_summaries(tx, wanted, library);
            settle_derivations(tx, library_id, owed_when_started);
        });
    return rewrites;
}

} // namespace tarnwick::catalog
