#include <gtest/gtest.h>

#include "catalog/derivations.hpp"
#include "catalog_test_support.hpp"

namespace tarnwick::catalog {
namespace {

using catalog::ExtractedTrack;
using catalog::testing::track_named;
using Lines = std::vector<std::string>;

class DerivationsTest : public catalog::testing::CatalogTest {
protected:
    // The number of rows the two operations wrote.
    std::int64_t derive(const util::Uuid& library) {
        auto guard = storage::write_lock(db_);
        auto tx = storage::begin_immediate(db_);
        const auto before = tx->prepare("SELECT total_changes()").scalar_int().value_or(0);
        consolidate_sort_names(*tx, library);
        rederive_library(*tx, library);
        const auto after = tx->prepare("SELECT total_changes()").scalar_int().value_or(0);
        tx.commit();
        return after - before;
    }
    std::int64_t derive() { return derive(library_); }
    // Every derived value of every library, in a fixed order.
    Lines derived_state() {
        Lines out;
        for (const char* sql :
             {"SELECT id, library_id, sort_name, musicbrainz_id FROM album ORDER BY id",
              "SELECT id, library_id, sort_name, musicbrainz_id FROM artist ORDER BY id",
              "SELECT album_id, artist_id, library_id, role, sub_role, position FROM "
              "album_participant ORDER BY album_id, role, position",
              "SELECT artist_id, library_id, role, album_count, song_count FROM artist_role_stats "
              "ORDER BY artist_id, role",
              "SELECT artist_id, library_id, name, sort_name FROM artist_fts ORDER BY artist_id, "
              "name, sort_name",
              "SELECT genre_name, artist_name, library_id FROM artist_name_genre ORDER BY "
              "library_id, artist_name, genre_name",
              "SELECT artist_name, library_id, year_sum, year_tracks FROM artist_name_years ORDER "
              "BY library_id, artist_name"}) {
            const auto part = rows(sql);
            out.push_back(sql);
            out.insert(out.end(), part.begin(), part.end());
        }
        return out;
    }
    ExtractedTrack on_album(std::string path, std::optional<std::string> sort_album) {
        auto t = track_named(path, path);
        t.album_title = "Album";
        t.album_artist = "Ann";
        t.sort_album = std::move(sort_album);
        return t;
    }
    void apply_all(const std::vector<ExtractedTrack>& tracks) {
        std::vector<catalog::ApplyItem> items;
        for (const auto& t : tracks) {
            items.push_back({t, {}, false, {}});
        }
        apply(items);
    }

    // A track of `album` credited to `artist` (a credit text, split as the scanner splits it).
    ExtractedTrack credited(std::string path, std::string album, std::string artist) {
        auto t = on_album(std::move(path), std::nullopt);
        t.album_title = std::move(album);
        t.artist = std::move(artist);
        return t;
    }
    util::Uuid add_second_library() {
        const auto other = *util::Uuid::parse("22222222-2222-4222-8222-222222222222");
        add_library(other, "/music/two");
        return other;
    }

    // Three albums of credited tracks in this library, and two of the tracks again in a second
    // one, whose values must stay its own. Gives the second library.
    util::Uuid add_credited_catalogue() {
        const auto other = add_second_library();
        auto a1 = credited("a1", "First", "Ann / Ben");
        a1.role_credits = {{storage::catalog::CreditRole::Producer, {"Cal"}}};
        auto a2 = credited("a2", "First", "Ann");
        a2.performers = {{"Guitar", "Ben"}};
        auto a3 = credited("a3", "First", "Cal / Ann");
        auto b1 = credited("b1", "Second", "Ben");
        auto b2 = credited("b2", "Second", "Dee");
        auto c1 = credited("c1", "Third", "Eve");
        apply_all({a1, a2, a3, b1, b2, c1});
        apply_in(other, {{a1, {}, false, {}}, {b1, {}, false, {}}});
        return other;
    }

