// The search with a window per list, and the listing of everything.

#include "services/discovery/search.hpp"

#include "catalog/apply.hpp"
#include "catalog/read_support.hpp"
#include "catalog/reads_fixture.hpp"
#include "catalog/song_json.hpp"
#include "storage/catalog/search_text.hpp"
#include "storage/rows/song_view.hpp"
#include "storage/rows_test_support.hpp"
#include "util/service_error.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

namespace tarnwick {
namespace {

using reads_test::Catalogue;
using reads_test::ids_of;
using rows_test::service_kind_of;
using util::Uuid;

// A search's three lists with every value they carry (the songs as their answer writes them).
std::string written(const services::discovery::SearchResult& result) {
    std::ostringstream out;
    const auto opt = [](const auto& value) {
        std::ostringstream text;
        if (value) {
            text << *value;
        } else {
            text << "-";
        }
        return text.str();
    };
    for (const auto& a : result.artists) {
        out << a.id.to_string() << ' ' << a.library_id.to_string() << ' ' << a.name << ' '
            << opt(a.artwork_hash) << ' ' << opt(a.musicbrainz_id) << ' ' << opt(a.sort_name) << ' '
            << opt(a.starred_at) << ' ' << opt(a.user_rating);
        for (const auto& role : a.roles) {
            out << ' ' << role;
        }
        out << '\n';
    }
    for (const auto& a : result.albums) {
        out << a.id.to_string() << ' ' << a.title << ' ' << opt(a.artist) << ' '
            << opt(a.artwork_hash) << ' ' << opt(a.year) << ' ' << a.is_compilation << ' '
            << opt(a.sort_name) << ' ' << opt(a.starred_at) << ' ' << opt(a.user_rating) << ' '
            << a.play_count << ' ' << opt(a.last_played_at) << ' ' << a.song_count << ' '
            << a.duration_ms;
        for (const auto& artist : a.artists) {
            out << " artist " << artist.id.to_string() << ' ' << artist.name;
        }
        for (const auto& genre : a.genres) {
            out << " genre " << genre;
        }
        for (const auto& disc : a.disc_titles) {
            out << " disc " << disc.disc << ' ' << disc.title;
        }
        out << '\n';
    }
    for (const auto& song : result.songs) {
        std::string text;
        catalog::write_song(text, storage::rows::song_view(song));
        out << text << '\n';
    }
    return out.str();
}

class SearchPagesTest : public ::testing::Test {
protected:
    SearchPagesTest() {
        cat.member(lib, bob);
        for (const char* name : {"Élève", "Eleven", "Other"}) {
            const Uuid id = cat.artist(lib, name);
            cat.exec("INSERT INTO artist_fts (rowid, artist_id, library_id, name, sort_name) "
                     "VALUES ((SELECT rowid FROM artist WHERE id = ?1), ?1, ?, ?, '')",
                     {id.to_string(), lib.to_string(), name});
            artists.push_back(id);
        }
        album = cat.album(lib, "Record");
        for (const char* title : {"b song", "a song", "c tune"}) {
            const Uuid id = cat.track(lib, {.title = title, .album = album});
            cat.exec("INSERT INTO track_fts (rowid, track_id, library_id, title, album, artists, "
                     "genres) VALUES ((SELECT rowid FROM track WHERE id = ?1), ?1, ?, ?, 'Record', "
                     "'', '')",
                     {id.to_string(), lib.to_string(), title});
            songs.push_back(id);
        }
        const Uuid hidden_artist = cat.artist(hidden, "Eleve hidden");
        cat.exec("INSERT INTO artist_fts (rowid, artist_id, library_id, name, sort_name) VALUES "
                 "((SELECT rowid FROM artist WHERE id = ?1), ?1, ?, 'Eleve hidden', '')",
                 {hidden_artist.to_string(), hidden.to_string()});
    }

