// The search with a window per list, and the listing of everything.

#include "services/search.hpp"

#include "catalog/reads_fixture.hpp"
#include "storage/rows_test_support.hpp"
#include "util/service_error.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using reads_test::Catalogue;
using reads_test::ids_of;
using rows_test::service_kind_of;
using util::Uuid;

class SearchPagesTest : public ::testing::Test {
protected:
    SearchPagesTest() {
        cat.member(lib, bob);
        for (const char* name : {"Élève", "Eleven", "Other"}) {
            const Uuid id = cat.artist(lib, name);
            cat.exec("INSERT INTO artist_fts (artist_id, library_id, name, sort_name) VALUES "
                     "(?, ?, ?, '')",
                     {id.to_string(), lib.to_string(), name});
            artists.push_back(id);
        }
        album = cat.album(lib, "Record");
        for (const char* title : {"b song", "a song", "c tune"}) {
            const Uuid id = cat.track(lib, {.title = title, .album = album});
            cat.exec("INSERT INTO track_fts (track_id, library_id, title, album, artists, genres) "
                     "VALUES (?, ?, ?, 'Record', '', '')",
                     {id.to_string(), lib.to_string(), title});
            songs.push_back(id);
        }
        const Uuid hidden_artist = cat.artist(hidden, "Eleve hidden");
        cat.exec("INSERT INTO artist_fts (artist_id, library_id, name, sort_name) VALUES "
                 "(?, ?, 'Eleve hidden', '')",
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
    const auto found = search::full_text_search(
        cat.db(), bob, "eleve", {}, {.artists = {0, 20}, .albums = {0, 20}, .songs = {0, 20}});
    // NOCASE folds ASCII only: "Élève" sorts after every ASCII name.
    EXPECT_EQ(ids_of(found.artists), (std::vector<Uuid>{artists[1], artists[0]}));
    EXPECT_TRUE(found.albums.empty());
    EXPECT_TRUE(found.songs.empty());

    const auto paged = search::full_text_search(
        cat.db(), bob, "song", {}, {.artists = {0, 1}, .albums = {0, 1}, .songs = {1, 1}});
    EXPECT_EQ(ids_of(paged.songs), (std::vector<Uuid>{songs[0]})); // "a song", then "b song"
    EXPECT_EQ(ids_of(paged.albums), (std::vector<Uuid>{album}));
}

TEST_F(SearchPagesTest, EverythingIsListedInNameOrderWithoutAText) {
    const auto all = search::list_everything(
        cat.db(), bob, {}, {.artists = {1, 20}, .albums = {0, 20}, .songs = {0, 2}});
    EXPECT_EQ(ids_of(all.artists), (std::vector<Uuid>{artists[2], artists[0]}));
    EXPECT_EQ(ids_of(all.albums), (std::vector<Uuid>{album}));
    EXPECT_EQ(ids_of(all.songs), (std::vector<Uuid>{songs[1], songs[0]}));
    const std::vector<Uuid> foreign{hidden};
    const auto none = search::list_everything(cat.db(), bob, foreign, {});
    EXPECT_TRUE(none.artists.empty() && none.albums.empty() && none.songs.empty());
}

TEST_F(SearchPagesTest, WindowsOutsideTheirBoundsAreInvalid) {
    for (const search::SearchPage bad :
         {search::SearchPage{0, 0}, search::SearchPage{0, 501}, search::SearchPage{-1, 1}}) {
        EXPECT_EQ(service_kind_of([&] {
                      search::list_everything(cat.db(), bob, {},
                                              {.artists = {}, .albums = {}, .songs = bad});
                  }),
                  ServiceError::Kind::Invalid);
        EXPECT_EQ(service_kind_of([&] {
                      search::full_text_search(cat.db(), bob, "", {},
                                               {.artists = {}, .albums = bad, .songs = {}});
                  }),
                  ServiceError::Kind::Invalid);
    }
}

} // namespace
} // namespace tarnwick
