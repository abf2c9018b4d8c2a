// Song and album relations filled per batch.

#include <gtest/gtest.h>

#include <tuple>

#include "catalog/albums.hpp"
#include "catalog/relations.hpp"
#include "catalog/songs.hpp"
#include "reads_fixture.hpp"
#include "util/service_error.hpp"

namespace tarnwick {
namespace {

using reads_test::Catalogue;
using util::Uuid;

std::vector<std::string> names_of(const std::vector<storage::rows::ArtistRef>& refs) {
    std::vector<std::string> out;
    for (const auto& r : refs) {
        out.push_back(r.name);
    }
    return out;
}

class Relations : public ::testing::Test {
protected:
    Catalogue cat;
    Uuid alice = cat.account("alice");
    Uuid lib = cat.library("Alpha", alice);
    Uuid other_lib = cat.library("Other", cat.account("carol"));

    std::vector<storage::rows::SongItem> load(const std::vector<Uuid>& ids) {
        auto conn = cat.db().acquire();
        return catalog::load_songs(*conn, ids, alice);
    }
};

TEST_F(Relations, SongListsInTheirOrders) {
    const Uuid album = cat.album(lib, "Record");
    const Uuid t1 = cat.track(lib, {.title = "one", .album = album});
    const Uuid t2 = cat.track(lib, {.title = "two", .album = album});
    const Uuid loose = cat.track(lib, {.title = "loose"});
    const Uuid zed = cat.artist(lib, "Zed");
    const Uuid amy = cat.artist(lib, "amy");
    const Uuid bo = cat.artist(lib, "Bo");
    // Tag order, not name order, for credited artists.
    cat.credit(lib, t1, zed, "artist", 0);
    cat.credit(lib, t1, amy, "artist", 1);
    // Contributors by role, then position, then sub-role; album artists never from tracks.
    cat.credit(lib, t1, bo, "producer", 0);
    cat.credit(lib, t1, zed, "performer", 0, "guitar");
    cat.credit(lib, t1, amy, "composer", 0);
    cat.credit(lib, t1, bo, "albumartist", 0);
    // Album artists by position, then name.
    cat.album_credit(lib, album, zed, 0);
    cat.album_credit(lib, album, bo, 1);
    for (const auto& [name, canonical] :
         std::vector<std::pair<std::string, std::string>>{{"pop", "pop"}, {"Jazz", "jazz"}}) {
        cat.tag(lib, t1, cat.genre(lib, name, canonical));
    }

    const auto songs = load({t1, t2, loose});
    ASSERT_EQ(songs.size(), 3u);
    EXPECT_EQ(names_of(songs[0].artists), (std::vector<std::string>{"Zed", "amy"}));
    EXPECT_EQ(songs[0].genres, (std::vector<std::string>{"Jazz", "pop"}));
    ASSERT_EQ(songs[0].contributors.size(), 3u);
    EXPECT_EQ(songs[0].contributors[0].role, "composer");
    EXPECT_EQ(songs[0].contributors[1].role, "performer");
    EXPECT_EQ(songs[0].contributors[1].sub_role, "guitar");
    EXPECT_EQ(songs[0].contributors[1].artist, (storage::rows::ArtistRef{zed, "Zed"}));
    EXPECT_EQ(songs[0].contributors[2].role, "producer");
    EXPECT_EQ(songs[0].contributors[2].sub_role, std::nullopt);
    EXPECT_EQ(names_of(songs[0].album_artists), (std::vector<std::string>{"Zed", "Bo"}));
    // Both songs of the album carry its artists; a song without credits has empty lists.
    EXPECT_EQ(songs[1].album_artists, songs[0].album_artists);
    EXPECT_TRUE(songs[1].artists.empty() && songs[1].contributors.empty());
    EXPECT_TRUE(songs[2].album_artists.empty());
}

// A song's artist id is its first artist by position, however its credits were written and
// whatever other roles sort before "artist" or hold position 0, in both the kept and the written
// form; a song with contributors and no artist has none.
TEST_F(Relations, ArtistIdIsTheFirstArtistByPosition) {
    const Uuid song = cat.track(lib, {.title = "song"});
    const Uuid uncredited = cat.track(lib, {.title = "uncredited"});
    const Uuid first = cat.artist(lib, "First");
    const Uuid second = cat.artist(lib, "Second");
    const Uuid arranger = cat.artist(lib, "Arranger");
    cat.credit(lib, song, arranger, "arranger", 0);
    cat.credit(lib, song, second, "artist", 2);
    cat.credit(lib, song, first, "artist", 1);
    cat.credit(lib, uncredited, arranger, "arranger", 0);
    const auto songs = load({song, uncredited});
    ASSERT_EQ(songs.size(), 2u);
    EXPECT_EQ(songs[0].artist_id, first);
    EXPECT_EQ(names_of(songs[0].artists), (std::vector<std::string>{"First", "Second"}));
    ASSERT_EQ(songs[0].contributors.size(), 1u);
    EXPECT_EQ(songs[0].contributors[0].artist.id, arranger);
    EXPECT_EQ(songs[1].artist_id, std::nullopt);
    EXPECT_TRUE(songs[1].artists.empty());

    auto conn = cat.db().acquire();
    const std::vector<Uuid> ids = {song, uncredited};
    const auto texts = catalog::load_song_texts(*conn, ids, alice);
    const auto written = texts.find(song);
    ASSERT_TRUE(written);
    EXPECT_NE(written->find("\"artist_id\":\"" + first.to_string() + "\""), std::string::npos)
        << *written;
    const auto bare = texts.find(uncredited);
    ASSERT_TRUE(bare);
    EXPECT_NE(bare->find("\"artist_id\":null"), std::string::npos) << *bare;
}

TEST_F(Relations, RowsOfOtherLibrariesAreNotListed) {
    const Uuid t = cat.track(lib, {.title = "one"});
    const Uuid foreign = cat.artist(other_lib, "Foreign");
    // A credit row stamped with a library the account is not a member of.
    auto conn = cat.db().acquire();
    conn->exec("PRAGMA foreign_keys = OFF");
    conn->exec("INSERT INTO track_participant (track_id, artist_id, library_id, role, position) "
               "VALUES ('" +
               t.to_string() + "', '" + foreign.to_string() + "', '" + other_lib.to_string() +
               "', 'artist', 0)");
    conn->exec("PRAGMA foreign_keys = ON");
    const std::vector<Uuid> ids = {t};
    EXPECT_TRUE(catalog::load_songs(*conn, ids, alice).at(0).artists.empty());
}

TEST_F(Relations, FailedStatementLeavesTheBatchUnchanged) {
    const Uuid t = cat.track(lib, {.title = "one"});
    cat.credit(lib, t, cat.artist(lib, "Singer"), "artist", 0);
    // An artist whose id is no UUID fails the contributors statement only.
    cat.exec("INSERT INTO artist (id, library_id, name, canonical_name, created_at, updated_at) "
             "VALUES ('not-a-uuid', ?, 'Broken', 'broken', 1, 1)",
             {lib.to_string()});
    cat.exec("INSERT INTO track_participant (track_id, artist_id, library_id, role, position) "
             "VALUES (?, 'not-a-uuid', ?, 'composer', 0)",
             {t.to_string(), lib.to_string()});
    std::vector<storage::rows::SongItem> batch(1);
    batch[0].id = t;
    batch[0].genres = {"kept"};
    auto conn = cat.db().acquire();
    try {
        catalog::attach_song_relations(*conn, batch, alice);
        ADD_FAILURE() << "no error";
    } catch (const util::ServiceError& e) {
        EXPECT_EQ(e.kind(), util::ServiceError::Kind::Database);
    }
    EXPECT_TRUE(batch[0].artists.empty());
    EXPECT_EQ(batch[0].genres, std::vector<std::string>{"kept"});
}

TEST_F(Relations, AlbumGenresAndDiscTitles) {
    const Uuid album = cat.album(lib, "Record");
    const Uuid rock = cat.genre(lib, "Rock", "rock");
    const Uuid gone = cat.genre(lib, "Gone", "gone");
    const Uuid d1a =
        cat.track(lib, {.title = "a", .album = album, .disc_number = 1, .disc_subtitle = "Side B"});
    const Uuid d1b =
        cat.track(lib, {.title = "b", .album = album, .disc_number = 1, .disc_subtitle = "Side A"});
    cat.track(lib, {.title = "c", .album = album, .disc_number = 2});
    cat.track(lib, {.title = "d", .album = album, .disc_subtitle = "no disc number"});
    cat.track(lib, {.title = "e",
                    .album = album,
                    .disc_number = 3,
                    .disc_subtitle = "Hidden",
                    .available = false});
    const Uuid unavailable = cat.track(lib, {.title = "f", .album = album, .available = false});
    cat.tag(lib, d1a, rock);
    cat.tag(lib, d1b, rock);
    cat.tag(lib, unavailable, gone);

    const auto detail = catalog::album_with_tracks(cat.db(), alice, album);
    EXPECT_EQ(detail.album.genres, std::vector<std::string>{"Rock"});
    EXPECT_EQ(detail.album.disc_titles, (std::vector<storage::rows::DiscTitle>{{1, "Side A"}}));
}

// One batch of albums: each album gets its own discs in disc order, whatever order the tracks
// were written in; an album of a library the account is no member of gets none, and neither does
// a disc whose only subtitled track is unavailable.
TEST_F(Relations, DiscTitlesOfABatchByAlbumThenDisc) {
    const Uuid first = cat.album(lib, "First");
    const Uuid second = cat.album(lib, "Second");
    const Uuid foreign = cat.album(other_lib, "Foreign");
    const std::vector<std::tuple<Uuid, Uuid, std::int64_t, std::string, bool>> tracks = {
        {lib, first, 3, "Third", true},          {lib, first, 1, "One", true},
        {lib, second, 2, "Two b", true},         {lib, first, 2, "Two", true},
        {lib, second, 2, "Two a", true},         {lib, second, 1, "Gone", false},
        {other_lib, foreign, 1, "Theirs", true},
    };
    for (const auto& [library, album, disc, subtitle, available] : tracks) {
        cat.track(library, {.title = subtitle,
                            .album = album,
                            .disc_number = disc,
                            .disc_subtitle = subtitle,
                            .available = available});
    }
    std::vector<storage::rows::AlbumItem> batch(3);
    batch[0].id = second;
    batch[1].id = foreign;
    batch[2].id = first;
    auto conn = cat.db().acquire();
    catalog::attach_album_relations(*conn, batch, alice);
    EXPECT_EQ(batch[0].disc_titles, (std::vector<storage::rows::DiscTitle>{{2, "Two a"}}));
    EXPECT_TRUE(batch[1].disc_titles.empty());
    EXPECT_EQ(batch[2].disc_titles,
              (std::vector<storage::rows::DiscTitle>{{1, "One"}, {2, "Two"}, {3, "Third"}}));
}

TEST_F(Relations, EmptyBatchesRunNothing) {
    auto conn = cat.db().acquire();
    const std::size_t before = conn->cached_statement_count();
    std::vector<storage::rows::SongItem> no_songs;
    std::vector<storage::rows::AlbumItem> no_albums;
    catalog::attach_song_relations(*conn, no_songs, alice);
    catalog::attach_album_relations(*conn, no_albums, alice);
    EXPECT_EQ(conn->cached_statement_count(), before);
}

} // namespace
} // namespace tarnwick