    Catalogue cat;
    Uuid owner = cat.account("owner");
    Uuid bob = cat.account("bob");
    Uuid lib = cat.library("L", owner);
    Uuid hidden = cat.library("H", owner);
    std::vector<Uuid> artists;
    std::vector<Uuid> songs;
    Uuid album;
};

TEST_F(SearchPagesTest, DiacriticsFoldAndEachListKeepsItsOwnWindow) {
    const auto found = services::discovery::full_text_search(
        cat.db(), bob, "eleve", {}, {.artists = {0, 20}, .albums = {0, 20}, .songs = {0, 20}});
    // NOCASE folds ASCII only: "Élève" sorts after every ASCII name.
    EXPECT_EQ(ids_of(found.artists), (std::vector<Uuid>{artists[1], artists[0]}));
    EXPECT_TRUE(found.albums.empty());
    EXPECT_TRUE(found.songs.empty());

    const auto paged = services::discovery::full_text_search(
        cat.db(), bob, "song", {}, {.artists = {0, 1}, .albums = {0, 1}, .songs = {1, 1}});
    EXPECT_EQ(ids_of(paged.songs), (std::vector<Uuid>{songs[0]})); // "a song", then "b song"
    EXPECT_EQ(ids_of(paged.albums), (std::vector<Uuid>{album}));
}

TEST_F(SearchPagesTest, EverythingIsListedInNameOrderWithoutAText) {
    const auto all = services::discovery::list_everything(
        cat.db(), bob, {}, {.artists = {1, 20}, .albums = {0, 20}, .songs = {0, 2}});
    EXPECT_EQ(ids_of(all.artists), (std::vector<Uuid>{artists[2], artists[0]}));
    EXPECT_EQ(ids_of(all.albums), (std::vector<Uuid>{album}));
    EXPECT_EQ(ids_of(all.songs), (std::vector<Uuid>{songs[1], songs[0]}));
    const std::vector<Uuid> foreign{hidden};
    const auto none = services::discovery::list_everything(cat.db(), bob, foreign, {});
    EXPECT_TRUE(none.artists.empty() && none.albums.empty() && none.songs.empty());
}

TEST_F(SearchPagesTest, WindowsOutsideTheirBoundsAreInvalid) {
    for (const services::discovery::SearchPage bad :
         {services::discovery::SearchPage{0, 0}, services::discovery::SearchPage{0, 501},
          services::discovery::SearchPage{-1, 1}}) {
        EXPECT_EQ(service_kind_of([&] {
                      services::discovery::list_everything(
                          cat.db(), bob, {}, {.artists = {}, .albums = {}, .songs = bad});
                  }),
                  util::ServiceError::Kind::Invalid);
        EXPECT_EQ(service_kind_of([&] {
                      services::discovery::full_text_search(
                          cat.db(), bob, "", {}, {.artists = {}, .albums = bad, .songs = {}});
                  }),
                  util::ServiceError::Kind::Invalid);
    }
}

// A search's functions are registered on each connection once: a connection opened after
// another closed (it may take the closed one's address) gets them too.
TEST_F(SearchPagesTest, ConnectionsOpenedAfterOthersClosedSearchToo) {
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        const storage::Database pool = storage::testing::open_database(cat.file(), 1);
        const auto found = services::discovery::full_text_search(
            pool, bob, "song", {}, {.artists = {0, 10}, .albums = {0, 10}, .songs = {0, 10}});
        EXPECT_EQ(ids_of(found.songs), (std::vector<Uuid>{songs[1], songs[0]}));
    }
}

// A connection keeps a search's matches while the index stays as they were read from, and the
// database keeps a search's answer while the index and the tables the answer read stand: after
// each kind of write to either index (by any writer, here plain statements, which move no
// counter), after writes to the tables the answer shows, and after writes that change nothing it
// shows, a search answers what one of a new database handle answers, value for value (a small
// answer, which is kept, and one too large to keep). At the end, more expressions than a
// connection keeps are searched in turn, so that kept ones are let go and read again.
TEST_F(SearchPagesTest, KeptMatchesAnswerAsFreshOnesAfterEveryKindOfWrite) {
    const storage::Database kept = storage::testing::open_database(cat.file(), 1);
    std::vector<std::string> texts = {"song", "s", "eleve", "el", "tune", "other"};
    const std::vector<services::discovery::SearchPages> windows = {
        {.artists = {0, 50}, .albums = {0, 50}, .songs = {0, 50}},
        {.artists = {0, 500}, .albums = {0, 500}, .songs = {1, 500}}};
    auto check = [&](const std::string& step) {
        const storage::Database fresh = storage::testing::open_database(cat.file(), 1);
        for (const auto& pages : windows) {
            for (const std::string& text : texts) {
                SCOPED_TRACE(step + ": " + text + ", songs from " +
                             std::to_string(pages.songs.offset));
                const auto got = services::discovery::full_text_search(kept, bob, text, {}, pages);
                const auto want =
                    services::discovery::full_text_search(fresh, bob, text, {}, pages);
                EXPECT_EQ(ids_of(got.songs), ids_of(want.songs));
                EXPECT_EQ(ids_of(got.albums), ids_of(want.albums));
                EXPECT_EQ(ids_of(got.artists), ids_of(want.artists));
                EXPECT_EQ(written(got), written(want));
            }
        }
    };
    check("first");
    // The index alone first, while every answer of the first round is kept: no counter moves.
    cat.db().acquire()->exec("UPDATE track_fts SET album = 'Other' WHERE title = 'c tune'");
    check("an album text changed, nothing else");
    const Uuid added = cat.track(lib, {.title = "new song", .album = album});
    const Uuid artist = cat.artist(lib, "New Eleven");
    const std::string track_row =
        "(SELECT rowid FROM track WHERE id = '" + added.to_string() + "')";
    const std::string artist_row =
        "(SELECT rowid FROM artist WHERE id = '" + artist.to_string() + "')";
    struct Write {
        const char* what;
        std::string sql;
    };
    const std::vector<Write> writes = {
        {"a track's row added", "INSERT INTO track_fts (rowid, track_id, library_id, title, album, "
                                "artists, genres) VALUES (" +
                                    track_row + ", '" + added.to_string() + "', '" +
                                    lib.to_string() + "', 'new song', 'Record', '', '')"},
        {"a title changed", "UPDATE track_fts SET title = 'c tune' WHERE rowid = " + track_row},
        {"an album text changed", "UPDATE track_fts SET album = 'Other' WHERE title = 'a song'"},
        {"a track's row deleted", "DELETE FROM track_fts WHERE title = 'b song'"},
        {"an artist's row added", "INSERT INTO artist_fts (rowid, artist_id, library_id, name, "
                                  "sort_name) VALUES (" +
                                      artist_row + ", '" + artist.to_string() + "', '" +
                                      lib.to_string() + "', 'New Eleven', '')"},
        {"an artist's name changed", "UPDATE artist_fts SET name = 'Other' WHERE name = 'Eleven'"},
        {"an artist's row deleted", "DELETE FROM artist_fts WHERE name = 'Élève'"},
        {"a write rolled back", "BEGIN; DELETE FROM track_fts; DELETE FROM artist_fts; ROLLBACK"},
        {"other tables only", "UPDATE track SET is_available = 0 WHERE title = 'c tune'"},
        {"a song starred", "INSERT INTO user_star (user_id, entity_type, entity_id, starred_at) "
                           "SELECT '" +
                               bob.to_string() +
                               "', 'track', id, 7 FROM track WHERE "
                               "title = 'a song'"},
        {"an album and an artist rated",
         "INSERT INTO user_rating (user_id, entity_type, entity_id, rating, updated_at) VALUES ('" +
             bob.to_string() + "', 'album', '" + album.to_string() + "', 4, 1), ('" +
             bob.to_string() + "', 'artist', '" + artists[1].to_string() + "', 2, 1)"},
        {"a song played", "INSERT INTO play_summary (user_id, track_id, play_count, "
                          "last_played_at) SELECT '" +
                              bob.to_string() +
                              "', id, 3, 9 FROM track "
                              "WHERE title = 'b song'"},
        {"a title corrected", "INSERT INTO track_override (track_id, library_id, title, "
                              "updated_at) SELECT id, library_id, 'Corrected', 1 FROM track "
                              "WHERE title = 'a song'"},
        {"an album renamed",
         "UPDATE album SET title = 'Renamed' WHERE id = '" + album.to_string() + "'"},
        {"an artist renamed in its row only",
         "UPDATE artist SET name = 'Elevens' WHERE id = '" + artists[1].to_string() + "'"},
        {"a star on an account that does not search",
         "INSERT INTO user_star (user_id, entity_type, entity_id, starred_at) VALUES ('" +
             owner.to_string() + "', 'album', '" + album.to_string() + "', 5)"},
        {"the library left",
         "DELETE FROM library_member WHERE user_id = '" + bob.to_string() + "'"},
        {"the library joined again", "INSERT INTO library_member (library_id, user_id, role, "
                                     "created_at) VALUES ('" +
                                         lib.to_string() + "', '" + bob.to_string() +
                                         "', 'listener', 1)"},
        {"every row deleted", "DELETE FROM track_fts; DELETE FROM artist_fts"},
    };
    for (const Write& write : writes) {
        cat.db().acquire()->exec(write.sql);
        check(write.what);
    }
    cat.db().acquire()->exec("INSERT INTO track_fts (rowid, track_id, library_id, title, album, "
                             "artists, genres) SELECT rowid, id, library_id, title, 'Record', '', "
                             "'' FROM track; INSERT INTO artist_fts (rowid, artist_id, library_id, "
                             "name, sort_name) SELECT rowid, id, library_id, name, '' FROM artist");
    texts.insert(texts.end(), {"record", "c", "new", "b", "a", "o", "e", "n", "t", "r"});
    check("more expressions than are kept");
    check("more expressions than are kept, again");
}

// A catalogue where a common word matches thousands of tracks (the lists are then found by
// walking the name order) and a rarer one a few (found from the matches): titles equal but for
// case, tracks and albums of a second visible library and of a library the caller cannot see,
// unavailable tracks, and albums whose only matching tracks are unavailable.
class SearchOrderTest : public ::testing::Test {
protected:
    SearchOrderTest() {
        cat.member(lib, bob);
        cat.member(other, bob);
        std::string lib_albums = "[";
        for (const char* title : {"Alpha", "alpha", "ALPHA", "Beta", "gamma"}) {
            lib_albums +=
                (lib_albums.size() > 1 ? ",\"" : "\"") + cat.album(lib, title).to_string() + "\"";
        }
        lib_albums += "]";
        const std::string other_albums = "[\"" + cat.album(other, "alpha").to_string() + "\",\"" +
                                         cat.album(other, "Delta").to_string() + "\"]";
        // Written as a scan writes a batch: the new tracks' attention shares are counted once
        // at the end, not album by album for every track (each album here holds a thousand, and
        // a recount per track would make the fixture quadratic).
        {
            auto guard = storage::write_lock(cat.db());
            auto conn = cat.db().acquire();
            conn->exec("BEGIN IMMEDIATE");
            catalog::DeferredAttention deferred;
            for (int i = 0; i < 5000; ++i) {
                if (i % 13 != 0) { // the unavailable ones are not counted at all
                    char id[40];
                    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", 5000 - i);
                    catalog::defer_attention(*conn, deferred, id);
                }
            }
            auto fill = conn->prepare(
                "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 4999) "
                "INSERT INTO track (id, library_id, album_id, relative_path, file_size, "
                "file_modified_at, quick_hash, full_hash, title, duration_ms, is_available, "
                "created_at, updated_at) SELECT printf('00000000-0000-4000-8000-%012d', 5000 - i), "
                "CASE WHEN i % 11 = 0 THEN ?3 WHEN i % 7 = 0 THEN ?2 ELSE ?1 END, CASE WHEN i % 11 "
                "= 0 THEN NULL WHEN i % 7 = 0 THEN json_extract(?5, '$[' || (i % 2) || ']') ELSE "
                "json_extract(?4, '$[' || (i % 5) || ']') END, 'f' || i || '.flac', 1, 1, ?6, ?6, "
                "CASE i % 3 WHEN 0 THEN 'filler ' WHEN 1 THEN 'Filler ' ELSE 'FILLER ' END || (i % "
                "40), 1000, CASE WHEN i % 13 = 0 THEN 0 ELSE 1 END, 1, 1 FROM n");
            int at = 1;
            for (const std::string& value :
                 std::vector<std::string>{lib.to_string(), other.to_string(), hidden.to_string(),
                                          lib_albums, other_albums, reads_test::hash_of('a')}) {
                fill.bind(at++, value);
            }
            fill.run();
            catalog::count_deferred_attention(*conn, deferred);
            conn->exec("COMMIT");
        }
        // "same": a few tracks, equal but for case, in both visible libraries and the hidden one.
        for (const auto& [library, title] :
             std::vector<std::pair<Uuid, std::string>>{{lib, "Same"},
                                                       {other, "same"},
                                                       {lib, "SAME"},
                                                       {hidden, "same"},
                                                       {other, "Same filler"},
                                                       {lib, "a same"}}) {
            cat.track(library, {.title = title});
        }
        cat.track(lib, {.title = "same", .available = false});
        // Albums seen only through unavailable matching tracks.
        const Uuid quiet = cat.album(lib, "Quiet");
        cat.track(lib, {.title = "unrelated", .album = quiet});
        cat.track(lib, {.title = "same filler", .album = quiet, .available = false});
        for (const auto& [library, name] : std::vector<std::pair<Uuid, std::string>>{
                 {lib, "Same Artist"}, {other, "same artist"}, {hidden, "Same artist"}}) {
            const Uuid id = cat.artist(library, name);
            cat.exec("INSERT INTO artist_fts (rowid, artist_id, library_id, name, sort_name) "
                     "VALUES ((SELECT rowid FROM artist WHERE id = ?1), ?1, ?, ?, '')",
                     {id.to_string(), library.to_string(), name});
        }
        cat.exec("INSERT INTO track_fts (rowid, track_id, library_id, title, album, artists, "
                 "genres) SELECT rowid, id, library_id, title, '', '', '' FROM track");
        // Enough "filler" artists that their list is walked too, names equal but for case across
        // the three libraries; their index rows written in another order than the artists'.
        cat.exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 4999) "
                 "INSERT INTO artist (id, library_id, name, canonical_name, created_at, "
                 "updated_at) SELECT printf('00000000-0000-4000-9000-%012d', 5000 - i), CASE "
                 "WHEN i % 11 = 0 THEN ?3 WHEN i % 7 = 0 THEN ?2 ELSE ?1 END, CASE i % 3 WHEN 0 "
                 "THEN 'filler ' WHEN 1 THEN 'Filler ' ELSE 'FILLER ' END || (i % 40), 'filler ' "
                 "|| (i % 40), 1, 1 FROM n",
                 {lib.to_string(), other.to_string(), hidden.to_string()});
        cat.exec("INSERT INTO artist_fts (rowid, artist_id, library_id, name, sort_name) SELECT "
                 "rowid, id, library_id, name, '' FROM artist WHERE canonical_name LIKE 'filler %' "
                 "ORDER BY id DESC");
    }

    // The lists as the plain statements answer them, through the track ids the index stores.
    std::vector<Uuid> plain(const std::string& list_sql, const std::string& text,
                            const std::vector<Uuid>& libraries,
                            services::discovery::SearchPage page) {
        const auto expression = storage::catalog::match_expression(text);
        const auto filter = catalog::library_filter(libraries);
        auto conn = cat.db().acquire();
        auto stmt = conn->prepare(list_sql);
        stmt.bind(1, bob.to_string()).bind(2, filter).bind(3, filter).bind(4, *expression);
        stmt.bind(5, page.limit).bind(6, page.offset);
        std::vector<Uuid> out;
        for (auto row : stmt.rows()) {
            out.push_back(*Uuid::parse(row.text(0)));
        }
        return out;
    }

    std::int64_t matches(const std::string& text, const std::string& index = "track_fts") {
        auto conn = cat.db().acquire();
        auto stmt = conn->prepare(index == "track_fts"
                                      ? "SELECT COUNT(*) FROM track_fts WHERE track_fts MATCH ?"
                                      : "SELECT COUNT(*) FROM artist_fts WHERE artist_fts MATCH ?");
        stmt.bind(1, *storage::catalog::match_expression(text));
        return stmt.scalar_int().value_or(0);
    }

    static constexpr const char* kSongs =
        "SELECT t.id FROM track t JOIN library_member m ON m.library_id=t.library_id WHERE "
        "m.user_id=?1 AND t.is_available=1 AND (?2 IS NULL OR t.library_id IN (SELECT value "
        "FROM json_each(?3))) AND t.id IN (SELECT track_id FROM track_fts WHERE track_fts MATCH "
        "?4) ORDER BY t.title COLLATE NOCASE, t.id LIMIT ?5 OFFSET ?6";
    static constexpr const char* kAlbums =
        "SELECT al.id FROM album al JOIN library_member m ON m.library_id=al.library_id WHERE "
        "m.user_id=?1 AND EXISTS (SELECT 1 FROM track ta WHERE ta.album_id=al.id AND "
        "ta.is_available=1) AND (?2 IS NULL OR al.library_id IN (SELECT value FROM "
        "json_each(?3))) AND al.id IN (SELECT ts.album_id FROM track ts WHERE ts.is_available=1 "
        "AND ts.album_id IS NOT NULL AND ts.id IN (SELECT track_id FROM track_fts WHERE "
        "track_fts MATCH ?4)) ORDER BY al.title COLLATE NOCASE, al.id LIMIT ?5 OFFSET ?6";
    static constexpr const char* kArtists =
        "SELECT ar.id FROM artist ar JOIN library_member m ON m.library_id=ar.library_id WHERE "
        "m.user_id=?1 AND (?2 IS NULL OR ar.library_id IN (SELECT value FROM json_each(?3))) "
        "AND ar.id IN (SELECT artist_id FROM artist_fts WHERE artist_fts MATCH ?4) ORDER BY "
        "ar.name COLLATE NOCASE, ar.id LIMIT ?5 OFFSET ?6";

    Catalogue cat;
    Uuid owner = cat.account("owner");
    Uuid bob = cat.account("bob");
    Uuid lib = cat.library("L", owner);
    Uuid other = cat.library("O", owner);
    Uuid hidden = cat.library("H", owner);
};

