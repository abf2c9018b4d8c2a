// The folder view's lists, the starred lists, the lyrics track and the artists of one name.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "catalog/artists.hpp"
#include "catalog/read_support.hpp"
#include "catalog/subsonic_reads.hpp"
#include "reads_fixture.hpp"
#include "storage/rows_test_support.hpp"
#include "util/service_error.hpp"

namespace tarnwick {
namespace {

using reads_test::Catalogue;
using reads_test::ids_of;
using rows_test::service_kind_of;
using util::Uuid;

class SubsonicReads : public ::testing::Test {
protected:
    void album_artist_of(const Uuid& library, const Uuid& artist, int albums) {
        cat.exec("INSERT INTO artist_role_stats (artist_id, library_id, role, album_count) VALUES "
                 "(?, ?, 'albumartist', ?)",
                 {artist.to_string(), library.to_string(), std::to_string(albums)});
    }
    std::vector<Uuid> artist_ids(const std::vector<catalog::CountedArtist>& artists) {
        std::vector<Uuid> out;
        for (const auto& [artist, count] : artists) {
            out.push_back(artist.id);
        }
        return out;
    }

    Catalogue cat;
    Uuid owner = cat.account("owner");
    Uuid bob = cat.account("bob");
    Uuid lib_a = cat.library("A", owner);
    Uuid lib_b = cat.library("B", owner);
    Uuid lib_hidden = cat.library("hidden", owner);
};

TEST_F(SubsonicReads, AlbumArtistsAreTheArtistsWithAlbumArtistStatistics) {
    cat.member(lib_a, bob);
    cat.member(lib_b, bob);
    const Uuid zed = cat.artist(lib_a, "Zed");
    const Uuid abba = cat.artist(lib_b, "abba");
    const Uuid credited_only = cat.artist(lib_a, "Credited");
    const Uuid hidden = cat.artist(lib_hidden, "Aaa");
    album_artist_of(lib_a, zed, 2);
    album_artist_of(lib_b, abba, 1);
    album_artist_of(lib_hidden, hidden, 1);
    (void)credited_only;

    const auto all = catalog::album_artists(cat.db(), bob, {});
    EXPECT_EQ(artist_ids(all), (std::vector<Uuid>{abba, zed}));
    EXPECT_EQ(all[1].second, 2);

    const std::vector<Uuid> only_b{lib_b};
    EXPECT_EQ(artist_ids(catalog::album_artists(cat.db(), bob, only_b)), (std::vector<Uuid>{abba}));
    const std::vector<Uuid> foreign{lib_hidden};
    EXPECT_TRUE(catalog::album_artists(cat.db(), bob, foreign).empty());
}

// A stored artist id that is no id: the list passes over it while it is album artist of
// nothing, and fails, rather than leaving it out, once it is one.
TEST_F(SubsonicReads, AnAlbumArtistWhoseIdCannotBeReadFailsTheList) {
    cat.member(lib_a, bob);
    const Uuid zed = cat.artist(lib_a, "Zed");
    album_artist_of(lib_a, zed, 1);
    cat.exec("INSERT INTO artist (id, library_id, name, canonical_name, created_at, updated_at) "
             "VALUES ('not an id', ?, 'Broken', 'broken', 1, 1)",
             {lib_a.to_string()});
    cat.exec("INSERT INTO artist_role_stats (artist_id, library_id, role, album_count) VALUES "
             "('not an id', ?, 'composer', 0)",
             {lib_a.to_string()});
    EXPECT_EQ(artist_ids(catalog::album_artists(cat.db(), bob, {})), std::vector<Uuid>{zed});

    cat.exec("INSERT INTO artist_role_stats (artist_id, library_id, role, album_count) VALUES "
             "('not an id', ?, 'albumartist', 1)",
             {lib_a.to_string()});
    EXPECT_EQ(service_kind_of([&] { catalog::album_artists(cat.db(), bob, {}); }),
              util::ServiceError::Kind::Database);
}

TEST_F(SubsonicReads, AlbumArtistsAreThoseOfTheArtistProjectionInItsOrder) {
    // The folder view joins its per-artist values in memory; the answer must be the projection
    // statement's, row for row, ties included (names equal ignoring case, in one library and
    // across two, with artists that are no album artist between them).
    cat.member(lib_a, bob);
    cat.member(lib_b, bob);
    const std::string hash(64, 'c');
    cat.exec("INSERT INTO artwork (hash, format, source, byte_size, created_at) VALUES (?, "
             "'jpeg', 'embedded', 1, 1)",
             {hash});
    std::vector<Uuid> artists;
    const char* const names[] = {"abba", "ABBA", "Abba", "abba", "Zed", "zed", "", "Ä", "a"};
    int n = 0;
    for (const char* name : names) {
        for (const Uuid& library : {lib_b, lib_a, lib_hidden}) {
            const Uuid id = cat.artist(library, std::string(name).empty() ? " x" : name);
            artists.push_back(id);
            ++n;
            if (n % 4 != 0) {
                album_artist_of(library, id, n);
            }
            if (n % 3 == 0) {
                cat.exec(
                    "INSERT INTO artist_role_stats (artist_id, library_id, role, "
                    "album_count) VALUES (?, ?, 'composer', 0), (?, ?, 'artist', 7)",
                    {id.to_string(), library.to_string(), id.to_string(), library.to_string()});
            }
            if (n % 5 == 0) {
                cat.star(bob, "artist", id, n);
                cat.star(owner, "artist", id, n + 1);
            }
            if (n % 7 == 0) {
                cat.rate(bob, "artist", id, n % 6);
            }
            if (n % 6 == 1) {
                cat.exec("UPDATE artist SET artwork_hash=?, musicbrainz_id='mb', sort_name='s' "
                         "WHERE id=?",
                         {hash, id.to_string()});
            }
            if (n % 8 == 2) {
                cat.exec("INSERT INTO artist_image_choice (artist_id, kind, artwork_hash, source, "
                         "set_by, set_at) VALUES (?, 'portrait', ?, 'upload', 'x', 1)",
                         {id.to_string(), hash});
            }
        }
    }
    const std::string plain =
        std::string(catalog::kArtistProjection) +
        " AND EXISTS (SELECT 1 FROM artist_role_stats ars WHERE ars.artist_id=ar.id AND "
        "ars.role='albumartist') AND (? IS NULL OR ar.library_id IN (SELECT value FROM "
        "json_each(?))) ORDER BY ar.name COLLATE NOCASE";
    const auto fields = [](const catalog::CountedArtist& counted) {
        const auto& [a, count] = counted;
        std::string roles;
        for (const auto& role : a.roles) {
            roles += role + "|";
        }
        return a.id.to_string() + " " + a.library_id.to_string() + " " + a.name + " " +
               a.artwork_hash.value_or("-") + " " + a.musicbrainz_id.value_or("-") + " " +
               a.sort_name.value_or("-") + " " + std::to_string(a.starred_at.value_or(-1)) + " " +
               std::to_string(a.user_rating.value_or(-1)) + " " + roles + " " +
               std::to_string(count);
    };
    const std::vector<Uuid> only_a{lib_a};
    const std::vector<Uuid> b_then_a{lib_b, lib_a};
    for (const auto& filter : {std::span<const Uuid>{}, std::span<const Uuid>(only_a),
                               std::span<const Uuid>(b_then_a)}) {
        std::vector<std::string> expected;
        {
            auto conn = cat.db().acquire();
            auto stmt = conn->prepare(plain);
            const auto filter_text = catalog::library_filter(filter);
            stmt.bind(1, bob.to_string()).bind(2, filter_text).bind(3, filter_text);
            for (const auto& counted : storage::rows::collect_credited_artists(stmt)) {
                expected.push_back(fields(counted));
            }
        }
        std::vector<std::string> got;
        for (const auto& counted : catalog::album_artists(cat.db(), bob, filter)) {
            got.push_back(fields(counted));
        }
        EXPECT_GT(expected.size(), 5u);
        EXPECT_EQ(got, expected);
    }
}

TEST_F(SubsonicReads, VisibleAlbumsNeedAnAvailableTrack) {
    cat.member(lib_a, bob);
    const Uuid beta = cat.album(lib_a, "beta");
    const Uuid alpha = cat.album(lib_a, "Alpha");
    const Uuid gone = cat.album(lib_a, "Gone");
    cat.track(lib_a, {.title = "1", .album = beta});
    cat.track(lib_a, {.title = "2", .album = alpha});
    cat.track(lib_a, {.title = "3", .album = gone, .available = false});
    cat.track(lib_hidden, {.title = "4", .album = cat.album(lib_hidden, "Hidden")});

    EXPECT_EQ(ids_of(catalog::visible_albums(cat.db(), bob, {})), (std::vector<Uuid>{alpha, beta}));
}

TEST_F(SubsonicReads, AlbumlessSongsByFileTitleUpToTheLimit) {
    cat.member(lib_a, bob);
    const Uuid b = cat.track(lib_a, {.title = "b"});
    const Uuid a = cat.track(lib_a, {.title = "A"});
    const Uuid c = cat.track(lib_a, {.title = "c"});
    cat.track(lib_a, {.title = "0 missing", .available = false});
    cat.track(lib_a, {.title = "0 on album", .album = cat.album(lib_a, "x")});
    cat.track(lib_hidden, {.title = "0 hidden"});
    // A correction changes the shown title, not the order.
    cat.exec("INSERT INTO track_override (track_id, library_id, title, updated_at) VALUES "
             "(?, ?, 'zzz', 1)",
             {a.to_string(), lib_a.to_string()});

    const auto all = catalog::albumless_songs(cat.db(), bob, {}, 2000);
    EXPECT_EQ(ids_of(all), (std::vector<Uuid>{a, b, c}));
    EXPECT_EQ(all[0].title, "zzz");
    EXPECT_EQ(ids_of(catalog::albumless_songs(cat.db(), bob, {}, 2)), (std::vector<Uuid>{a, b}));
    EXPECT_EQ(service_kind_of([&] { catalog::albumless_songs(cat.db(), bob, {}, 0); }),
              util::ServiceError::Kind::Invalid);
}

TEST_F(SubsonicReads, StarredNewestFirstThenIdAndOnlyWhatIsStillVisible) {
    cat.member(lib_a, bob);
    cat.member(lib_b, bob);
    const Uuid lost_artist = cat.artist(lib_a, "Lost");
    const Uuid artist_b = cat.artist(lib_b, "B");
    const Uuid album = cat.album(lib_a, "Kept");
    const Uuid lost_album = cat.album(lib_a, "Lost");
    const Uuid song = cat.track(lib_a, {.title = "s", .album = album});
    const Uuid lost_song = cat.track(lib_a, {.title = "l", .album = lost_album});
    const Uuid song_b = cat.track(lib_b, {.title = "b"});
    const Uuid hidden_song = cat.track(lib_hidden, {.title = "h"});
    cat.credit(lib_a, lost_song, lost_artist, "artist", 0);
    cat.set_available(lost_song, false);

    cat.star(bob, "artist", lost_artist, 5);
    cat.star(bob, "artist", artist_b, 9);
    cat.star(bob, "album", album, 1);
    cat.star(bob, "album", lost_album, 2);
    cat.star(bob, "track", song, 7);
    cat.star(bob, "track", song_b, 7);
    cat.star(bob, "track", lost_song, 8);
    cat.star(bob, "track", hidden_song, 9);
    cat.star(owner, "track", song, 3);

    const auto starred = catalog::starred_items(cat.db(), bob, {});
    EXPECT_EQ(artist_ids(starred.artists), (std::vector<Uuid>{artist_b, lost_artist}));
    EXPECT_EQ(ids_of(starred.albums), (std::vector<Uuid>{album}));
    std::vector<Uuid> same_time{song, song_b};
    std::sort(same_time.begin(), same_time.end(),
              [](const Uuid& l, const Uuid& r) { return l.to_string() < r.to_string(); });
    EXPECT_EQ(ids_of(starred.songs), same_time);
    EXPECT_EQ(starred.songs[0].starred_at, 7);

    const std::vector<Uuid> only_b{lib_b};
    const auto narrowed = catalog::starred_items(cat.db(), bob, only_b);
    EXPECT_EQ(artist_ids(narrowed.artists), (std::vector<Uuid>{artist_b}));
    EXPECT_TRUE(narrowed.albums.empty());
    EXPECT_EQ(ids_of(narrowed.songs), (std::vector<Uuid>{song_b}));

    // Available again: listed again with its star.
    cat.set_available(lost_song, true);
    EXPECT_EQ(ids_of(catalog::starred_items(cat.db(), bob, {}).songs).front(), lost_song);
}

// The album artists, the album-less songs and the starred items are remembered between reads, so
// every commit that changes an answer must be seen by the next read, and one account's or one
// filter's list never answers another's.
TEST_F(SubsonicReads, EveryCommitIsSeenAndListsAreKeptApartByAccountAndFilter) {
    cat.member(lib_a, bob);
    cat.member(lib_b, bob);
    const Uuid carol = cat.account("carol");
    cat.member(lib_b, carol);
    const Uuid zed = cat.artist(lib_a, "Zed");
    const Uuid abba = cat.artist(lib_b, "abba");
    album_artist_of(lib_a, zed, 1);
    album_artist_of(lib_b, abba, 1);
    const Uuid one = cat.track(lib_a, {.title = "one"});
    const Uuid two = cat.track(lib_b, {.title = "two"});

    // The three lists as one line: artists (a star marked "*"), album-less songs, then what is
    // starred.
    const auto seen = [&](const Uuid& account, const std::vector<Uuid>& libraries) {
        std::string out = "artists";
        for (const auto& [artist, count] : catalog::album_artists(cat.db(), account, libraries)) {
            out += " " + artist.name + (artist.starred_at ? "*" : "");
        }
        out += " | songs";
        for (const auto& song : catalog::albumless_songs(cat.db(), account, libraries, 10)) {
            out += " " + song.title;
        }
        const auto starred = catalog::starred_items(cat.db(), account, libraries);
        out += " | starred";
        for (const auto& [artist, count] : starred.artists) {
            out += " " + artist.name;
        }
        for (const auto& song : starred.songs) {
            out += " " + song.title;
        }
        return out;
    };
    struct Step {
        const char* what;
        std::function<void()> change;
        std::string bob_all;
        std::string bob_b;
        std::string carol_all;
    };
    const std::vector<Step> steps = {
        {"nothing changed", [] {}, "artists abba Zed | songs one two | starred",
         "artists abba | songs two | starred", "artists abba | songs two | starred"},
        {"bob starred an artist", [&] { cat.star(bob, "artist", zed, 5); },
         "artists abba Zed* | songs one two | starred Zed", "artists abba | songs two | starred",
         "artists abba | songs two | starred"},
        {"an artist was renamed",
         [&] { cat.exec("UPDATE artist SET name='ABBA' WHERE id=?", {abba.to_string()}); },
         "artists ABBA Zed* | songs one two | starred Zed", "artists ABBA | songs two | starred",
         "artists ABBA | songs two | starred"},
        {"a song became unavailable", [&] { cat.set_available(two, false); },
         "artists ABBA Zed* | songs one | starred Zed", "artists ABBA | songs | starred",
         "artists ABBA | songs | starred"},
        {"carol joined the first library", [&] { cat.member(lib_a, carol); },
         "artists ABBA Zed* | songs one | starred Zed", "artists ABBA | songs | starred",
         "artists ABBA Zed | songs one | starred"},
        {"bob starred a song and took back the artist's star",
         [&] {
             cat.star(bob, "track", one, 6);
             cat.exec("DELETE FROM user_star WHERE entity_id=?", {zed.to_string()});
         },
         "artists ABBA Zed | songs one | starred one", "artists ABBA | songs | starred",
         "artists ABBA Zed | songs one | starred"},
    };
    const std::vector<Uuid> only_b{lib_b};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        // Each asked twice: the second answer may be the remembered one.
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(seen(bob, {}), step.bob_all);
            EXPECT_EQ(seen(bob, only_b), step.bob_b);
            EXPECT_EQ(seen(carol, {}), step.carol_all);
        }
    }
}

