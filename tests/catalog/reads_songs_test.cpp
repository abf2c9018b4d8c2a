// Song projection and song queries.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <unordered_set>

#include "catalog/browse.hpp"
#include "catalog/songs.hpp"
#include "reads_fixture.hpp"
#include "storage/decode.hpp"
#include "storage/rows_test_support.hpp"
#include "util/service_error.hpp"

namespace tarnwick {
namespace {

using reads_test::Catalogue;
using reads_test::ids_of;
using reads_test::TrackSpec;
using rows_test::service_kind_of;
using util::Uuid;

class SongReads : public ::testing::Test {
protected:
    Catalogue cat;
    Uuid alice = cat.account("alice");
    Uuid bob = cat.account("bob");
    Uuid lib_a = cat.library("Alpha", alice);
    Uuid lib_b = cat.library("Beta", alice);

    void SetUp() override { cat.member(lib_a, bob); }
};

TEST_F(SongReads, ProjectionIsTheFixedText) {
    EXPECT_EQ(catalog::kSongProjection.size(), 1455u);
    EXPECT_TRUE(catalog::kSongProjection.starts_with("SELECT t.id, t.library_id, t.album_id, "));
    EXPECT_TRUE(catalog::kSongProjection.ends_with("ps.track_id=t.id"));
}

TEST_F(SongReads, LoadSongsRepeatsAndSkipsInRequestOrder) {
    const Uuid a = cat.track(lib_a, {.title = "A"});
    const Uuid b = cat.track(lib_a, {.title = "B"});
    const Uuid hidden = cat.track(lib_b, {.title = "Hidden"});
    auto conn = cat.db().acquire();

    const std::vector<Uuid> aba = {a, b, a};
    EXPECT_EQ(ids_of(catalog::load_songs(*conn, aba, bob)), aba);
    EXPECT_EQ(catalog::load_songs_exact(*conn, aba, bob).size(), 3u);

    cat.set_available(b, false);
    EXPECT_EQ(ids_of(catalog::load_songs(*conn, aba, bob)), (std::vector<Uuid>{a, a}));
    EXPECT_EQ(service_kind_of([&] { catalog::load_songs_exact(*conn, aba, bob); }),
              util::ServiceError::Kind::NotFound);

    // A library the account is not a member of stays out, even by id.
    const std::vector<Uuid> other = {hidden};
    EXPECT_TRUE(catalog::load_songs(*conn, other, bob).empty());
    EXPECT_EQ(catalog::load_songs(*conn, other, alice).size(), 1u);
    EXPECT_EQ(service_kind_of([&] { catalog::songs_by_ids(cat.db(), other, bob); }),
              util::ServiceError::Kind::NotFound);
}

TEST_F(SongReads, LoadSongsAnswersEveryOrderOfDistinctIds) {
    // Every order of four songs, one of them unavailable: the rows come back in the order asked,
    // the unavailable one left out, each with its own relations.
    const Uuid artist = cat.artist(lib_a, "Singer");
    std::vector<Uuid> ids;
    for (const char* title : {"D", "B", "C", "A"}) {
        ids.push_back(cat.track(lib_a, {.title = title}));
        cat.credit(lib_a, ids.back(), artist, "artist", 0);
    }
    const Uuid unavailable = ids[2];
    cat.set_available(unavailable, false);
    std::sort(ids.begin(), ids.end(),
              [](const Uuid& a, const Uuid& b) { return a.bytes < b.bytes; });
    auto conn = cat.db().acquire();
    int orders = 0;
    do {
        std::vector<Uuid> expected;
        for (const Uuid& id : ids) {
            if (id != unavailable) {
                expected.push_back(id);
            }
        }
        const auto songs = catalog::load_songs(*conn, ids, bob);
        ASSERT_EQ(ids_of(songs), expected);
        for (const auto& song : songs) {
            ASSERT_EQ(song.artists.size(), 1u);
            EXPECT_EQ(song.artist_id, artist);
        }
        ++orders;
    } while (std::next_permutation(ids.begin(), ids.end(),
                                   [](const Uuid& a, const Uuid& b) { return a.bytes < b.bytes; }));
    EXPECT_EQ(orders, 24);
}

TEST_F(SongReads, RepeatedSongsCarryTheirRelationsEveryTime) {
    const Uuid a = cat.track(lib_a, {.title = "A"});
    const Uuid artist = cat.artist(lib_a, "Singer");
    cat.credit(lib_a, a, artist, "artist", 0);
    auto conn = cat.db().acquire();
    const std::vector<Uuid> twice = {a, a};
    const auto songs = catalog::load_songs(*conn, twice, bob);
    ASSERT_EQ(songs.size(), 2u);
    for (const auto& song : songs) {
        ASSERT_EQ(song.artists.size(), 1u);
        EXPECT_EQ(song.artists[0].name, "Singer");
        EXPECT_EQ(song.artist_id, artist);
    }
}

TEST_F(SongReads, EmptyIdListRunsNothing) {
    // No statement was prepared on the connection: none was run.
    auto conn = cat.db().acquire();
    const std::size_t before = conn->cached_statement_count();
    EXPECT_TRUE(catalog::load_songs(*conn, {}, bob).empty());
    EXPECT_TRUE(catalog::load_songs_exact(*conn, {}, bob).empty());
    EXPECT_EQ(conn->cached_statement_count(), before);
}

TEST_F(SongReads, CorrectionsAreShownButFiltersUseTheFile) {
    const Uuid t = cat.track(lib_a, {.title = "zzz file title", .year = 1990, .track_number = 4});
    cat.track(lib_a, {.title = "mmm", .year = 1990});
    cat.exec("INSERT INTO track_override (track_id, library_id, title, year, track_number, "
             "sort_title, comment, updated_at) VALUES (?, ?, 'AAA corrected', 2020, 9, 'sort', "
             "'note', 1)",
             {t.to_string(), lib_a.to_string()});
    auto conn = cat.db().acquire();
    const std::vector<Uuid> ids = {t};
    const storage::rows::SongItem song = catalog::load_songs(*conn, ids, bob).at(0);
    EXPECT_EQ(song.title, "AAA corrected");
    EXPECT_EQ(song.year, 2020);
    EXPECT_EQ(song.track, 9);
    EXPECT_EQ(song.sort_name, "sort");
    EXPECT_EQ(song.comment, "note");

    // Random songs filter on the file's year: 1990 qualifies, 2020 does not.
    const auto in_1990 = catalog::random_songs(cat.db(), {}, bob, std::nullopt, 10, 1990, 1990);
    EXPECT_EQ(in_1990.size(), 2u);
    EXPECT_TRUE(catalog::random_songs(cat.db(), {}, bob, std::nullopt, 10, 2020, 2020).empty());

    // Songs of a genre sort on the file's title: "mmm" before "zzz file title".
    const Uuid rock = cat.genre(lib_a, "Rock", "rock");
    for (const auto& s : catalog::random_songs(cat.db(), {}, bob, std::nullopt, 10, {}, {})) {
        cat.tag(lib_a, s.id, rock);
    }
    const auto page = catalog::songs_by_genre(cat.db(), {}, bob, "ROCK", 0, 10);
    ASSERT_EQ(page.size(), 2u);
    EXPECT_EQ(page[0].title, "mmm");
    EXPECT_EQ(page[1].title, "AAA corrected");
}

TEST_F(SongReads, RandomSongsCountBounds) {
    cat.track(lib_a, {.title = "Only"});
    struct Case {
        std::int64_t count;
        bool accepted;
    };
    for (const Case c :
         {Case{0, false}, Case{-1, false}, Case{501, false}, Case{1, true}, Case{500, true}}) {
        if (c.accepted) {
            EXPECT_EQ(
                catalog::random_songs(cat.db(), {}, bob, std::nullopt, c.count, {}, {}).size(), 1u)
                << c.count;
        } else {
            EXPECT_EQ(service_kind_of([&] {
                          catalog::random_songs(cat.db(), {}, bob, std::nullopt, c.count, {}, {});
                      }),
                      util::ServiceError::Kind::Invalid)
                << c.count;
        }
    }
}

TEST_F(SongReads, RandomSongsYearBoundsAndSample) {
    std::map<std::string, Uuid> by_title;
    for (const auto& [title, year] :
         std::vector<std::pair<std::string, std::optional<int>>>{{"y1995", 1995},
                                                                 {"y2000", 2000},
                                                                 {"y2005", 2005},
                                                                 {"y2010", 2010},
                                                                 {"y2015", 2015},
                                                                 {"none", std::nullopt}}) {
        by_title[title] = cat.track(lib_a, {.title = title, .year = year});
    }
    auto titles = [&](std::optional<std::int64_t> from, std::optional<std::int64_t> to) {
        std::set<std::string> out;
        for (const auto& s :
             catalog::random_songs(cat.db(), {}, bob, std::nullopt, 500, from, to)) {
            out.insert(s.title);
        }
        return out;
    };
    using Set = std::set<std::string>;
    EXPECT_EQ(titles(2010, 2000), (Set{"y2000", "y2005", "y2010"}));
    EXPECT_EQ(titles(2000, 2010), (Set{"y2000", "y2005", "y2010"}));
    EXPECT_EQ(titles(2005, std::nullopt), (Set{"y2005", "y2010", "y2015"}));
    EXPECT_EQ(titles(std::nullopt, 1995), (Set{"y1995"}));
    EXPECT_EQ(titles(std::nullopt, std::nullopt).size(), 6u);

    // A sample smaller than the catalogue has no repeats and only members of it.
    const auto three = catalog::random_songs(cat.db(), {}, bob, std::nullopt, 3, {}, {});
    ASSERT_EQ(three.size(), 3u);
    std::set<Uuid, bool (*)(const Uuid&, const Uuid&)> seen(
        [](const Uuid& x, const Uuid& y) { return x.bytes < y.bytes; });
    for (const auto& s : three) {
        EXPECT_TRUE(by_title.contains(s.title));
        seen.insert(s.id);
    }
    EXPECT_EQ(seen.size(), 3u);
}

TEST_F(SongReads, GenresMatchByCanonicalNameAndLibraryFilter) {
    const Uuid hiphop_a = cat.genre(lib_a, "Hip-Hop", "hip hop");
    const Uuid rock_a = cat.genre(lib_a, "rock", "rock");
    const Uuid rock_b = cat.genre(lib_b, "Rock", "rock");
    const Uuid t1 = cat.track(lib_a, {.title = "one", .album = cat.album(lib_a, "X")});
    const Uuid t2 = cat.track(lib_b, {.title = "two"});
    const Uuid t3 = cat.track(lib_a, {.title = "three", .available = false});
    cat.tag(lib_a, t1, hiphop_a);
    cat.tag(lib_a, t1, rock_a);
    cat.tag(lib_b, t2, rock_b);
    cat.tag(lib_a, t3, hiphop_a);

    const auto hiphop = catalog::songs_by_genre(cat.db(), {}, alice, "hip hop", 0, 50);
    EXPECT_EQ(ids_of(hiphop), std::vector<Uuid>{t1});
    EXPECT_EQ(catalog::random_songs(cat.db(), {}, alice, "HIP-hop", 10, {}, {}).size(), 1u);

    // Rock and rock in two libraries: one entry, the byte-smaller name, both songs counted.
    const auto genres = catalog::list_genres(cat.db(), {}, alice);
    ASSERT_EQ(genres.size(), 2u);
    EXPECT_EQ(genres[0].name, "Hip-Hop");
    EXPECT_EQ(genres[0].song_count, 1);
    EXPECT_EQ(genres[0].album_count, 1);
    EXPECT_EQ(genres[1].name, "Rock");
    EXPECT_EQ(genres[1].song_count, 2);
    EXPECT_EQ(genres[1].album_count, 1);

    // A library filter narrows; naming a library the account is not in adds nothing.
    const std::vector<Uuid> only_b = {lib_b};
    EXPECT_EQ(catalog::list_genres(cat.db(), only_b, alice).at(0).name, "Rock");
    EXPECT_TRUE(catalog::list_genres(cat.db(), only_b, bob).empty());
    EXPECT_TRUE(catalog::songs_by_genre(cat.db(), only_b, bob, "rock", 0, 50).empty());
    EXPECT_EQ(catalog::list_genres(cat.db(), {}, bob).size(), 2u);
    EXPECT_EQ(catalog::list_genres(cat.db(), {}, bob)[1].song_count, 1);
}

TEST_F(SongReads, SongsByGenrePagesInOrder) {
    const Uuid g = cat.genre(lib_a, "Jazz", "jazz");
    for (const char* title : {"d", "B", "a", "C"}) {
        cat.tag(lib_a, cat.track(lib_a, {.title = title}), g);
    }
    auto titles = [&](std::int64_t offset, std::int64_t limit) {
        std::vector<std::string> out;
        for (const auto& s : catalog::songs_by_genre(cat.db(), {}, bob, "jazz", offset, limit)) {
            out.push_back(s.title);
        }
        return out;
    };
    EXPECT_EQ(titles(0, 2), (std::vector<std::string>{"a", "B"}));
    EXPECT_EQ(titles(2, 2), (std::vector<std::string>{"C", "d"}));
    EXPECT_EQ(titles(1, -1), (std::vector<std::string>{"B", "C", "d"}));
}

// A genre's page is kept between reads: after each write that changes what it shows (a star, a
// rating or a play of the reader's, a title or its correction, a genre link, availability, an
// artist credit, a membership) it must be the songs, loaded afresh, of the ids the plain
// statement chooses, for several windows and both library filters; each is read twice between
// writes, so the second comes from what was kept.
TEST_F(SongReads, GenrePagesAreTheSongsTheirStatementChoosesAfterEveryWrite) {
    cat.member(lib_b, bob);
    const Uuid jazz_a = cat.genre(lib_a, "Jazz", "jazz");
    const Uuid jazz_b = cat.genre(lib_b, "JAZZ", "jazz");
    const Uuid artist = cat.artist(lib_a, "Ann");
    std::vector<Uuid> tracks;
    for (int i = 0; i < 24; ++i) {
        const Uuid library = i % 3 == 0 ? lib_b : lib_a;
        const std::string title = std::string(i % 2 ? "Song " : "song ") + std::to_string(i % 9);
        tracks.push_back(cat.track(library, {.title = title}));
        if (i % 4 != 3) {
            cat.tag(library, tracks.back(), library == lib_b ? jazz_b : jazz_a);
        }
    }
    auto chosen = [&](const std::vector<Uuid>& libraries, std::int64_t offset, std::int64_t limit) {
        auto conn = cat.db().acquire();
        auto stmt = conn->prepare(
            "SELECT t.id FROM track t JOIN library_member m ON m.library_id = t.library_id WHERE "
            "m.user_id = ?1 AND t.is_available = 1 AND (?2 IS NULL OR t.library_id = ?2) AND "
            "t.id IN (SELECT tg.track_id FROM track_genre tg JOIN genre g ON g.id = tg.genre_id "
            "WHERE g.canonical_name = 'jazz') ORDER BY t.title COLLATE NOCASE, t.id LIMIT ?3 "
            "OFFSET ?4");
        stmt.bind(1, bob.to_string())
            .bind(2, libraries.empty() ? std::nullopt : std::optional(libraries[0].to_string()))
            .bind(3, limit)
            .bind(4, offset);
        std::vector<Uuid> out;
        for (storage::Row row : stmt.rows()) {
            out.push_back(*Uuid::parse(row.text(0)));
        }
        return out;
    };
    auto key = [](const storage::rows::SongItem& s) {
        return std::tuple(s.id.to_string(), s.title, s.starred_at, s.user_rating, s.play_count,
                          s.last_played_at, s.genres, s.artists, s.artist_id);
    };
    using Keys = std::vector<decltype(key(std::declval<storage::rows::SongItem>()))>;
    auto keys = [&](const std::vector<storage::rows::SongItem>& songs) {
        Keys out;
        for (const auto& song : songs) {
            out.push_back(key(song));
        }
        return out;
    };
    auto check = [&](const std::string& after) {
        for (const std::vector<Uuid>& libraries : {std::vector<Uuid>{}, std::vector<Uuid>{lib_a}}) {
            for (const auto& [offset, limit] : std::vector<std::pair<std::int64_t, std::int64_t>>{
                     {0, 5}, {3, 50}, {0, -1}, {17, 2}, {40, 5}}) {
                const Keys expected =
                    keys(catalog::songs_by_ids(cat.db(), chosen(libraries, offset, limit), bob));
                for (int read = 0; read < 2; ++read) {
                    EXPECT_EQ(keys(catalog::songs_by_genre(cat.db(), libraries, bob, "JAZZ", offset,
                                                           limit)),
                              expected)
                        << after << ", " << libraries.size() << " libraries named, offset "
                        << offset << ", limit " << limit << ", read " << read;
                }
            }
        }
    };
    check("no write");
    const std::string first = tracks[1].to_string();
    const std::vector<std::pair<std::string, std::function<void()>>> writes = {
        {"a star", [&] { cat.star(bob, "track", tracks[1], 5); }},
        {"a rating", [&] { cat.rate(bob, "track", tracks[2], 4); }},
        {"a play", [&] { cat.play(bob, tracks[4], 50); }},
        {"a title", [&] { cat.exec("UPDATE track SET title = 'aaa' WHERE id = ?", {first}); }},
        {"a corrected title",
         [&] {
             cat.exec("INSERT INTO track_override (track_id, library_id, title, updated_at) "
                      "VALUES (?, ?, 'Shown', 1)",
                      {tracks[5].to_string(), lib_a.to_string()});
         }},
        {"a link removed",
         [&] { cat.exec("DELETE FROM track_genre WHERE track_id = ?", {tracks[2].to_string()}); }},
        {"a link added", [&] { cat.tag(lib_a, tracks[7], jazz_a); }},
        {"a track unavailable", [&] { cat.set_available(tracks[4], false); }},
        {"an artist credited", [&] { cat.credit(lib_a, tracks[5], artist, "artist", 0); }},
        {"a membership ended",
         [&] {
             cat.exec("DELETE FROM library_member WHERE library_id = ? AND user_id = ?",
                      {lib_b.to_string(), bob.to_string()});
         }},
    };
    for (const auto& [name, write] : writes) {
        write();
        check(name);
    }
}

// A page deep in the title order is a slice of the whole order, which is kept between reads: it
// must be the page the walk of the order answers (the whole list read from the start, sliced)
// after each write that moves, hides or shows a song or changes what its row shows, for every
// window and library filter, and read twice between writes so that the second comes from what
// was kept.
TEST_F(SongReads, DeepTitlePagesAreTheWholeOrderSlicedAfterEveryWrite) {
    // 2,200 songs, their titles in pairs equal but for case (told apart by id), three in four in
    // the second of two libraries bob is a member of.
    const Uuid lib_c = cat.library("Gamma", alice);
    cat.member(lib_c, bob);
    cat.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2200) "
             "INSERT INTO track (id, library_id, relative_path, file_size, file_modified_at, "
             "quick_hash, full_hash, title, duration_ms, is_available, created_at, updated_at) "
             "SELECT printf('c0000000-0000-4000-8000-%012d', i), CASE i % 4 WHEN 0 THEN ?1 ELSE "
             "?2 END, i || '.flac', 100, 1, ?3, ?3, CASE i % 3 WHEN 0 THEN 'SONG ' ELSE 'song ' "
             "END || ((i * 7919) % 1100), 1000, 1, i, 1 FROM n",
             {lib_a.to_string(), lib_c.to_string(), reads_test::hash_of('a')});
    const std::string deep = "c0000000-0000-4000-8000-000000000777";
    const std::string other = "c0000000-0000-4000-8000-000000000778";
    auto key = [](const storage::rows::SongItem& s) {
        return std::tuple(s.id.to_string(), s.title, s.library_id.to_string(), s.starred_at,
                          s.user_rating, s.play_count, s.last_played_at);
    };
    using Keys = std::vector<decltype(key(std::declval<storage::rows::SongItem>()))>;
    auto keys = [&](const std::vector<storage::rows::SongItem>& songs) {
        Keys out;
        for (const auto& song : songs) {
            out.push_back(key(song));
        }
        return out;
    };
    const auto by_title = catalog::ListOrdering::AlphabeticalByName;
    auto check = [&](const std::string& after) {
        for (const std::vector<Uuid>& libraries : {std::vector<Uuid>{}, std::vector<Uuid>{lib_c}}) {
            const Keys whole = keys(catalog::list_songs(
                cat.db(), bob, {.ordering = by_title, .library_ids = libraries, .limit = -1}));
            for (const auto& [offset, limit] :
                 std::vector<std::pair<std::int64_t, std::int64_t>>{{1000, 50},
                                                                    {1000, 500},
                                                                    {2190, -1},
                                                                    {1600, -1},
                                                                    {1500, 3},
                                                                    {1099, 0},
                                                                    {5000, 10}}) {
                const std::size_t first = std::min<std::size_t>(offset, whole.size());
                const std::size_t last =
                    limit < 0 ? whole.size() : std::min<std::size_t>(first + limit, whole.size());
                const Keys expected(whole.begin() + first, whole.begin() + last);
                for (int read = 0; read < 2; ++read) {
                    EXPECT_EQ(keys(catalog::list_songs(cat.db(), bob,
                                                       {.ordering = by_title,
                                                        .library_ids = libraries,
                                                        .offset = offset,
                                                        .limit = limit})),
                              expected)
                        << after << ", " << libraries.size() << " libraries named, offset "
                        << offset << ", limit " << limit << ", read " << read;
                }
            }
        }
    };
    check("no write");
    const std::vector<std::pair<std::string, std::function<void()>>> writes = {
        {"a deep song renamed to the front",
         [&] { cat.exec("UPDATE track SET title = 'AAA' WHERE id = ?", {deep}); }},
        {"another's title corrected to the front",
         [&] {
             cat.exec("INSERT INTO track_override (track_id, library_id, title, updated_at) "
                      "VALUES (?, ?, 'AAB', 1)",
                      {other, lib_c.to_string()});
         }},
        {"the deep song unavailable",
         [&] { cat.set_available(storage::decode_uuid(deep), false); }},
        {"available again", [&] { cat.set_available(storage::decode_uuid(deep), true); }},
        {"a star, a rating and a play",
         [&] {
             cat.star(bob, "track", storage::decode_uuid(deep), 7);
             cat.rate(bob, "track", storage::decode_uuid(other), 3);
             cat.play(bob, storage::decode_uuid(deep), 70);
         }},
        {"bob a member of another library",
         [&] {
             cat.track(lib_b, {.title = "song 300"});
             cat.member(lib_b, bob);
         }},
        {"bob no longer a member of one",
         [&] {
             cat.exec("DELETE FROM library_member WHERE library_id = ? AND user_id = ?",
                      {lib_c.to_string(), bob.to_string()});
         }},
        {"a song added at the end", [&] { cat.track(lib_a, {.title = "zzz"}); }},
    };
    for (const auto& [name, write] : writes) {
        write();
        check(name);
    }
}