TEST_F(SearchOrderTest, ManyAndFewMatchesAnswerWhatThePlainStatementsAnswer) {
    ASSERT_GE(matches("filler"), 4096); // the name order is walked
    ASSERT_LT(matches("same"), 20);     // the matches are sorted
    ASSERT_GE(matches("filler", "artist_fts"), 4096);
    ASSERT_LT(matches("same", "artist_fts"), 20);
    struct Case {
        const char* text;
        std::vector<Uuid> libraries;
        services::discovery::SearchPage page;
    };
    const std::vector<Case> cases = {
        {"filler", {}, {0, 500}},      {"filler", {}, {3300, 500}},  {"filler", {}, {3700, 50}},
        {"filler", {other}, {0, 500}}, {"filler", {other}, {1, 3}},  {"FILL", {}, {499, 2}},
        {"same", {}, {0, 500}},        {"same", {}, {1, 2}},         {"same", {lib}, {0, 500}},
        {"same filler", {}, {0, 500}}, {"same", {hidden}, {0, 500}}, {"nothing", {}, {0, 500}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " offset " + std::to_string(c.page.offset));
        const auto found = services::discovery::full_text_search(
            cat.db(), bob, c.text, c.libraries,
            {.artists = c.page, .albums = c.page, .songs = c.page});
        EXPECT_EQ(ids_of(found.songs), plain(kSongs, c.text, c.libraries, c.page));
        EXPECT_EQ(ids_of(found.albums), plain(kAlbums, c.text, c.libraries, c.page));
        EXPECT_EQ(ids_of(found.artists), plain(kArtists, c.text, c.libraries, c.page));
    }
    // The fixture's ties and hidden rows are in play: the case-equal titles, both libraries.
    const auto all = services::discovery::full_text_search(
        cat.db(), bob, "same", {}, {.artists = {0, 500}, .albums = {0, 500}, .songs = {0, 500}});
    EXPECT_EQ(all.songs.size(), 5u);
    EXPECT_EQ(all.artists.size(), 2u);
    const auto albums = services::discovery::full_text_search(
                            cat.db(), bob, "filler", {},
                            {.artists = {0, 500}, .albums = {0, 500}, .songs = {0, 500}})
                            .albums;
    EXPECT_EQ(albums.size(), 7u); // not "Quiet": its matching track is unavailable
}