    struct Change {
        const char* change;
        std::vector<std::string> statements;
    };
    // What each change leaves counted in memory equals what the plain statements give, the
    // other library keeps its values, and a second run over unchanged tracks writes nothing.
    void expect_counted_as_plain(const std::vector<Change>& changes, const util::Uuid& other,
                                 const std::string& albums, const std::string& plain_albums,
                                 const std::string& artists, const std::string& plain_artists,
                                 const std::string& other_library) {
        derive(other);
        const auto elsewhere = rows(other_library);
        for (const auto& c : changes) {
            SCOPED_TRACE(c.change);
            for (const auto& sql : c.statements) {
                exec(sql);
            }
            derive();
            EXPECT_EQ(rows(albums), rows(plain_albums));
            EXPECT_EQ(rows(artists), rows(plain_artists));
            EXPECT_EQ(rows(other_library), elsewhere);
            EXPECT_EQ(derive(), 0); // nothing changed since: nothing written
        }
    }
};

TEST_F(DerivationsTest, SortNamesFollowTheMajorityOfAvailableTracks) {
    apply_all({on_album("1", "X"), on_album("2", "Y"), on_album("3", "Y")});
    derive();
    EXPECT_EQ(text("SELECT sort_name FROM album"), "Y");
    exec("UPDATE track SET is_available = 0 WHERE relative_path = '3'");
    derive();
    EXPECT_EQ(text("SELECT sort_name FROM album"), "X"); // a tie goes to the smaller value
    exec("UPDATE track SET is_available = 0");
    derive();
    EXPECT_EQ(text("SELECT sort_name FROM album"), std::nullopt);
    // Unavailable tracks keep their album, which loses its participants.
    EXPECT_EQ(count("SELECT COUNT(*) FROM album"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM album_participant"), 0);
}

// The sort names are counted in memory; they must be what the plain statements give, ties and
// byte order included, and a run over unchanged tracks writes none of them.
TEST_F(DerivationsTest, CountedSortNamesEqualThePlainStatements) {
    const auto other = add_credited_catalogue();

    const std::string library = "'" + library_.to_string() + "'";
    const std::string albums =
        "SELECT id, sort_name FROM album WHERE library_id = " + library + " ORDER BY id";
    const std::string plain_albums =
        "SELECT id, (SELECT t.sort_album FROM track t WHERE t.album_id = album.id AND "
        "t.is_available = 1 AND t.sort_album IS NOT NULL GROUP BY t.sort_album ORDER BY COUNT(*) "
        "DESC, t.sort_album LIMIT 1) FROM album WHERE library_id = " +
        library + " ORDER BY id";
    const std::string artists =
        "SELECT id, sort_name FROM artist WHERE library_id = " + library + " ORDER BY id";
    const std::string plain_artists =
        "SELECT id, (SELECT tp.sort_name FROM track_participant tp JOIN track t ON t.id = "
        "tp.track_id WHERE tp.artist_id = artist.id AND t.is_available = 1 AND tp.sort_name IS NOT "
        "NULL GROUP BY tp.sort_name ORDER BY COUNT(*) DESC, tp.sort_name LIMIT 1) FROM artist "
        "WHERE library_id = " +
        library + " ORDER BY id";
    const std::string other_library = "SELECT id, sort_name FROM album WHERE library_id <> " +
                                      library +
                                      " UNION ALL SELECT id, sort_name FROM artist WHERE "
                                      "library_id <> " +
                                      library + " ORDER BY 1";
    const auto at = [](const char* paths) {
        return std::string("track_id IN (SELECT id FROM track WHERE relative_path IN (") + paths +
               "))";
    };
    const auto on = [](const char* paths) {
        return std::string("id IN (SELECT id FROM track WHERE relative_path IN (") + paths + "))";
    };
    const std::string ann = "artist_id IN (SELECT id FROM artist WHERE name = 'Ann')";
    const std::string ben = "artist_id IN (SELECT id FROM artist WHERE name = 'Ben')";

    const std::vector<Change> cases = {
        {"no sort texts", {}},
        {"a majority",
         {"UPDATE track SET sort_album = 'Y' WHERE " + on("'a2', 'a3'"),
          "UPDATE track SET sort_album = 'X' WHERE " + on("'a1'"),
          "UPDATE track_participant SET sort_name = 'Ann, A' WHERE " + ann,
          "UPDATE track_participant SET sort_name = 'Ann, B' WHERE " + ann + " AND " +
              at("'a1', 'a2'")}},
        {"ties go to the smaller text in byte order",
         {"UPDATE track SET sort_album = CASE relative_path WHEN 'a1' THEN 'Zed' WHEN 'a2' THEN "
          "char(201) || 'mile' ELSE NULL END WHERE " +
              on("'a1', 'a2', 'a3'"),
          "UPDATE track SET sort_album = CASE relative_path WHEN 'b1' THEN 'ab' ELSE 'Ab' END "
          "WHERE " +
              on("'b1', 'b2'"),
          "UPDATE track SET sort_album = 'Third' WHERE " + on("'c1'"),
          // Ben: once as the artist of b1, once as a performer on a2, each with its own text.
          "UPDATE track_participant SET sort_name = CASE WHEN " + at("'b1'") +
              " THEN 'Ben, Longer' ELSE 'Ben' END WHERE " + ben + " AND " + at("'a2', 'b1'"),
          "UPDATE track_participant SET sort_name = NULL WHERE " + ann + " AND " + at("'a3'")}},
        {"a held name no text gives any more",
         {"UPDATE track SET sort_album = NULL WHERE " + on("'c1'"),
          "UPDATE track_participant SET sort_name = NULL WHERE " + ben}},
        {"unavailable tracks' texts do not count",
         {"UPDATE track SET is_available = 0 WHERE " + on("'a1', 'b2'")}},
        {"nothing available", {"UPDATE track SET is_available = 0"}},
        {"all back", {"UPDATE track SET is_available = 1"}},
    };
    // The other library's tracks carry texts of their own, which must stay theirs.
    exec("UPDATE track SET sort_album = 'Elsewhere' WHERE library_id <> " + library);
    exec("UPDATE track_participant SET sort_name = 'Elsewhere' WHERE library_id <> " + library);
    expect_counted_as_plain(cases, other, albums, plain_albums, artists, plain_artists,
                            other_library);
    // The ties above were ties: the smaller text won with the same count.
    exec("UPDATE track SET sort_album = CASE relative_path WHEN 'a1' THEN 'Zed' WHEN 'a2' THEN "
         "char(201) || 'mile' WHEN 'b1' THEN 'ab' WHEN 'b2' THEN 'Ab' ELSE NULL END");
    derive();
    EXPECT_EQ(text("SELECT sort_name FROM album WHERE title = 'First' AND library_id = " + library),
              "Zed");
    EXPECT_EQ(
        text("SELECT sort_name FROM album WHERE title = 'Second' AND library_id = " + library),
        "Ab");
}

// The MusicBrainz ids likewise: the plain statements' values, with their ties (a release id's
// earliest track compared as text, then the smaller id), and nothing written the second time.
TEST_F(DerivationsTest, CountedMusicBrainzIdsEqualThePlainStatements) {
    const auto other = add_credited_catalogue();

    const std::string library = "'" + library_.to_string() + "'";
    const std::string albums =
        "SELECT id, musicbrainz_id FROM album WHERE library_id = " + library + " ORDER BY id";
    const std::string plain_albums =
        "SELECT id, (SELECT t.musicbrainz_release_id FROM track t WHERE t.album_id = album.id AND "
        "t.is_available = 1 AND t.musicbrainz_release_id IS NOT NULL GROUP BY "
        "t.musicbrainz_release_id ORDER BY COUNT(*) DESC, MIN(printf('%06d%06d', "
        "COALESCE(t.disc_number, 1), COALESCE(t.track_number, 0))), t.musicbrainz_release_id "
        "LIMIT 1) FROM album WHERE library_id = " +
        library + " ORDER BY id";
    const std::string artists =
        "SELECT id, musicbrainz_id FROM artist WHERE library_id = " + library + " ORDER BY id";
    const std::string plain_artists =
        "SELECT id, (SELECT t.musicbrainz_artist_id FROM track t JOIN track_participant tp ON "
        "tp.track_id = t.id AND tp.role = 'artist' AND tp.position = 0 WHERE tp.artist_id = "
        "artist.id AND t.is_available = 1 AND t.musicbrainz_artist_id IS NOT NULL GROUP BY "
        "t.musicbrainz_artist_id ORDER BY COUNT(*) DESC, t.musicbrainz_artist_id LIMIT 1) FROM "
        "artist WHERE library_id = " +
        library + " ORDER BY id";
    const std::string other_library =
        "SELECT id, musicbrainz_id FROM album WHERE library_id <> " + library +
        " UNION ALL SELECT id, musicbrainz_id FROM artist WHERE library_id <> " + library +
        " ORDER BY 1";
    const auto set = [](const char* assignments, const char* paths) {
        return std::string("UPDATE track SET ") + assignments + " WHERE relative_path IN (" +
               paths + ")";
    };

    const std::vector<Change> cases = {
        {"no ids", {}},
        {"a majority",
         {set("musicbrainz_release_id = 'R1', musicbrainz_artist_id = 'M1'", "'a1', 'a2'"),
          set("musicbrainz_release_id = 'R2', musicbrainz_artist_id = 'M2'", "'a3'")}},
        {"ties go to the earliest track as text, then to the smaller id",
         // First: track 1234567 comes before track 200000 as text, not as a number.
         {set("musicbrainz_release_id = 'R9', disc_number = 1, track_number = 1234567", "'a1'"),
          set("musicbrainz_release_id = 'R1', disc_number = NULL, track_number = 200000", "'a2'"),
          set("musicbrainz_release_id = NULL", "'a3'"),
          // Second: both tracks at disc 1, track 0 (one of them by the missing numbers).
          set("musicbrainz_release_id = 'Rb', disc_number = NULL, track_number = NULL", "'b1'"),
          set("musicbrainz_release_id = 'Ra', disc_number = 1, track_number = 0", "'b2'"),
          set("musicbrainz_release_id = 'R10', disc_number = -1", "'c1'"),
          // Ann, first artist of a1 and a2: one each.
          set("musicbrainz_artist_id = 'M2'", "'a1'"), set("musicbrainz_artist_id = 'M1'", "'a2'"),
          set("musicbrainz_artist_id = 'M0'", "'a3'")}},
        {"a held id no track gives any more", {set("musicbrainz_release_id = NULL", "'c1'")}},
        {"unavailable tracks do not count", {set("is_available = 0", "'a1', 'b2'")}},
        {"nothing available", {"UPDATE track SET is_available = 0"}},
        {"all back", {"UPDATE track SET is_available = 1"}},
    };
    exec("UPDATE track SET musicbrainz_release_id = 'Elsewhere', musicbrainz_artist_id = "
         "'Elsewhere' WHERE library_id <> " +
         library);
    expect_counted_as_plain(cases, other, albums, plain_albums, artists, plain_artists,
                            other_library);
    // The ties above were ties, decided as said.
    derive();
    EXPECT_EQ(
        text("SELECT musicbrainz_id FROM album WHERE title = 'First' AND library_id = " + library),
        "R9");
    EXPECT_EQ(
        text("SELECT musicbrainz_id FROM album WHERE title = 'Second' AND library_id = " + library),
        "Ra");
    EXPECT_EQ(
        text("SELECT musicbrainz_id FROM artist WHERE name = 'Ann' AND library_id = " + library),
        "M1");
}

TEST_F(DerivationsTest, ReleaseIdTiesGoToTheEarliestTrack) {
    auto r1 = on_album("a", std::nullopt);
    r1.musicbrainz_release_id = "R1";
    r1.disc_number = 1;
    r1.track_number = 5;
    auto r2 = on_album("b", std::nullopt);
    r2.musicbrainz_release_id = "R2";
    r2.disc_number = 1;
    r2.track_number = 2;
    apply_all({r1, r2});
    // The release id is part of the album's identity; put both files on one album by hand.
    const std::string one_album =
        "UPDATE track SET album_id = (SELECT album_id FROM track WHERE relative_path = 'a')";
    exec(one_album);
    derive();
    EXPECT_EQ(text("SELECT musicbrainz_id FROM album"), "R2");
    auto r1b = r1;
    r1b.relative_path = "c";
    r1b.track_number = 4;
    apply_all({r1b});
    exec(one_album);
    derive();
    EXPECT_EQ(text("SELECT musicbrainz_id FROM album"), "R1");
}

TEST_F(DerivationsTest, ArtistIdTagGoesToTheFirstArtistOnly) {
    auto t = on_album("a", std::nullopt);
    t.artist = "Ann / Ben";
    t.musicbrainz_artist_id = "MB-ANN";
    apply_all({t});
    derive();
    EXPECT_EQ(rows("SELECT name, musicbrainz_id FROM artist ORDER BY name"),
              (Lines{"Ann|MB-ANN", "Ben|-"}));
}

TEST_F(DerivationsTest, AlbumParticipantsAndRoleStats) {
    auto t = on_album("a", std::nullopt);
    t.artist = "Ann";
    t.role_credits = {{storage::catalog::CreditRole::Producer, {"Dee"}}};
    t.performers = {{"Guitar", "Dee"}, {"Violin", "Eve"}};
    auto u = on_album("b", std::nullopt);
    u.artist = "Ann";
    apply_all({t, u, track_named("loose", "loose")});
    derive();
    EXPECT_EQ(rows("SELECT ap.role, ap.sub_role, ap.position, a.name FROM album_participant ap "
                   "JOIN artist a ON a.id = ap.artist_id ORDER BY ap.role, ap.position"),
              (Lines{"albumartist||0|Ann", "artist||0|Ann", "performer|Guitar|0|Dee",
                     "performer|Violin|1|Eve", "producer||0|Dee"}));
    EXPECT_EQ(rows("SELECT a.name, s.role, s.album_count, s.song_count FROM artist_role_stats s "
                   "JOIN artist a ON a.id = s.artist_id WHERE a.name = 'Ann' ORDER BY s.role"),
              (Lines{"Ann|albumartist|1|2", "Ann|artist|1|2"}));
}

TEST_F(DerivationsTest, PurgedTracksTakeTheirAlbumAndArtistAndSearchRow) {
    auto t = on_album("a", std::nullopt);
    t.artist = "Ann";
    apply_all({t});
    derive();
    EXPECT_EQ(count("SELECT COUNT(*) FROM artist_fts WHERE artist_fts MATCH 'ann'"), 1);
    exec("DELETE FROM track");
    derive();
    EXPECT_EQ(count("SELECT (SELECT COUNT(*) FROM album) + (SELECT COUNT(*) FROM artist) + "
                    "(SELECT COUNT(*) FROM artist_fts)"),
              0);
}

// The search reads an artist match as its artist's rowid: every row the derivation writes is
// numbered as its artist, in each library, and a row left under another number (a restore
// renumbered the artists) or for a renamed artist is written again.
TEST_F(DerivationsTest, ArtistSearchRowsCarryTheirArtistsRowids) {
    const auto other = add_credited_catalogue();
    derive();
    derive(other);
    const std::string disagreeing =
        "SELECT COUNT(*) FROM artist_fts f WHERE NOT EXISTS (SELECT 1 FROM artist a WHERE "
        "a.rowid = f.rowid AND a.id = f.artist_id AND a.name = f.name AND a.library_id = "
        "f.library_id)";
    const std::string unindexed =
        "SELECT COUNT(*) FROM artist a WHERE NOT EXISTS (SELECT 1 FROM artist_fts f WHERE "
        "f.rowid = a.rowid)";
    ASSERT_GT(count("SELECT COUNT(*) FROM artist_fts"), 5);
    EXPECT_EQ(count(disagreeing), 0);
    EXPECT_EQ(count(unindexed), 0);
    const struct {
        const char* change;
        const char* sql;
    } changes[] = {
        {"renumbered", "UPDATE artist SET rowid = rowid + 1000"},
        {"renamed", "UPDATE artist SET name = 'Ann Other' WHERE name = 'Ann'"},
        // Each artist, in either library, takes the number the next one's row has.
        {"renumbered into another's number",
         "UPDATE artist SET rowid = rowid + 10000; UPDATE artist SET rowid = CASE WHEN rowid = "
         "(SELECT MAX(rowid) FROM artist) THEN (SELECT MIN(rowid) FROM artist) - 10000 ELSE "
         "rowid - 9999 END"},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.change);
        exec(c.sql);
        derive();
        derive(other);
        EXPECT_EQ(count(disagreeing), 0);
        EXPECT_EQ(count(unindexed), 0);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM artist_fts WHERE artist_fts MATCH 'other'"),
              count("SELECT COUNT(*) FROM artist WHERE name = 'Ann Other'"));
    EXPECT_GT(count("SELECT COUNT(*) FROM artist WHERE name = 'Ann Other'"), 0);
}

// The operations write only differences. Whatever changed in the tracks since the last run,
// the tables must end exactly as a run over emptied derived tables leaves them, the other
// library's rows untouched; and a run that finds nothing changed writes no row at all.
TEST_F(DerivationsTest, WritingOnlyTheDifferencesEndsAsARebuildFromScratch) {
    const auto other = add_second_library();
    auto a1 = credited("a1", "First", "Ann / Ben");
    a1.sort_album = "First, The";
    a1.musicbrainz_release_id = "R-FIRST";
    a1.musicbrainz_artist_id = "MB-ANN";
    a1.artist_sort = "Ann, Sort";
    a1.role_credits = {{storage::catalog::CreditRole::Producer, {"Dee"}}};
    a1.performers = {{"Guitar", "Dee"}, {"Violin", "Eve"}};
    auto a2 = credited("a2", "First", "Ann");
    a2.sort_album = "First, The";
    a2.musicbrainz_release_id = "R-FIRST";
    a2.performers = {{"Drums", "Fay"}};
    auto b1 = credited("b1", "Second", "Ben");
    b1.musicbrainz_artist_id = "MB-BEN";
    auto b2 = credited("b2", "Second", "Cal");
    auto c1 = credited("c1", "Third", "Gus");
    apply_all({a1, a2, b1, b2, c1});
    std::vector<catalog::ApplyItem> elsewhere;
    for (const auto& t : {a1, b1}) {
        elsewhere.push_back({t, {}, false, {}});
    }
    apply_in(other, elsewhere);
    derive();
    derive(other);
    const auto other_rows = [&] {
        const std::string id = "'" + other.to_string() + "'";
        Lines out = rows("SELECT album_id, artist_id, role, sub_role, position FROM "
                         "album_participant WHERE library_id = " +
                         id + " ORDER BY 1, 3, 5");
        for (const auto& line :
             rows("SELECT artist_id, role, album_count, song_count FROM artist_role_stats WHERE "
                  "library_id = " +
                  id +
                  " UNION ALL SELECT artist_id, name, sort_name, '' FROM "
                  "artist_fts WHERE library_id = " +
                  id + " ORDER BY 1, 2")) {
            out.push_back(line);
        }
        return out;
    };
    const Lines other_before = other_rows();
    ASSERT_EQ(other_before.size(), 8U + 6U + 4U);

    struct Case {
        const char* change;
        std::vector<std::string> statements;
    };
    const std::vector<Case> cases = {
        {"nothing", {}},
        {"a track unavailable", {"UPDATE track SET is_available = 0 WHERE relative_path = 'a2'"}},
        {"an album sort tag",
         {"UPDATE track SET sort_album = 'Second, A' WHERE relative_path "
          "IN ('b1', 'b2')"}},
        {"a year", {"UPDATE track SET year = 1999 WHERE relative_path IN ('a1', 'b1')"}},
        {"a release id",
         {"UPDATE track SET musicbrainz_release_id = 'R-OTHER' WHERE "
          "relative_path = 'a2'",
          "UPDATE track SET musicbrainz_release_id = NULL WHERE relative_path = "
          "'a1'"}},
        {"credit positions",
         {"UPDATE track_participant SET position = 5 - position WHERE "
          "role = 'performer'"}},
        {"an artist sort name",
         {"UPDATE track_participant SET sort_name = 'Cal, Sort' WHERE "
          "artist_id IN (SELECT id FROM artist WHERE name = 'Cal')"}},
        {"tracks gone", {"DELETE FROM track WHERE relative_path IN ('c1', 'b2')"}},
        {"every track back", {"UPDATE track SET is_available = 1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        for (const auto& sql : c.statements) {
            exec(sql);
        }
        if (c.statements.empty()) {
            EXPECT_EQ(derive(), 0);
        } else {
            derive();
        }
        const Lines by_difference = derived_state();
        EXPECT_EQ(derive(), 0) << "a second run finds nothing to write";
        exec("DELETE FROM album_participant WHERE library_id = '" + library_.to_string() + "'");
        exec("DELETE FROM artist_role_stats WHERE library_id = '" + library_.to_string() + "'");
        exec("DELETE FROM artist_fts WHERE library_id = '" + library_.to_string() + "'");
        exec("UPDATE album SET sort_name = 'stale', musicbrainz_id = 'stale' WHERE library_id = '" +
             library_.to_string() + "'");
        exec("UPDATE artist SET sort_name = 'stale', musicbrainz_id = 'stale' WHERE library_id = "
             "'" +
             library_.to_string() + "'");
        derive();
        EXPECT_EQ(by_difference, derived_state());
    }
    EXPECT_EQ(other_rows(), other_before);
}

// The derivation beside the writers (each part read without the lock, written in its own
// transaction) ends as the derivation in one transaction does, after each kind of change, and
// settles only the count it started from.
TEST_F(DerivationsTest, DerivingBesideTheWritersEndsAsOneTransactionDoes) {
    const auto other = add_second_library();
    auto a1 = credited("a1", "First", "Ann / Ben");
    a1.sort_album = "First, The";
    a1.musicbrainz_release_id = "R-FIRST";
    a1.musicbrainz_artist_id = "MB-ANN";
    a1.artist_sort = "Ann, Sort";
    a1.role_credits = {{storage::catalog::CreditRole::Producer, {"Dee"}}};
    auto a2 = credited("a2", "First", "Ann");
    a2.performers = {{"Drums", "Fay"}};
    auto b1 = credited("b1", "Second", "Ben");
    auto c1 = credited("c1", "Third", "Gus");
    apply_all({a1, a2, b1, c1});
    apply_in(other, {{a1, {}, false, {}}});
    derive();
    derive(other);
    const std::string library = "'" + library_.to_string() + "'";
    const auto owed = [&] {
        return count("SELECT derivations_owed FROM library WHERE id = " + library);
    };
    const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
        {"a track unavailable", {"UPDATE track SET is_available = 0 WHERE relative_path = 'a2'"}},
        {"an album sort tag",
         {"UPDATE track SET sort_album = 'Second, A' WHERE relative_path = "
          "'b1'"}},
        {"a year", {"UPDATE track SET year = 1999 WHERE relative_path IN ('a1', 'b1')"}},
        {"a release id",
         {"UPDATE track SET musicbrainz_release_id = 'R-OTHER' WHERE "
          "relative_path = 'a2'"}},
        {"tracks gone", {"DELETE FROM track WHERE relative_path IN ('c1', 'b1')"}},
        {"every track back", {"UPDATE track SET is_available = 1"}},
    };
    for (const auto& [change, statements] : cases) {
        SCOPED_TRACE(change);
        for (const auto& sql : statements) {
            exec(sql);
        }
        exec("UPDATE library SET derivations_owed = derivations_owed + 1 WHERE id = " + library);
        const std::int64_t started = owed();
        EXPECT_EQ(catalog::rederive_beside_writers(db_, library_, started), 0);
        EXPECT_EQ(owed(), 0);
        const Lines beside = derived_state();
        EXPECT_EQ(derive(), 0) << "the one-transaction derivation finds nothing left to write";
        EXPECT_EQ(derived_state(), beside);
    }
    // A change counted after the derivation read its count stays owed.
    exec("UPDATE library SET derivations_owed = 2 WHERE id = " + library);
    catalog::rederive_beside_writers(db_, library_, 1);
    EXPECT_EQ(owed(), 2);
}

// Counts made beforehand (a scan makes them while its deferred indexes are built) are written as
// they are while the count they were made with stands; after a change counted since, every part
// is counted again under the lock. Either way the tables end as the one-transaction derivation
// leaves them.
TEST_F(DerivationsTest, CountsMadeBeforehandAreCountedAgainAfterAChange) {
    auto a1 = credited("a1", "First", "Ann / Ben");
    a1.sort_album = "First, The";
    a1.musicbrainz_release_id = "R-FIRST";
    a1.artist_sort = "Ann, Sort";
    a1.year = 1990;
    auto a2 = credited("a2", "First", "Ann");
    auto b1 = credited("b1", "Second", "Ben");
    apply_all({a1, a2, b1});
    const std::string library = "'" + library_.to_string() + "'";
    const auto owed = [&] {
        return count("SELECT derivations_owed FROM library WHERE id = " + library);
    };
    const auto owe_one_more = [&] {
        exec("UPDATE library SET derivations_owed = derivations_owed + 1 WHERE id = " + library);
    };

    owe_one_more();
    std::int64_t started = owed();
    auto standing = catalog::count_derivations(db_, library_);
    EXPECT_EQ(catalog::rederive_beside_writers(db_, library_, started, std::move(standing)), 0);
    EXPECT_EQ(owed(), 0);
    Lines beside = derived_state();
    EXPECT_EQ(derive(), 0) << "the counts made beforehand were the library's";
    EXPECT_EQ(derived_state(), beside);

    owe_one_more();
    started = owed();
    auto stale = catalog::count_derivations(db_, library_);
    exec("UPDATE track SET sort_album = 'Second, A', musicbrainz_release_id = 'R-OTHER', year = "
         "2001 WHERE relative_path = 'b1'");
    exec("UPDATE track SET is_available = 0 WHERE relative_path = 'a2'");
    owe_one_more();
    EXPECT_EQ(catalog::rederive_beside_writers(db_, library_, started, std::move(stale)), 6)
        << "every part is counted again";
    EXPECT_EQ(owed(), started + 1) << "the change counted after the counts stays owed";
    beside = derived_state();
    EXPECT_EQ(derive(), 0) << "the parts counted again under the lock saw the change";
    EXPECT_EQ(derived_state(), beside);
}

// The album participants and role statistics are counted in memory from one pass over the
// credits; they must equal what the plain set-based statements give, on credits full of ties:
// one artist in two sub-roles of a role, artists sharing a position (numbered by sub-role, then
// by artist id), an artist in two roles, tracks without an album, unavailable tracks, and a
// second library that must not leak in.
TEST_F(DerivationsTest, CountedCreditsEqualThePlainStatements) {
    const auto other = add_second_library();
    auto a1 = on_album("a1", std::nullopt);
    a1.artist = "Ann / Ben / Cal";
    a1.role_credits = {{storage::catalog::CreditRole::Producer, {"Dee", "Ann"}},
                       {storage::catalog::CreditRole::Composer, {"Eve"}}};
    a1.performers = {{"Guitar", "Dee"}, {"Violin", "Dee"}, {"Bass", "Eve"}, {"Drums", "Ann"}};
    auto a2 = on_album("a2", std::nullopt);
    a2.artist = "Cal / Ann";
    a2.performers = {{"Guitar", "Fay"}, {"Violin", "Dee"}};
    auto b1 = on_album("b1", std::nullopt);
    b1.album_title = "Other";
    b1.artist = "Ben";
    b1.role_credits = {{storage::catalog::CreditRole::Producer, {"Ann"}}};
    auto loose = track_named("loose", "loose");
    loose.artist = "Ann / Gus";
    apply_all({a1, a2, b1, loose});
    apply_in(other, {{a1, {}, false, {}}});

    const std::string library = "'" + library_.to_string() + "'";
    const std::string participants =
        "SELECT album_id, artist_id, library_id, role, sub_role, position FROM album_participant "
        "WHERE library_id = " +
        library + " ORDER BY 1, 2, 3, 4, 5, 6";
    const std::string plain_participants =
        "SELECT t.album_id, tp.artist_id, t.library_id, tp.role, tp.sub_role, ROW_NUMBER() OVER "
        "( PARTITION BY t.album_id, tp.role ORDER BY MIN(tp.position), tp.sub_role, "
        "tp.artist_id) - 1 FROM track t JOIN track_participant tp ON tp.track_id = t.id WHERE "
        "t.library_id = " +
        library +
        " AND t.is_available = 1 AND t.album_id IS NOT NULL GROUP "
        "BY t.album_id, tp.artist_id, tp.role, tp.sub_role ORDER BY 1, 2, 3, 4, 5, 6";
    const std::string stats =
        "SELECT artist_id, library_id, role, album_count, song_count FROM artist_role_stats "
        "WHERE library_id = " +
        library + " ORDER BY 1, 2, 3, 4, 5";
    const std::string plain_stats =
        "SELECT tp.artist_id, t.library_id, tp.role, COUNT(DISTINCT t.album_id), COUNT(DISTINCT "
        "t.id) FROM track_participant tp JOIN track t ON t.id = tp.track_id WHERE t.library_id = " +
        library +
        " AND t.is_available = 1 GROUP BY tp.artist_id, t.library_id, tp.role ORDER BY "
        "1, 2, 3, 4, 5";

    struct Case {
        const char* change;
        std::vector<std::string> statements;
    };
    const std::vector<Case> cases = {
        {"as scanned", {}},
        {"positions shared across tracks",
         {"UPDATE track_participant SET position = position "
          "+ 10 WHERE role = 'performer'",
          "UPDATE track_participant SET position = 0 WHERE "
          "role = 'performer' AND sub_role = 'Violin'",
          "UPDATE track_participant SET position = 1 WHERE "
          "role = 'performer' AND sub_role = 'Guitar'"}},
        {"positions tied across sub-roles",
         {"UPDATE track_participant SET position = position + 20 WHERE role = 'performer'",
          "UPDATE track_participant SET position = 0 WHERE role = 'performer' AND sub_role IN "
          "('Drums', 'Guitar') AND track_id IN (SELECT id FROM track WHERE relative_path IN "
          "('a1', 'a2')) AND NOT (sub_role = 'Guitar' AND track_id IN (SELECT id FROM track "
          "WHERE relative_path = 'a1'))",
          "UPDATE track_participant SET position = 1 WHERE role = 'performer' AND sub_role IN "
          "('Bass', 'Violin') AND NOT (sub_role = 'Violin' AND track_id IN (SELECT id FROM track "
          "WHERE relative_path = 'a1'))"}},
        {"positions reversed", {"UPDATE track_participant SET position = 100 - position"}},
        {"a track unavailable", {"UPDATE track SET is_available = 0 WHERE relative_path = 'a1'"}},
        {"a track loses its album",
         {"UPDATE track SET is_available = 1",
          "UPDATE track SET album_id = NULL WHERE relative_path = "
          "'b1'"}},
        {"nothing available", {"UPDATE track SET is_available = 0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        for (const auto& sql : c.statements) {
            exec(sql);
        }
        derive();
        EXPECT_EQ(rows(participants), rows(plain_participants));
        EXPECT_EQ(rows(stats), rows(plain_stats));
    }
    // The cases did show what they were built for.
    exec("UPDATE track SET is_available = 1");
    derive();
    EXPECT_GE(count("SELECT COUNT(*) FROM album_participant ap1 JOIN album_participant ap2 ON "
                    "ap2.album_id = ap1.album_id AND ap2.artist_id = ap1.artist_id AND ap2.role "
                    "= ap1.role AND ap2.sub_role < ap1.sub_role"),
              1);
    EXPECT_GE(count("SELECT COUNT(*) FROM artist_role_stats WHERE album_count < song_count"), 1);
}

} // namespace
} // namespace tarnwick::catalog