// Each list's page is chosen from the song row's shown values (corrections applied, the caller's
// stars, ratings and plays) with ties down to the track id: the whole list must be the one the
// plain statement (the song row, then the list's filter and order) answers, and pages of any
// size, joined, the whole list.
TEST_F(SongReads, ListPagesJoinIntoThePlainStatementsListForEveryOrdering) {
    auto song = [&](const Uuid& library, const char* title, std::optional<std::int64_t> year,
                    std::optional<std::int64_t> disc, std::optional<std::int64_t> number,
                    std::int64_t created, std::optional<std::string> artist,
                    std::optional<std::string> album, bool available = true) {
        const Uuid id = cat.track(library, {.title = title,
                                            .year = year,
                                            .track_number = number,
                                            .disc_number = disc,
                                            .available = available,
                                            .created_at = created});
        cat.exec("UPDATE track SET artist_display = ?, album_title = ? WHERE id = ?",
                 {artist, album, id.to_string()});
        return id;
    };
    // Three titles equal but for case, with equal years, numbers, creation times, stars,
    // ratings and plays; a corrected title, year and number that sort elsewhere than the file's.
    const Uuid same1 = song(lib_a, "Same", 2000, 1, 2, 5, "Bee", "Disc");
    const Uuid same2 = song(lib_a, "SAME", 2000, 1, 2, 5, "bee", "disc");
    const Uuid same3 = song(lib_a, "same", 2000, 1, 2, 5, "BEE", "DISC");
    const Uuid fixed = song(lib_a, "zed", 2012, 2, 7, 9, std::nullopt, "Disc");
    cat.exec("INSERT INTO track_override (track_id, library_id, title, year, track_number, "
             "disc_number, updated_at) VALUES (?, ?, 'Aardvark', 1999, 1, 1, 1)",
             {fixed.to_string(), lib_a.to_string()});
    const Uuid bare =
        song(lib_a, "mid", std::nullopt, std::nullopt, std::nullopt, 7, "Ant", std::nullopt);
    const Uuid other = song(lib_a, "b", 2001, 1, 1, 7, std::nullopt, "Other");
    // Uncorrected songs with no artist, album or numbers: NULLS LAST from the indexes' side.
    song(lib_a, "nulls", 2001, std::nullopt, std::nullopt, 8, std::nullopt, std::nullopt);
    song(lib_a, "Nulls", 2001, std::nullopt, 3, 8, std::nullopt, "Other");
    const Uuid hidden = song(lib_a, "aaa", 2000, 1, 1, 5, "Bee", "Disc", false);
    const Uuid foreign = song(lib_b, "aab", 2000, 1, 1, 5, "Bee", "Disc");
    // Corrected songs are ordered apart from the rest and merged in: one whose correction ties
    // with uncorrected titles, one corrected in nothing the lists order by (its keys stay NULL),
    // and corrections of songs the account cannot see, which must stay out.
    auto correct = [&](const Uuid& track, const Uuid& library, std::optional<std::string> title) {
        cat.exec("INSERT INTO track_override (track_id, library_id, title, comment, updated_at) "
                 "VALUES (?, ?, ?, 'note', 1)",
                 {track.to_string(), library.to_string(), title});
    };
    correct(other, lib_a, "sAME");
    correct(bare, lib_a, std::nullopt);
    correct(hidden, lib_a, "Aa");
    correct(foreign, lib_b, "Ab");
    for (const Uuid& t : {same1, same2, same3}) {
        cat.rate(bob, "track", t, 3);
        cat.star(bob, "track", t, 10);
        cat.play(bob, t, 100);
        cat.play(bob, t, 100);
    }
    cat.rate(bob, "track", other, 5);
    cat.rate(bob, "track", bare, 0);
    cat.star(bob, "track", fixed, 20);
    cat.star(alice, "track", other, 30);
    cat.play(bob, bare, 50);
    cat.play(bob, other, 400, false);
    cat.play(alice, foreign, 400);
    // Plays of songs the account cannot see count in no bucket of the frequent list.
    cat.play(bob, hidden, 100);
    cat.play(bob, hidden, 100);
    cat.play(bob, foreign, 60);
    cat.play(bob, other, 70);
    // A play reported after a later one of the same song: the song stands at its latest play.
    cat.play(bob, fixed, 90);
    cat.play(bob, fixed, 20);
    const Uuid rock = cat.genre(lib_a, "Rock", "rock");
    for (const Uuid& t : {same2, fixed, bare}) {
        cat.tag(lib_a, t, rock);
    }

    const std::string plain = "SELECT s.id FROM (" + std::string(catalog::kSongProjection) +
                              " WHERE m.user_id=? AND t.is_available=1 AND (? IS NULL OR "
                              "t.library_id IN (SELECT value FROM json_each(?)))) AS s";
    struct Case {
        catalog::ListOrdering ordering;
        std::optional<std::int64_t> from_year, to_year;
        const char* tail; // the list's filter and order on the song row
        std::vector<std::int64_t> between{};
        std::optional<std::string> genre{};
    };
    const std::vector<Case> cases = {
        {catalog::ListOrdering::AlphabeticalByName, {}, {}, " ORDER BY title COLLATE NOCASE, id"},
        {catalog::ListOrdering::AlphabeticalByArtist,
         {},
         {},
         " ORDER BY artist_display COLLATE NOCASE NULLS LAST, title COLLATE NOCASE, id"},
        {catalog::ListOrdering::AlphabeticalByAlbum,
         {},
         {},
         " ORDER BY album_title COLLATE NOCASE NULLS LAST, disc_number NULLS LAST, track_number "
         "NULLS LAST, title COLLATE NOCASE, id"},
        {catalog::ListOrdering::Newest, {}, {}, " ORDER BY created_at DESC, id"},
        {catalog::ListOrdering::Highest,
         {},
         {},
         " WHERE user_rating > 0 ORDER BY user_rating DESC, title COLLATE NOCASE, id"},
        {catalog::ListOrdering::Frequent,
         {},
         {},
         " WHERE play_count > 0 ORDER BY play_count DESC, title COLLATE NOCASE, id"},
        {catalog::ListOrdering::Recent,
         {},
         {},
         " WHERE last_played_at IS NOT NULL ORDER BY last_played_at DESC, title COLLATE NOCASE, "
         "id"},
        {catalog::ListOrdering::Starred,
         {},
         {},
         " WHERE starred_at IS NOT NULL ORDER BY starred_at DESC, title COLLATE NOCASE, id"},
        {catalog::ListOrdering::ByYear,
         1999,
         2001,
         " WHERE year IS NOT NULL AND year BETWEEN ? AND ? ORDER BY year, title COLLATE NOCASE, id",
         {1999, 2001}},
        {catalog::ListOrdering::ByYear,
         2001,
         1999,
         " WHERE year IS NOT NULL AND year BETWEEN ? AND ? ORDER BY year DESC, title COLLATE "
         "NOCASE, id",
         {1999, 2001}},
        {catalog::ListOrdering::ByGenre,
         {},
         {},
         " WHERE EXISTS (SELECT 1 FROM track_genre tg JOIN genre g ON g.id=tg.genre_id WHERE "
         "tg.track_id=s.id AND g.canonical_name=?) ORDER BY title COLLATE NOCASE, id",
         {},
         "rock"},
    };
    // The plain statement's list, of every library the account sees or of one (`only`).
    auto plain_list = [&](const Case& c, const std::optional<Uuid>& only) {
        std::vector<Uuid> out;
        auto conn = cat.db().acquire();
        auto stmt = conn->prepare(plain + c.tail);
        const std::optional<std::string> filter =
            only ? std::optional("[\"" + only->to_string() + "\"]") : std::nullopt;
        stmt.bind(1, bob.to_string()).bind(2, filter).bind(3, filter);
        int next = 4;
        if (c.genre) {
            stmt.bind(next++, *c.genre);
        }
        for (const std::int64_t year : c.between) {
            stmt.bind(next++, year);
        }
        for (storage::Row row : stmt.rows()) {
            out.push_back(*Uuid::parse(row.text(0)));
        }
        return out;
    };
    auto check_every_ordering = [&](const std::string& state) {
        for (const auto& c : cases) {
            const std::string name = state + ": " + std::string(c.ordering.text()) + " " + c.tail;
            const std::vector<Uuid> expected = plain_list(c, std::nullopt);
            {
                // (the plain statement's list is read above)
            }
            ASSERT_FALSE(expected.empty()) << name;
            catalog::SongListQuery query{.ordering = c.ordering,
                                         .genre = "ROCK",
                                         .from_year = c.from_year,
                                         .to_year = c.to_year,
                                         .limit = 500};
            EXPECT_EQ(ids_of(catalog::list_songs(cat.db(), bob, query)), expected) << name;
            // The count is the whole list's length, whatever the window.
            query.offset = 1;
            query.limit = 1;
            EXPECT_EQ(catalog::count_songs(cat.db(), bob, query),
                      static_cast<std::int64_t>(expected.size()))
                << name;
            for (const std::int64_t size : {1, 2, 3}) {
                std::vector<Uuid> joined;
                for (std::int64_t offset = 0; offset < static_cast<std::int64_t>(expected.size());
                     offset += size) {
                    query.offset = offset;
                    query.limit = size;
                    const auto part = ids_of(catalog::list_songs(cat.db(), bob, query));
                    joined.insert(joined.end(), part.begin(), part.end());
                }
                EXPECT_EQ(joined, expected) << name << " pages of " << size;
            }
            // The library filter: another library's songs never, the caller's own alone.
            const std::vector<Uuid> only_b = {lib_b};
            const catalog::SongListQuery of_b{.ordering = c.ordering,
                                              .library_ids = only_b,
                                              .genre = "rock",
                                              .from_year = c.from_year,
                                              .to_year = c.to_year,
                                              .limit = 500};
            const auto expected_b = plain_list(c, lib_b);
            EXPECT_EQ(ids_of(catalog::list_songs(cat.db(), bob, of_b)), expected_b)
                << name << " of Beta alone";
            EXPECT_EQ(catalog::count_songs(cat.db(), bob, of_b),
                      static_cast<std::int64_t>(expected_b.size()))
                << name << " of Beta alone";
        }
    };
    check_every_ordering("corrections, a member of one library");
    // Random: every visible song once, whatever the order.
    auto random =
        ids_of(catalog::list_songs(cat.db(), bob, {.ordering = catalog::ListOrdering::Random}));
    auto by_name = ids_of(catalog::list_songs(cat.db(), bob, {}));
    std::sort(random.begin(), random.end(),
              [](const Uuid& x, const Uuid& y) { return x.bytes < y.bytes; });
    std::sort(by_name.begin(), by_name.end(),
              [](const Uuid& x, const Uuid& y) { return x.bytes < y.bytes; });
    EXPECT_EQ(random, by_name);
    EXPECT_EQ(by_name.size(), 8u);
    // A random page holds what lies past its offset: the last two, then nothing.
    for (const auto& [offset, size] : {std::pair{6, 2u}, {8, 0u}, {11, 0u}}) {
        const auto page = ids_of(catalog::list_songs(
            cat.db(), bob,
            {.ordering = catalog::ListOrdering::Random, .offset = offset, .limit = 5}));
        EXPECT_EQ(page.size(), size) << offset;
        EXPECT_EQ((std::unordered_set<Uuid, util::UuidHash>(page.begin(), page.end()).size()), size)
            << offset;
    }
    EXPECT_EQ(
        catalog::list_songs(cat.db(), bob,
                            {.ordering = catalog::ListOrdering::Random, .offset = 1, .limit = -1})
            .size(),
        7u);

    // The library test and the corrections are each made once per statement while the account
    // is a member of every library or no track has corrections: the lists stay the same through
    // each of those states and out of them again, a new library the account is not a member of
    // among them.
    cat.member(lib_b, bob);
    check_every_ordering("corrections, a member of every library");
    cat.exec("DELETE FROM track_override");
    check_every_ordering("no corrections, a member of every library");
    const Uuid lib_c = cat.library("Gamma", alice);
    song(lib_c, "aac", 2000, 1, 1, 5, "Bee", "Disc");
    check_every_ordering("no corrections, a library the account is not a member of");
    cat.exec("DELETE FROM library_member WHERE library_id = ? AND user_id = ?",
             {lib_b.to_string(), bob.to_string()});
    check_every_ordering("no corrections, a member of one library of three");
    correct(same1, lib_a, "Zulu");
    check_every_ordering("a correction again, a member of one library of three");
    // The played songs' count follows a played song going missing and coming back, and a song's
    // plays all taken back.
    cat.set_available(same2, false);
    check_every_ordering("a played song missing");
    cat.set_available(same2, true);
    check_every_ordering("the played song back");
    cat.exec("DELETE FROM play_event WHERE user_id = ? AND track_id = ?",
             {bob.to_string(), fixed.to_string()});
    {
        auto conn = cat.db().acquire();
        storage::plays::recount_track_plays(*conn, bob.to_string(), fixed.to_string());
    }
    check_every_ordering("a song's plays taken back");
}