TEST_F(SubsonicReads, LyricsTrackMatchesArtistAndTitleIgnoringCase) {
    cat.member(lib_a, bob);
    const Uuid plain = cat.track(lib_a, {.title = "Song"});
    const Uuid with_words = cat.track(lib_a, {.title = "song"});
    const Uuid featured = cat.track(lib_a, {.title = "Song"});
    cat.exec("UPDATE track SET artist_display='The Band' WHERE id IN (?, ?)",
             {plain.to_string(), with_words.to_string()});
    cat.exec("UPDATE track SET artist_display='The Band feat. X' WHERE id=?",
             {featured.to_string()});
    cat.exec("INSERT INTO track_lyrics (track_id, library_id, position, source, lang, synced, "
             "content) VALUES (?, ?, 0, 'embedded', 'eng', 0, 'la')",
             {with_words.to_string(), lib_a.to_string()});

    const auto first_of = [&](std::optional<std::string> artist, std::optional<std::string> title,
                              bool stored) {
        return catalog::lyrics_track(cat.db(), bob, artist, title, stored);
    };
    EXPECT_EQ(first_of("the band", "SONG", true), with_words);
    EXPECT_EQ(first_of(std::nullopt, "song", true), with_words);
    const Uuid first_plain = std::min(plain, with_words, [](const Uuid& l, const Uuid& r) {
        return l.to_string() < r.to_string();
    });
    EXPECT_EQ(first_of("THE BAND", "Song", false), first_plain);
    EXPECT_EQ(first_of("The Band feat. X", std::nullopt, true), std::nullopt);
    EXPECT_EQ(first_of("The Band feat. X", std::nullopt, false), featured);
    EXPECT_EQ(catalog::lyrics_track(cat.db(), owner, "nobody", std::nullopt, false), std::nullopt);
}

TEST_F(SubsonicReads, ArtistsOfACanonicalNameInTheAccountsLibraries) {
    cat.member(lib_a, bob);
    const Uuid one = cat.artist(lib_a, "Björk");
    cat.artist(lib_hidden, "Björk");
    cat.artist(lib_a, "Other");
    EXPECT_EQ(catalog::artist_ids_named(cat.db(), bob, "björk"),
              (std::vector<std::string>{one.to_string()}));
}

} // namespace
} // namespace tarnwick