// Index rows whose rowids lie far from the others' (a negative one, one past what the matches
// keep one bit each for, one just inside) match as the rest do, in the walked lists and in the
// few-match ones alike.
TEST_F(SearchOrderTest, MatchesWithRowidsFarFromTheOthersAnswerAsTheRestDo) {
    struct Far {
        std::int64_t rowid;
        Uuid library;
        const char* title;
    };
    const std::int64_t edge = std::int64_t{1} << 24;
    const std::vector<Far> far = {
        {std::int64_t{1} << 40, lib, "Same far"},
        {-7, other, "filler far"},
        {edge, lib, "filler edge"},
        {edge - 1, other, "same edge"},
        {edge + 5, other, "same beyond"},
    };
    std::string rowids;
    for (std::size_t i = 0; i < far.size(); ++i) {
        const std::string rowid = std::to_string(far[i].rowid);
        rowids += (i > 0 ? "," : "") + rowid;
        cat.exec("INSERT INTO track (rowid, id, library_id, relative_path, file_size, "
                 "file_modified_at, quick_hash, full_hash, title, duration_ms, is_available, "
                 "created_at, updated_at) VALUES (" +
                     rowid + ", ?1, ?2, ?3, 1, 1, ?4, ?4, ?5, 1000, 1, 1, 1)",
                 {Uuid::v4().to_string(), far[i].library.to_string(), "far" + rowid + ".flac",
                  reads_test::hash_of('b'), far[i].title});
        cat.exec("INSERT INTO artist (rowid, id, library_id, name, canonical_name, created_at, "
                 "updated_at) VALUES (" +
                     rowid + ", ?1, ?2, ?3, lower(?3), 1, 1)",
                 {Uuid::v4().to_string(), far[i].library.to_string(), far[i].title});
    }
    cat.exec("INSERT INTO track_fts (rowid, track_id, library_id, title, album, artists, genres) "
             "SELECT rowid, id, library_id, title, '', '', '' FROM track WHERE rowid IN (" +
             rowids + ")");
    cat.exec("INSERT INTO artist_fts (rowid, artist_id, library_id, name, sort_name) SELECT "
             "rowid, id, library_id, name, '' FROM artist WHERE rowid IN (" +
             rowids + ")");
    ASSERT_GE(matches("filler"), 4096);
    ASSERT_LT(matches("same"), 20);
    struct Case {
        const char* text;
        services::discovery::SearchPage page;
    };
    for (const Case& c : {Case{"filler", {0, 500}}, Case{"filler", {3700, 500}},
                          Case{"far", {0, 500}}, Case{"same", {0, 500}}, Case{"same", {2, 3}},
                          Case{"edge", {0, 500}}, Case{"beyond", {0, 500}}}) {
        SCOPED_TRACE(std::string(c.text) + " offset " + std::to_string(c.page.offset));
        const auto found = services::discovery::full_text_search(
            cat.db(), bob, c.text, {}, {.artists = c.page, .albums = c.page, .songs = c.page});
        EXPECT_EQ(ids_of(found.songs), plain(kSongs, c.text, {}, c.page));
        EXPECT_EQ(ids_of(found.artists), plain(kArtists, c.text, {}, c.page));
    }
    // Every far row is found: each title's own word matches its track and its artist.
    struct Word {
        const char* text;
        std::size_t rows;
    };
    for (const Word w : {Word{"far", 2}, Word{"edge", 2}, Word{"beyond", 1}}) {
        SCOPED_TRACE(w.text);
        const auto found = services::discovery::full_text_search(
            cat.db(), bob, w.text, {},
            {.artists = {0, 500}, .albums = {0, 500}, .songs = {0, 500}});
        EXPECT_EQ(found.songs.size(), w.rows);
        EXPECT_EQ(found.artists.size(), w.rows);
    }
}

} // namespace
} // namespace tarnwick