// Small samples are drawn row by row: every qualifying song turns up across many draws, and
// nothing else ever does (unavailable songs, another library's, the wrong genre or year).
TEST_F(SongReads, RandomDrawsReachEveryQualifyingSongAndNothingElse) {
    const Uuid rock = cat.genre(lib_a, "Rock", "rock");
    std::set<std::string> all, rocks, in_2000;
    for (int i = 0; i < 12; ++i) {
        const std::string title = "s" + std::to_string(i);
        const int year = i % 2 == 0 ? 2000 : 2010;
        const Uuid id = cat.track(lib_a, {.title = title, .year = year});
        all.insert(title);
        if (year == 2000) {
            in_2000.insert(title);
        }
        if (i % 3 == 0) {
            cat.tag(lib_a, id, rock);
            rocks.insert(title);
        }
    }
    for (int i = 0; i < 4; ++i) {
        const Uuid gone = cat.track(lib_a, {.title = "gone", .year = 2000, .available = false});
        cat.tag(lib_a, gone, rock);
        cat.track(lib_b, {.title = "foreign", .year = 2000});
    }
    struct Case {
        std::optional<std::string> genre;
        std::optional<std::int64_t> from, to;
        const std::set<std::string>* expected;
    };
    for (const Case& c : {Case{std::nullopt, {}, {}, &all}, Case{"ROCK", {}, {}, &rocks},
                          Case{std::nullopt, 2000, 2000, &in_2000}}) {
        std::set<std::string> seen;
        for (int run = 0; run < 100; ++run) {
            const auto two = catalog::random_songs(cat.db(), {}, bob, c.genre, 2, c.from, c.to);
            ASSERT_EQ(two.size(), 2u);
            EXPECT_NE(two[0].id, two[1].id);
            for (const auto& song : two) {
                EXPECT_TRUE(c.expected->contains(song.title)) << song.title;
                seen.insert(song.title);
            }
        }
        EXPECT_EQ(seen, *c.expected);
    }
    std::set<std::string> paged;
    for (int run = 0; run < 100; ++run) {
        for (const auto& song : catalog::list_songs(
                 cat.db(), bob,
                 {.ordering = catalog::ListOrdering::Random, .offset = 0, .limit = 2})) {
            EXPECT_TRUE(all.contains(song.title)) << song.title;
            paged.insert(song.title);
        }
    }
    EXPECT_EQ(paged, all);
}

