// The catalogue methods over a catalogue filled row by row: browsing, lists, search, starred
// items and lyrics, with their parameter errors.

#include "subsonic/browse/catalog_methods.hpp"

#include <gtest/gtest.h>

#include <map>

#include <functional>
#include <memory>

#include "catalog/reads_fixture.hpp"
#include "element_support.hpp"
#include "storage/database.hpp"
#include "util/clock.hpp"
#include "util/log_capture.hpp"

namespace tarnwick::subsonic {
namespace {

using reads_test::Catalogue;
using state::AppState;
using testing::attr;
using testing::child_names;
using util::Uuid;

using Method = std::function<SubsonicNode(const AppState&, const SubsonicPrincipal&,
                                          const SubsonicParams&, std::string_view)>;

// The two names of the index body.
SubsonicNode indexes_of(const AppState& s, const SubsonicPrincipal& p, const SubsonicParams& q,
                        std::string_view) {
    return browse::get_indexes(s, p, q, "getIndexes");
}
SubsonicNode artists_of(const AppState& s, const SubsonicPrincipal& p, const SubsonicParams& q,
                        std::string_view) {
    return browse::get_indexes(s, p, q, "getArtists");
}

class CatalogMethods : public ::testing::Test {
protected:
    CatalogMethods() {
        state.db = std::make_shared<storage::Database>(cat.db());
        state.config = std::make_shared<config::Config>();
        cat.member(lib_a, bob_id);
    }

    SubsonicNode run(const Method& method, std::vector<ParamPair> pairs = {}) {
        return method(state, bob, SubsonicParams{std::move(pairs)}, "");
    }

    // The error a call answers, or nothing when it succeeds.
    std::optional<SubsonicError> error_of(const Method& method, std::vector<ParamPair> pairs) {
        try {
            run(method, std::move(pairs));
        } catch (const SubsonicError& e) {
            return e;
        }
        return std::nullopt;
    }

    Uuid album_artist(const Uuid& library, const std::string& name) {
        const Uuid id = cat.artist(library, name);
        cat.exec("INSERT INTO artist_role_stats (artist_id, library_id, role, album_count) VALUES "
                 "(?, ?, 'albumartist', 1)",
                 {id.to_string(), library.to_string()});
        return id;
    }

    // The ids of the children (of one name when given).
    static std::vector<std::string> ids_of(const SubsonicNode& node, std::string_view name = {}) {
        std::vector<std::string> out;
        for (const auto& child : node.children()) {
            if (name.empty() || child.name() == name) {
                out.push_back(attr(child, "id").value_or("-"));
            }
        }
        return out;
    }

