#include <gtest/gtest.h>

#include "catalog/derivations.hpp"
#include "catalog_test_support.hpp"

namespace tarnwick::derivations {
namespace {

using catalog::ExtractedTrack;
using catalog::testing::track_named;
using Lines = std::vector<std::string>;

class DerivationsTest : public catalog::testing::CatalogTest {
protected:
    void derive() {
        auto guard = database::write_lock(db_);
        auto tx = database::begin_immediate(db_);
        consolidate_sort_names(*tx, library_);
        rederive_library(*tx, library_);
        tx.commit();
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
    t.role_credits = {{catalog::CreditRole::Producer, {"Dee"}}};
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

} // namespace
} // namespace tarnwick::derivations