TEST_F(SongReads, StatsSuffixAndClip) {
    const Uuid flac = cat.track(lib_a, {.title = "f", .path = "Rock/01 Song.FLAC"});
    const Uuid hidden = cat.track(lib_a, {.title = "h", .path = "Rock/.hidden"});
    const Uuid bare = cat.track(lib_a, {.title = "n", .path = "Rock/noext"});
    cat.exec("INSERT INTO track_clip (track_id, library_id, relative_path, format, origin, "
             "byte_size, modified_at) VALUES (?, ?, 'Rock/01 Song.mp4', 'mp4', 'sibling', 77, 1)",
             {flac.to_string(), lib_a.to_string()});
    cat.play(bob, flac, 10);
    cat.play(bob, flac, 30);
    cat.play(bob, flac, 50, false); // not a submission
    cat.play(alice, flac, 99);
    cat.star(bob, "track", flac, 5);
    cat.rate(bob, "track", flac, 4);
    auto conn = cat.db().acquire();
    const std::vector<Uuid> ids = {flac, hidden, bare};
    const auto songs = catalog::load_songs(*conn, ids, bob);
    ASSERT_EQ(songs.size(), 3u);
    EXPECT_EQ(songs[0].suffix, "flac");
    EXPECT_EQ(songs[1].suffix, "");
    EXPECT_EQ(songs[2].suffix, "");
    EXPECT_EQ(songs[0].clip, (storage::rows::ClipSummary{"mp4", 77}));
    EXPECT_FALSE(songs[1].clip);
    EXPECT_EQ(songs[0].play_count, 2);
    EXPECT_EQ(songs[0].last_played_at, 30);
    EXPECT_EQ(songs[0].starred_at, 5);
    EXPECT_EQ(songs[0].user_rating, 4);
    EXPECT_EQ(songs[1].play_count, 0);
    EXPECT_FALSE(songs[1].last_played_at);
}