    Catalogue cat;
    Uuid owner = cat.account("owner");
    Uuid bob_id = cat.account("bob");
    SubsonicPrincipal bob{"bob", bob_id, storage::rows::AccountRole::User};
    Uuid lib_a = cat.library("Alpha lib", owner);
    Uuid lib_b = cat.library("beta lib", owner);
    AppState state;
};

const SubsonicError kMissing{10, "Required parameter is missing"};
const SubsonicError kBadUuid{10, "Invalid UUID"};
const SubsonicError kBadNumber{10, "Invalid number"};
const SubsonicError kNotFound{70, "The requested data was not found"};
const SubsonicError kInvalid{10, "Invalid parameters"};

TEST_F(CatalogMethods, MusicFoldersAreTheCallersLibrariesByName) {
    cat.member(lib_b, bob_id);
    cat.library("hidden", owner);
    const SubsonicNode node = run(browse::get_music_folders);
    EXPECT_EQ(node.name(), "musicFolders");
    EXPECT_EQ(ids_of(node), (std::vector<std::string>{lib_a.to_string(), lib_b.to_string()}));
}

TEST_F(CatalogMethods, IndexesGroupByFirstLetterAndListLooseSongsLast) {
    for (const char* name : {"Air", "The Beatles", "abba", "2Pac", "ABBA Tribute"}) {
        album_artist(lib_a, name);
    }
    cat.artist(lib_a, "Only Credited");
    const Uuid loose = cat.track(lib_a, {.title = "loose"});
    cat.track(lib_a, {.title = "gone", .available = false});

    const std::int64_t before = util::now_millis();
    const SubsonicNode indexes = run(indexes_of);
    EXPECT_EQ(indexes.name(), "indexes");
    EXPECT_EQ(attr(indexes, "ignoredArticles"), "The El La Les Le L'");
    EXPECT_GE(std::stoll(*attr(indexes, "lastModified")), before);
    ASSERT_EQ(child_names(indexes), (std::vector<std::string>{"index", "index", "index", "child"}));
    const auto names_under = [&](std::size_t i) {
        std::vector<std::string> out;
        for (const auto& artist : indexes.children()[i].children()) {
            out.push_back(*attr(artist, "name"));
        }
        return std::pair{*attr(indexes.children()[i], "name"), out};
    };
    EXPECT_EQ(names_under(0), (std::pair<std::string, std::vector<std::string>>{"#", {"2Pac"}}));
    EXPECT_EQ(names_under(1), (std::pair<std::string, std::vector<std::string>>{
                                  "A", {"abba", "ABBA Tribute", "Air"}}));
    EXPECT_EQ(names_under(2),
              (std::pair<std::string, std::vector<std::string>>{"T", {"The Beatles"}}));
    EXPECT_EQ(attr(indexes.children()[3], "id"), loose.to_string());

    const SubsonicNode artists = run(artists_of);
    EXPECT_EQ(artists.name(), "artists");
    EXPECT_EQ(child_names(artists), (std::vector<std::string>{"index", "index", "index"}));

    const auto foreign = run(indexes_of, {{"musicFolderId", lib_b.to_string()}});
    EXPECT_TRUE(foreign.children().empty());
    EXPECT_TRUE(foreign.attribute("lastModified"));
    EXPECT_EQ(error_of(artists_of, {{"musicFolderId", "al-1"}}), kBadUuid);
}

// A name is filed under its first letter without its diacritics; a name that starts in another
// script, with a digit or a sign stays under "#".
TEST_F(CatalogMethods, IndexLettersLoseTheirDiacritics) {
    const std::map<std::string, std::string> letters{
        {"Ólafur Arnalds", "O"},
        {"Élodie", "E"},
        {"éa", "E"},
        {"Łukasz", "L"},
        {"Øystein", "O"},
        {"Đorđe", "D"},
        {"ßband", "S"},
        {"Ærøskøbing", "A"},
        {"Ｗide", "W"},
        {"Мумий Тролль", "#"},
        {"坂本龍一", "#"},
        {"Ωmega", "#"},
        {"!!!", "#"},
        {"1990s", "#"},
        {"\xcc\x81"
         "accent",
         "#"},
    };
    for (const auto& [name, letter] : letters) {
        album_artist(lib_a, name);
    }
    for (const auto& variant : {indexes_of, artists_of}) {
        const SubsonicNode node = run(variant);
        std::map<std::string, std::string> filed;
        std::vector<std::string> groups;
        for (const auto& index : node.children()) {
            groups.push_back(*attr(index, "name"));
            for (const auto& artist : index.children()) {
                filed[*attr(artist, "name")] = *attr(index, "name");
            }
        }
        EXPECT_EQ(filed, letters);
        EXPECT_EQ(groups, (std::vector<std::string>{"#", "A", "D", "E", "L", "O", "S", "W"}));
    }
}

TEST_F(CatalogMethods, TheAlbumlessCeilingIsLoggedWhenReachedExactly) {
    for (const int count : {1999, 2000, 2500}) {
        const Uuid library = cat.library("many " + std::to_string(count), owner);
        cat.member(library, bob_id);
        cat.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                 "CAST(? AS INTEGER)) INSERT INTO track (id, library_id, relative_path, file_size, "
                 "file_modified_at, quick_hash, full_hash, title, duration_ms, is_available, "
                 "created_at, updated_at) SELECT lower(hex(randomblob(4)) || '-' || "
                 "hex(randomblob(2)) || '-4' || substr(hex(randomblob(2)), 2) || '-a' || "
                 "substr(hex(randomblob(2)), 2) || '-' || hex(randomblob(6))), ?, 'f' || i || "
                 "'.mp3', 1, 1, printf('%064d', i), printf('%064d', i), 't' || i, 1000, 1, 1, 1 "
                 "FROM n",
                 {std::to_string(count), library.to_string()});
        test::LogCapture logs;
        const Uuid only[] = {library};
        EXPECT_EQ(browse::albumless_tracks(state, bob, only)->size(),
                  static_cast<std::size_t>(std::min(count, 2000)));
        EXPECT_EQ(logs.count("album-less tracks reached the folder ceiling"),
                  count >= 2000 ? 1u : 0u);
    }
}

TEST_F(CatalogMethods, MusicDirectoryTriesLibraryThenArtistThenAlbumInScope) {
    cat.member(lib_b, bob_id);
    const Uuid artist = album_artist(lib_a, "Band");
    album_artist(lib_b, "Other");
    const Uuid album = cat.album(lib_a, "Record", 1999, artist);
    cat.album_credit(lib_a, album, artist, 0);
    const Uuid song = cat.track(lib_a, {.title = "s", .album = album});
    const Uuid loose = cat.track(lib_a, {.title = "loose"});

    const SubsonicNode library = run(browse::get_music_directory, {{"id", lib_a.to_string()}});
    EXPECT_EQ(attr(library, "name"), "Alpha lib");
    EXPECT_EQ(child_names(library), (std::vector<std::string>{"child", "child"}));
    EXPECT_EQ(attr(library.children()[0], "isDir"), "true");
    EXPECT_EQ(attr(library.children()[0], "id"), artist.to_string());
    EXPECT_EQ(attr(library.children()[1], "id"), loose.to_string());
    EXPECT_EQ(attr(library.children()[1], "isDir"), "false");

    const SubsonicNode by_artist = run(browse::get_music_directory, {{"id", artist.to_string()}});
    EXPECT_EQ(attr(by_artist, "name"), "Band");
    ASSERT_EQ(ids_of(by_artist), (std::vector<std::string>{album.to_string()}));
    EXPECT_EQ(attr(by_artist.children()[0], "isDir"), "true");
    EXPECT_EQ(attr(by_artist.children()[0], "musicBrainzId"), std::nullopt);

    const SubsonicNode by_album = run(browse::get_music_directory, {{"id", album.to_string()}});
    EXPECT_EQ(attr(by_album, "name"), "Record");
    EXPECT_EQ(ids_of(by_album), (std::vector<std::string>{song.to_string()}));
    EXPECT_EQ(by_album.children()[0].name(), "child");

    EXPECT_EQ(error_of(browse::get_music_directory,
                       {{"id", album.to_string()}, {"musicFolderId", lib_b.to_string()}}),
              kNotFound);
    EXPECT_EQ(error_of(browse::get_music_directory, {{"id", Uuid::v4().to_string()}}), kNotFound);
    EXPECT_EQ(error_of(browse::get_music_directory, {}), kMissing);
    EXPECT_EQ(error_of(browse::get_music_directory, {{"id", "al-" + album.to_string()}}), kBadUuid);
}

TEST_F(CatalogMethods, TheBrowseCatalogIsNarrowedToTheRequestedFolders) {
    cat.member(lib_b, bob_id);
    const Uuid artist_a = album_artist(lib_a, "A");
    album_artist(lib_b, "B");
    const Uuid album_a = cat.album(lib_a, "a");
    cat.track(lib_a, {.title = "1", .album = album_a});
    cat.track(lib_b, {.title = "2", .album = cat.album(lib_b, "b")});

    const auto all = browse::load_browse_catalog(state, bob, SubsonicParams{});
    EXPECT_EQ(all.libraries.size(), 2u);
    EXPECT_EQ(all.artists->size(), 2u);
    EXPECT_EQ(all.albums.size(), 2u);
    const auto only_a = browse::load_browse_catalog(
        state, bob, SubsonicParams{{{"musicFolderId", lib_a.to_string()}}});
    ASSERT_EQ(only_a.libraries.size(), 1u);
    EXPECT_EQ(only_a.libraries[0].first, lib_a);
    ASSERT_EQ(only_a.artists->size(), 1u);
    EXPECT_EQ(only_a.artists->front().first.id, artist_a);
    ASSERT_EQ(only_a.albums.size(), 1u);
    EXPECT_EQ(only_a.albums[0].id, album_a);
    EXPECT_TRUE(browse::load_browse_catalog(state, bob, SubsonicParams{}, false).albums.empty());
}

TEST_F(CatalogMethods, ArtistAlbumAndSongOnlyWhenVisible) {
    const Uuid artist = album_artist(lib_a, "Band");
    const Uuid album = cat.album(lib_a, "Record", 1999, artist);
    cat.album_credit(lib_a, album, artist, 0);
    const Uuid first = cat.track(lib_a, {.title = "b", .album = album, .track_number = 1});
    const Uuid second = cat.track(lib_a, {.title = "a", .album = album, .track_number = 2});
    const Uuid missing = cat.track(lib_a, {.title = "m", .available = false});
    const Uuid hidden_album = cat.album(lib_b, "Hidden");
    cat.track(lib_b, {.title = "h", .album = hidden_album});

    std::string upper = album.to_string();
    std::erase(upper, '-');
    for (auto& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const SubsonicNode got = run(browse::get_album, {{"id", upper}, {"id", "bad"}});
    EXPECT_EQ(got.name(), "album");
    EXPECT_EQ(ids_of(got, "song"),
              (std::vector<std::string>{first.to_string(), second.to_string()}));

    const SubsonicNode band = run(browse::get_artist, {{"id", artist.to_string()}});
    EXPECT_EQ(band.name(), "artist");
    EXPECT_EQ(ids_of(band, "album"), (std::vector<std::string>{album.to_string()}));

    EXPECT_EQ(attr(run(browse::get_song, {{"id", first.to_string()}}), "title"), "b");
    EXPECT_EQ(error_of(browse::get_song, {{"id", missing.to_string()}}), kNotFound);
    EXPECT_EQ(error_of(browse::get_album, {{"id", hidden_album.to_string()}}), kNotFound);
    EXPECT_EQ(error_of(browse::get_artist, {{"id", Uuid::v4().to_string()}}), kNotFound);
}

TEST_F(CatalogMethods, GenresCountSongsAndAlbums) {
    const Uuid album = cat.album(lib_a, "Record");
    const Uuid genre = cat.genre(lib_a, "Rock", "rock");
    cat.tag(lib_a, cat.track(lib_a, {.title = "1", .album = album}), genre);
    cat.tag(lib_a, cat.track(lib_a, {.title = "2", .album = album}), genre);
    const SubsonicNode node = run(browse::get_genres);
    ASSERT_EQ(child_names(node), (std::vector<std::string>{"genre"}));
    EXPECT_EQ(attr(node.children()[0], "songCount"), "2");
    EXPECT_EQ(attr(node.children()[0], "albumCount"), "1");
    EXPECT_EQ(node.children()[0].text(), "Rock");
    EXPECT_EQ(error_of(browse::get_genres,
                       {{"musicFolderId", lib_a.to_string()}, {"musicFolderId", "x"}}),
              kBadUuid);
}

TEST_F(CatalogMethods, AlbumListsReadTheirParametersInOrder) {
    const Uuid old_one = cat.album(lib_a, "b", 1990);
    const Uuid new_one = cat.album(lib_a, "a", 2010);
    cat.track(lib_a, {.title = "1", .album = old_one});
    cat.track(lib_a, {.title = "2", .album = new_one});

    const SubsonicNode plain = run(browse::get_album_list);
    EXPECT_EQ(plain.name(), "albumList2");
    EXPECT_EQ(ids_of(plain), (std::vector<std::string>{new_one.to_string(), old_one.to_string()}));
    const SubsonicNode by_year =
        run(browse::get_album_list, {{"type", "byYear"}, {"fromYear", "2010"}, {"toYear", "1990"}});
    EXPECT_EQ(ids_of(by_year),
              (std::vector<std::string>{new_one.to_string(), old_one.to_string()}));
    EXPECT_TRUE(
        run(browse::get_album_list, {{"size", "0"}, {"musicFolderId", "x"}, {"fromYear", "y"}})
            .children()
            .empty());

    struct Case {
        std::vector<ParamPair> params;
        SubsonicError error;
    };
    const SubsonicError bad_type{10, "Invalid album list type"};
    for (const Case& c : {
             Case{{{"type", "AlphabeticalByName"}}, bad_type},
             Case{{{"type", "alphabeticalByAlbum"}, {"size", "x"}}, bad_type},
             Case{{{"size", "-"}}, kBadNumber},
             Case{{{"size", "-1"}}, kBadNumber},
             Case{{{"size", "0"}, {"offset", "-"}}, kBadNumber},
             Case{{{"type", "byGenre"}}, kInvalid},
             Case{{{"musicFolderId", "x"}}, kBadUuid},
         }) {
        EXPECT_EQ(error_of(browse::get_album_list, c.params), c.error) << c.params[0].first;
    }
    EXPECT_TRUE(
        run(browse::get_album_list, {{"musicFolderId", lib_b.to_string()}}).children().empty());
}

TEST_F(CatalogMethods, SearchCountsTrimAndTwoQuotesListEverything) {
    for (const char* name : {"Band", "Bandit"}) {
        const Uuid id = cat.artist(lib_a, name);
        cat.exec("INSERT INTO artist_fts (rowid, artist_id, library_id, name, sort_name) VALUES "
                 "((SELECT rowid FROM artist WHERE id = ?1), ?1, ?, ?, '')",
                 {id.to_string(), lib_a.to_string(), name});
    }
    const Uuid album = cat.album(lib_a, "Record");
    cat.track(lib_a, {.title = "song", .album = album});

    const SubsonicNode found = run(browse::search3, {{"query", "band"}, {"artistCount", "1"}});
    EXPECT_EQ(found.name(), "searchResult3");
    EXPECT_EQ(child_names(found), (std::vector<std::string>{"artist"}));
    EXPECT_EQ(attr(found.children()[0], "albumCount"), "0");

    const SubsonicNode everything = run(browse::search3, {{"query", "\"\""}, {"artistCount", "0"}});
    EXPECT_EQ(child_names(everything), (std::vector<std::string>{"album", "song"}));
    EXPECT_TRUE(run(browse::search3, {{"query", "  "}}).children().empty());

    EXPECT_EQ(error_of(browse::search3, {{"artistCount", "x"}}), kMissing);
    EXPECT_EQ(error_of(browse::search3, {{"query", "a"}, {"albumOffset", "-1"}}), kBadNumber);
    EXPECT_EQ(error_of(browse::search3, {{"query", "a"}, {"musicFolderId", "x"}}), kBadUuid);
}

TEST_F(CatalogMethods, SongListsAnswerEmptyForZeroAndNeedTheirGenre) {
    cat.track(lib_a, {.title = "one"});
    EXPECT_EQ(child_names(run(browse::get_random_songs)), (std::vector<std::string>{"song"}));
    EXPECT_TRUE(
        run(browse::get_random_songs, {{"size", "0"}, {"fromYear", "x"}}).children().empty());
    EXPECT_EQ(error_of(browse::get_songs_by_genre, {{"count", "0"}}), kMissing);
    EXPECT_EQ(run(browse::get_songs_by_genre, {{"genre", "Rock"}, {"count", "0"}}).name(),
              "songsByGenre");
    EXPECT_EQ(error_of(browse::get_top_songs, {{"count", "0"}}), kMissing);
}

TEST_F(CatalogMethods, TopSongsAreTheCallersPlayedSongsOfTheNamedArtist) {
    const Uuid artist = cat.artist(lib_a, "Band");
    const Uuid played = cat.track(lib_a, {.title = "played"});
    const Uuid never = cat.track(lib_a, {.title = "never"});
    cat.credit(lib_a, played, artist, "artist", 0);
    cat.credit(lib_a, never, artist, "artist", 0);
    cat.play(bob_id, played, 10);
    EXPECT_EQ(ids_of(run(browse::get_top_songs, {{"artist", "BAND"}})),
              (std::vector<std::string>{played.to_string()}));
    EXPECT_TRUE(run(browse::get_top_songs, {{"artist", "Nobody"}}).children().empty());
}

TEST_F(CatalogMethods, NowPlayingCountsWholeMinutesNeverNegative) {
    const Uuid track = cat.track(lib_a, {.title = "now"});
    const std::int64_t now = util::now_millis();
    cat.exec("INSERT INTO now_playing (user_id, track_id, started_at, updated_at) VALUES "
             "(?, ?, ?, 1), (?, ?, ?, 1)",
             {owner.to_string(), track.to_string(), std::to_string(now - 150000),
              bob_id.to_string(), track.to_string(), std::to_string(now + 600000)});
    const SubsonicNode node = run(browse::get_now_playing);
    ASSERT_EQ(child_names(node), (std::vector<std::string>{"entry", "entry"}));
    EXPECT_EQ(attr(node.children()[0], "username"), "bob");
    EXPECT_EQ(attr(node.children()[0], "minutesAgo"), "0");
    EXPECT_EQ(attr(node.children()[1], "username"), "owner");
    EXPECT_EQ(attr(node.children()[1], "minutesAgo"), "2");
}

TEST_F(CatalogMethods, StarredArtistsAlbumsThenSongs) {
    const Uuid artist = cat.artist(lib_a, "Band");
    const Uuid album = cat.album(lib_a, "Record");
    const Uuid song = cat.track(lib_a, {.title = "s", .album = album});
    cat.star(bob_id, "track", song, 3);
    cat.star(bob_id, "album", album, 2);
    cat.star(bob_id, "artist", artist, 1);
    const SubsonicNode node = run(browse::get_starred);
    EXPECT_EQ(node.name(), "starred2");
    EXPECT_EQ(child_names(node), (std::vector<std::string>{"artist", "album", "song"}));
    EXPECT_TRUE(
        run(browse::get_starred, {{"musicFolderId", lib_b.to_string()}}).children().empty());
    EXPECT_EQ(error_of(browse::get_starred, {{"musicFolderId", "1"}}), kBadUuid);
}

TEST_F(CatalogMethods, LyricsByArtistAndTitleAndBySongId) {
    const Uuid bare = cat.track(lib_a, {.title = "Song"});
    const Uuid worded = cat.track(lib_a, {.title = "Song"});
    cat.exec("UPDATE track SET artist_display='Band' WHERE id IN (?, ?)",
             {bare.to_string(), worded.to_string()});
    for (const auto& [position, lang, content] :
         std::vector<std::tuple<int, std::string, std::string>>{
             {0, "eng", "[00:01.00]one\n[00:02.00]two"}, {1, "deu", "eins"}}) {
        cat.exec("INSERT INTO track_lyrics (track_id, library_id, position, source, lang, synced, "
                 "content) VALUES (?, ?, ?, 'embedded', ?, ?, ?)",
                 {worded.to_string(), lib_a.to_string(), std::to_string(position), lang,
                  position == 0 ? "1" : "0", content});
    }

    EXPECT_TRUE(run(browse::get_lyrics).attributes().empty());
    const SubsonicNode found = run(browse::get_lyrics, {{"artist", "band"}, {"title", "SONG"}});
    EXPECT_EQ(attr(found, "title"), "Song");
    EXPECT_EQ(found.text(), "one\ntwo");
    const SubsonicNode none = run(browse::get_lyrics, {{"artist", "Nobody"}});
    EXPECT_EQ(attr(none, "artist"), "Nobody");
    EXPECT_EQ(attr(none, "title"), std::nullopt);
    EXPECT_EQ(none.text(), std::nullopt);

    const SubsonicNode list = run(browse::get_lyrics_by_song_id, {{"id", worded.to_string()}});
    EXPECT_EQ(list.name(), "lyricsList");
    ASSERT_EQ(child_names(list),
              (std::vector<std::string>{"structuredLyrics", "structuredLyrics"}));
    EXPECT_EQ(attr(list.children()[0], "synced"), "true");
    EXPECT_TRUE(run(browse::get_lyrics_by_song_id, {{"id", bare.to_string()}}).children().empty());
    EXPECT_EQ(error_of(browse::get_lyrics_by_song_id, {{"id", Uuid::v4().to_string()}}), kNotFound);
    EXPECT_EQ(error_of(browse::get_lyrics_by_song_id, {}), kMissing);
}

TEST_F(CatalogMethods, ARemoteSheetIsAnsweredWithoutItsSource) {
    const Uuid track = cat.track(lib_a, {.title = "Song"});
    auto services = std::make_shared<services::DomainServices>();
    services->remote_lyrics = [](const storage::Database&, const Uuid&, const Uuid&) {
        storage::rows::StructuredLyrics sheet;
        sheet.displayTitle = "Song";
        sheet.lang = "xxx";
        sheet.line = {{std::nullopt, "remote"}};
        sheet.source = "lrclib";
        return std::optional(sheet);
    };
    state.services = services;
    const SubsonicNode list = run(browse::get_lyrics_by_song_id, {{"id", track.to_string()}});
    ASSERT_EQ(list.children().size(), 1u);
    EXPECT_EQ(attr(list.children()[0], "source"), std::nullopt);
    EXPECT_EQ(list.children()[0].children()[0].text(), "remote");
}

} // namespace
} // namespace tarnwick::subsonic