class LyricsReads : public SongReads {
protected:
    Uuid track = cat.track(lib_a, {.title = "File Title"});
    int lookups = 0;

    void add_sheet(int position, const std::string& lang, bool synced, const std::string& content) {
        cat.exec("INSERT INTO track_lyrics (track_id, library_id, position, source, lang, synced, "
                 "content) VALUES (?, ?, ?, 'embedded', ?, ?, ?)",
                 {track.to_string(), lib_a.to_string(), std::to_string(position), lang,
                  synced ? "1" : "0", content});
    }
    catalog::RemoteLyrics remote(std::optional<std::string> line) {
        return [this, line](const storage::Database&, const Uuid&, const Uuid&) {
            ++lookups;
            std::optional<storage::rows::StructuredLyrics> out;
            if (line) {
                out.emplace();
                out->displayTitle = "remote";
                out->lang = "eng";
                out->line.push_back({std::nullopt, *line});
            }
            return out;
        };
    }
};

TEST_F(LyricsReads, StoredSheetsAnswerWithoutLookup) {
    cat.exec("INSERT INTO track_override (track_id, library_id, title, updated_at) VALUES "
             "(?, ?, 'Corrected', 1)",
             {track.to_string(), lib_a.to_string()});
    add_sheet(0, "eng", true, "[00:01.00]one\n[00:02.50]two");
    add_sheet(1, "deu", false, "plain");
    const storage::rows::LyricsList list =
        catalog::song_lyrics(cat.db(), bob, track, remote("never"));
    EXPECT_EQ(lookups, 0);
    EXPECT_EQ(list.trackId, track);
    ASSERT_EQ(list.structuredLyrics.size(), 2u);
    const auto& synced = list.structuredLyrics[0];
    EXPECT_EQ(synced.displayTitle, "File Title");
    EXPECT_TRUE(synced.synced);
    EXPECT_EQ(synced.lang, "eng");
    ASSERT_EQ(synced.line.size(), 2u);
    EXPECT_EQ(synced.line[1].start, 2500);
    EXPECT_EQ(list.structuredLyrics[1].lang, "deu");
    EXPECT_FALSE(list.structuredLyrics[1].line[0].start);
}

TEST_F(LyricsReads, BlankOrMissingSheetsAskTheLookup) {
    // No sheet: the lookup's sheet is the answer; nothing found leaves the list empty.
    EXPECT_EQ(catalog::song_lyrics(cat.db(), bob, track, remote("found")).structuredLyrics.size(),
              1u);
    EXPECT_TRUE(catalog::song_lyrics(cat.db(), bob, track).structuredLyrics.empty());

    add_sheet(0, "eng", false, " \n\t\n");
    const auto replaced = catalog::song_lyrics(cat.db(), bob, track, remote("found"));
    ASSERT_EQ(replaced.structuredLyrics.size(), 1u);
    EXPECT_EQ(replaced.structuredLyrics[0].displayTitle, "remote");
    const auto kept = catalog::song_lyrics(cat.db(), bob, track, remote(std::nullopt));
    ASSERT_EQ(kept.structuredLyrics.size(), 1u);
    EXPECT_EQ(kept.structuredLyrics[0].displayTitle, "File Title");
    EXPECT_EQ(lookups, 3);

    // The lookup's failure is the call's.
    auto failing = [](const storage::Database&, const Uuid&,
                      const Uuid&) -> std::optional<storage::rows::StructuredLyrics> {
        throw util::ServiceError::unavailable();
    };
    EXPECT_EQ(service_kind_of([&] { catalog::song_lyrics(cat.db(), bob, track, failing); }),
              util::ServiceError::Kind::Unavailable);
}

TEST_F(LyricsReads, InvisibleTrackIsNotFound) {
    const Uuid stranger = cat.account("stranger");
    EXPECT_EQ(service_kind_of([&] { catalog::song_lyrics(cat.db(), stranger, track); }),
              util::ServiceError::Kind::NotFound);
    cat.set_available(track, false);
    EXPECT_EQ(service_kind_of([&] { catalog::song_lyrics(cat.db(), bob, track); }),
              util::ServiceError::Kind::NotFound);
}

} // namespace
} // namespace tarnwick
