// Artist projection, the artist page and top songs.

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "catalog/artists.hpp"
#include "catalog/browse.hpp"
#include "reads_fixture.hpp"
#include "storage/kept_answers_harness.hpp"
#include "storage/rows_test_support.hpp"
#include "util/service_error.hpp"

namespace tarnwick {
namespace {

using reads_test::Catalogue;
using reads_test::hash_of;
using reads_test::ids_of;
using rows_test::service_kind_of;
using util::Uuid;

class ArtistReads : public ::testing::Test {
protected:
    Catalogue cat{1}; // every read must give one connection back before the next
    Uuid alice = cat.account("alice");
    Uuid bob = cat.account("bob");
    Uuid lib_a = cat.library("A", alice);
    Uuid lib_b = cat.library("B", alice);
    Uuid singer = cat.artist(lib_a, "Singer");

    void SetUp() override { cat.member(lib_a, bob); }

    void choose(const Uuid& artist, const std::string& kind, const std::string& hash,
                std::int64_t at) {
        cat.artwork(hash);
        cat.exec("INSERT INTO artist_image_choice (artist_id, kind, artwork_hash, source, set_by, "
                 "set_at) VALUES (?, ?, ?, 'upload', ?, ?)",
                 {artist.to_string(), kind, hash, alice.to_string(), std::to_string(at)});
    }
};

TEST_F(ArtistReads, ProjectionIsTheFixedText) {
    EXPECT_EQ(catalog::kArtistProjection.size(), 800u);
    EXPECT_TRUE(catalog::kArtistProjection.ends_with("WHERE m.user_id=?"));
}

TEST_F(ArtistReads, ArtistByIdVisibilityRolesAndCounts) {
    // Visible though none of its tracks is available; roles byte-ordered.
    cat.track(lib_a, {.title = "gone", .available = false});
    cat.exec("INSERT INTO artist_role_stats (artist_id, library_id, role, album_count, "
             "song_count) VALUES (?1, ?2, 'composer', 0, 1), (?1, ?2, 'albumartist', 3, 4), "
             "(?1, ?2, 'artist', 1, 1)",
             {singer.to_string(), lib_a.to_string()});
    const storage::rows::ArtistSummary summary = catalog::artist_by_id(cat.db(), bob, singer);
    EXPECT_EQ(summary.artist.name, "Singer");
    EXPECT_EQ(summary.album_count, 3);
    EXPECT_EQ(summary.artist.roles,
              (std::vector<std::string>{"albumartist", "artist", "composer"}));
    EXPECT_TRUE(catalog::artist_detail(cat.db(), bob, singer).albums.empty());

    const Uuid plain = cat.artist(lib_a, "Plain");
    const storage::rows::ArtistSummary none = catalog::artist_by_id(cat.db(), bob, plain);
    EXPECT_TRUE(none.artist.roles.empty());
    EXPECT_EQ(none.album_count, 0);

    // Same name in a library bob is not a member of: not found, page included.
    const Uuid twin = cat.artist(lib_b, "Singer");
    EXPECT_TRUE(service_kind_of([&] { catalog::artist_by_id(cat.db(), bob, twin); }) ==
                util::ServiceError::Kind::NotFound);
    EXPECT_TRUE(service_kind_of([&] { catalog::artist_detail(cat.db(), bob, twin); }) ==
                util::ServiceError::Kind::NotFound);
    EXPECT_EQ(catalog::artist_by_id(cat.db(), alice, twin).artist.id, twin);
}

TEST_F(ArtistReads, ChosenImagesAndBanner) {
    cat.artwork(hash_of('1'));
    cat.artwork(hash_of('f'));
    cat.exec("UPDATE artist SET artwork_hash = ?, fanart_hash = ? WHERE id = ?",
             {hash_of('1'), hash_of('f'), singer.to_string()});

    // No choice: own artwork, the fanart as banner, no image_choice.
    storage::rows::ArtistDetail page = catalog::artist_detail(cat.db(), bob, singer);
    EXPECT_EQ(page.artist.artwork_hash, hash_of('1'));
    EXPECT_EQ(page.banner_hash, hash_of('f'));
    EXPECT_FALSE(page.image_choice.portrait || page.image_choice.banner);

    // A chosen portrait replaces the artwork everywhere; the banner still falls back.
    choose(singer, "portrait", hash_of('2'), 11);
    page = catalog::artist_detail(cat.db(), bob, singer);
    EXPECT_EQ(page.artist.artwork_hash, hash_of('2'));
    EXPECT_EQ(catalog::artist_by_id(cat.db(), bob, singer).artist.artwork_hash, hash_of('2'));
    EXPECT_EQ(page.image_choice.portrait, (storage::rows::ImageChoice{"upload", 11}));
    EXPECT_FALSE(page.image_choice.banner);
    EXPECT_EQ(page.banner_hash, hash_of('f'));

    // A chosen banner wins over the fanart.
    choose(singer, "banner", hash_of('3'), 12);
    page = catalog::artist_detail(cat.db(), bob, singer);
    EXPECT_EQ(page.banner_hash, hash_of('3'));
    EXPECT_EQ(page.image_choice.banner, (storage::rows::ImageChoice{"upload", 12}));

    // Removing the portrait brings back the row's own artwork; neither banner: none.
    cat.exec("DELETE FROM artist_image_choice");
    cat.exec("UPDATE artist SET fanart_hash = NULL");
    page = catalog::artist_detail(cat.db(), bob, singer);
    EXPECT_EQ(page.artist.artwork_hash, hash_of('1'));
    EXPECT_FALSE(page.banner_hash);
}

TEST_F(ArtistReads, PageListsAlbumArtistAlbumsOldestFirst) {
    const Uuid late = cat.album(lib_a, "Late", 2020, singer);
    const Uuid early = cat.album(lib_a, "early", 1990, singer);
    const Uuid undated = cat.album(lib_a, "Undated", std::nullopt, singer);
    const Uuid guest = cat.album(lib_a, "Guest spot", 1980);
    for (const Uuid& album : {late, early, undated, guest}) {
        const Uuid t = cat.track(lib_a, {.title = "t", .album = album});
        if (album == guest) {
            cat.credit(lib_a, t, singer, "artist", 0); // track artist only
        } else {
            cat.album_credit(lib_a, album, singer, 0);
        }
    }
    const auto page = catalog::artist_detail(cat.db(), bob, singer);
    EXPECT_EQ(ids_of(page.albums), (std::vector<Uuid>{early, late, undated}));
    EXPECT_EQ(page.albums[0].artists, (std::vector<storage::rows::ArtistRef>{{singer, "Singer"}}));
    EXPECT_FALSE(page.appears_on);
}

// The index chooses its page before projecting it: every page, joined, is the plain statement's
// list, names equal but for case standing in id order, under a library filter too.
TEST_F(ArtistReads, IndexPagesJoinIntoThePlainStatementsList) {
    for (const char* name : {"abba", "ABBA", "Abba", "zed", "Beta", "beta", "alpha"}) {
        cat.star(bob, "artist", cat.artist(lib_a, name), 5);
    }
    cat.rate(bob, "artist", singer, 4);
    cat.artist(lib_b, "Abba"); // a library bob does not belong to
    cat.artist(lib_b, "abba");
    const auto plain = [&](const Uuid& account, std::optional<Uuid> library) {
        auto conn = cat.db().acquire();
        auto stmt = conn->prepare(std::string(catalog::kArtistProjection) +
                                  " AND (?2 IS NULL OR ar.library_id=?2) ORDER BY ar.name "
                                  "COLLATE NOCASE, ar.id");
        stmt.bind(1, account.to_string());
        if (library) {
            stmt.bind(2, library->to_string());
        }
        std::vector<Uuid> ids;
        for (storage::Row row : stmt.rows()) {
            ids.push_back(*Uuid::parse(row.text("id")));
        }
        return ids;
    };
    const struct {
        Uuid account;
        std::optional<Uuid> library;
    } cases[] = {{bob, std::nullopt}, {alice, std::nullopt}, {alice, lib_b}, {bob, lib_b}};
    for (const auto& c : cases) {
        const auto whole = plain(c.account, c.library);
        std::vector<Uuid> listed;
        for (const auto& artist : catalog::list_artists(cat.db(), c.account, c.library, 0, 100)) {
            listed.push_back(artist.artist.id);
        }
        EXPECT_EQ(listed, whole);
        for (const std::int64_t size : {1, 2, 3}) {
            std::vector<Uuid> joined;
            for (std::int64_t offset = 0; offset < 12; offset += size) {
                for (const auto& artist :
                     catalog::list_artists(cat.db(), c.account, c.library, offset, size)) {
                    joined.push_back(artist.artist.id);
                }
            }
            EXPECT_EQ(joined, whole) << size;
        }
    }
    EXPECT_EQ(plain(bob, std::nullopt).size(), 8u);
    EXPECT_EQ(plain(alice, std::nullopt).size(), 10u);
}

TEST_F(ArtistReads, TopSongsByPlaysThenTitle) {
    const Uuid other = cat.artist(lib_a, "Other");
    const Uuid album = cat.album(lib_a, "Record", std::nullopt, singer);
    cat.album_credit(lib_a, album, singer, 0);
    const Uuid via_album = cat.track(lib_a, {.title = "via album", .album = album});
    const Uuid b_song = cat.track(lib_a, {.title = "b song"});
    const Uuid a_song = cat.track(lib_a, {.title = "zz file"});
    const Uuid both = cat.track(lib_a, {.title = "duet"});
    const Uuid never = cat.track(lib_a, {.title = "never played"});
    const Uuid others = cat.track(lib_a, {.title = "other's"});
    cat.credit(lib_a, b_song, singer, "artist", 0);
    cat.credit(lib_a, a_song, singer, "artist", 0);
    cat.credit(lib_a, both, singer, "artist", 0);
    cat.credit(lib_a, both, other, "artist", 1);
    cat.credit(lib_a, never, singer, "artist", 0);
    cat.credit(lib_a, others, other, "artist", 0);
    // The shown (corrected) title orders ties: "A corrected" before "b song".
    cat.exec("INSERT INTO track_override (track_id, library_id, title, updated_at) VALUES "
             "(?, ?, 'A corrected', 1)",
             {a_song.to_string(), lib_a.to_string()});
    int at = 0;
    auto plays = [&](const Uuid& track, int n) {
        for (int i = 0; i < n; ++i) {
            cat.play(bob, track, ++at);
        }
    };
    plays(via_album, 3);
    plays(b_song, 2);
    plays(a_song, 2);
    plays(both, 1);
    plays(others, 5);
    cat.play(bob, never, ++at, false);

    const std::vector<Uuid> one = {singer};
    EXPECT_EQ(ids_of(catalog::top_songs(cat.db(), bob, one, 10)),
              (std::vector<Uuid>{via_album, a_song, b_song, both}));
    EXPECT_EQ(ids_of(catalog::top_songs(cat.db(), bob, one, 2)),
              (std::vector<Uuid>{via_album, a_song}));
    const std::vector<Uuid> two = {singer, other};
    EXPECT_EQ(ids_of(catalog::top_songs(cat.db(), bob, two, 10)),
              (std::vector<Uuid>{others, via_album, a_song, b_song, both}));
    EXPECT_TRUE(catalog::top_songs(cat.db(), alice, one, 10).empty());
}

// The page of an artist of many albums as text: the artist, its images and every album with all
// it shows.
std::string describe_page(const storage::rows::ArtistDetail& page) {
    const auto opt = [](const auto& value) {
        if constexpr (std::is_same_v<std::decay_t<decltype(*value)>, std::string>) {
            return value ? *value : std::string("-");
        } else {
            return value ? std::to_string(*value) : std::string("-");
        }
    };
    std::string out = page.artist.name + " " + opt(page.artist.artwork_hash).substr(0, 4) + " " +
                      opt(page.artist.starred_at) + " " + std::to_string(page.album_count) + " " +
                      opt(page.banner_hash).substr(0, 4) + " " +
                      (page.image_choice.banner ? page.image_choice.banner->source : "-") + "\n";
    for (const auto& a : page.albums) {
        out += a.id.to_string().substr(24) + " " + a.title + " " + opt(a.artist) + " " +
               opt(a.year) + " " + opt(a.starred_at) + " " + opt(a.user_rating) + " " +
               std::to_string(a.play_count) + " " + opt(a.last_played_at) + " " +
               std::to_string(a.song_count) + " " + std::to_string(a.duration_ms) + " [";
        for (const auto& artist : a.artists) {
            out += artist.name + ",";
        }
        out += "] [";
        for (const auto& genre : a.genres) {
            out += genre + ",";
        }
        out += "] [";
        for (const auto& disc : a.disc_titles) {
            out += std::to_string(disc.disc) + ":" + disc.title + ",";
        }
        out += "]\n";
    }
    return out;
}

// The page of an artist of many albums is remembered: through random writes of what it shows
// (stars, ratings and plays of the reader's, availability, titles and years, credits, genre
// links, disc titles, images, the membership) it equals the page read afresh (the kept answers'
// harness, storage/kept_answers_harness.hpp), and a write that moves no change counter shows it
// is the kept one.
TEST_F(ArtistReads, APageOfManyAlbumsRememberedEqualsThePageReadAfresh) {
    std::mt19937 rng(20261220);
    const auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    const Uuid various = cat.artist(lib_a, "Various Artists");
    const Uuid rock = cat.genre(lib_a, "Rock", "rock");
    const Uuid jazz = cat.genre(lib_a, "Jazz", "jazz");
    std::vector<Uuid> albums;
    std::vector<Uuid> tracks;
    for (int i = 0; i < 60; ++i) {
        const Uuid album =
            cat.album(lib_a, "Compilation " + std::to_string(i), 1990 + i % 7, various);
        cat.album_credit(lib_a, album, various, 0);
        albums.push_back(album);
        for (int k = 0; k < 2; ++k) {
            const Uuid t = cat.track(lib_a, {.title = "t", .album = album, .disc_number = 1 + k});
            cat.credit(lib_a, t, singer, "artist", 0);
            cat.tag(lib_a, t, k == 0 ? rock : jazz);
            tracks.push_back(t);
        }
    }
    // As the derivation counts it: a page of many albums.
    cat.exec("INSERT INTO artist_role_stats (artist_id, library_id, role, album_count, "
             "song_count) VALUES (?, ?, 'albumartist', 60, 120)",
             {various.to_string(), lib_a.to_string()});
    const auto page = [&](catalog::ArtistReading reading) -> std::string {
        try {
            return describe_page(catalog::artist_detail(cat.db(), bob, various, reading));
        } catch (const util::ServiceError& e) {
            return e.kind() == util::ServiceError::Kind::NotFound ? "not found" : "error";
        }
    };
    const auto expect_same = [&](const std::string& when) {
        SCOPED_TRACE(when);
        const std::string fresh = page(catalog::ArtistReading::Afresh);
        for (int ask = 0; ask < 2; ++ask) {
            EXPECT_EQ(page(catalog::ArtistReading::MayRemember), fresh);
        }
    };
    expect_same("as made");

    const std::string first = page(catalog::ArtistReading::MayRemember);
    cat.exec_uncounted("UPDATE album SET title = 'Renamed by hand' WHERE id = '" +
                       albums[0].to_string() + "'");
    EXPECT_NE(page(catalog::ArtistReading::Afresh), first);
    EXPECT_EQ(page(catalog::ArtistReading::MayRemember), first) << "the page was not kept";
    cat.exec("UPDATE album SET title = 'Renamed' WHERE id = ?", {albums[0].to_string()});
    expect_same("renamed");

    // Each write of what the page shows (and one of what it does not), at random.
    int round = 0;
    const std::vector<kept_test::Write> writes = {
        [&](std::mt19937&) {
            const std::string album = albums[pick(albums.size())].to_string();
            ++round;
            cat.exec("DELETE FROM user_star WHERE user_id = ? AND entity_id = ?",
                     {bob.to_string(), album});
            if (pick(2) == 0) {
                cat.exec("INSERT OR IGNORE INTO user_star (user_id, entity_type, entity_id, "
                         "starred_at) VALUES (?, 'album', ?, ?)",
                         {bob.to_string(), albums[pick(albums.size())].to_string(),
                          std::to_string(100 + round)});
            }
            return std::string("album starred or unstarred");
        },
        [&](std::mt19937&) {
            const std::string album = albums[pick(albums.size())].to_string();
            cat.exec("INSERT INTO user_rating (user_id, entity_type, entity_id, rating, "
                     "updated_at) VALUES (?, 'album', ?, ?, 1) ON CONFLICT DO UPDATE SET rating "
                     "= excluded.rating",
                     {bob.to_string(), album, std::to_string(1 + pick(5))});
            return std::string("album rated");
        },
        [&](std::mt19937&) {
            const Uuid track = tracks[pick(tracks.size())];
            ++round;
            cat.play(bob, track, 1000 + round);
            return std::string("a play");
        },
        [&](std::mt19937&) {
            const Uuid track = tracks[pick(tracks.size())];
            cat.exec("UPDATE track SET is_available = 1 - is_available WHERE id = ?",
                     {track.to_string()});
            return std::string("availability");
        },
        [&](std::mt19937&) {
            const std::string album = albums[pick(albums.size())].to_string();
            cat.exec("UPDATE album SET year = ? WHERE id = ?",
                     {std::to_string(1980 + pick(30)), album});
            return std::string("year");
        },
        [&](std::mt19937&) {
            const std::string album = albums[pick(albums.size())].to_string();
            if (pick(2) == 0) {
                cat.exec("DELETE FROM album_participant WHERE album_id = ?", {album});
            } else {
                cat.exec("INSERT OR IGNORE INTO album_participant (album_id, artist_id, "
                         "library_id, role, position) VALUES (?, ?, ?, 'albumartist', 0)",
                         {album, various.to_string(), lib_a.to_string()});
            }
            return std::string("album credit");
        },
        [&](std::mt19937&) {
            const Uuid track = tracks[pick(tracks.size())];
            cat.exec("DELETE FROM track_genre WHERE track_id = ?", {track.to_string()});
            if (pick(2) == 0) {
                cat.tag(lib_a, track, pick(2) == 0 ? rock : jazz);
            }
            return std::string("genre link");
        },
        [&](std::mt19937&) {
            const Uuid track = tracks[pick(tracks.size())];
            ++round;
            cat.exec("UPDATE track SET disc_subtitle = ? WHERE id = ?",
                     {pick(2) == 0 ? std::optional<std::string>("Side " + std::to_string(round))
                                   : std::nullopt,
                      track.to_string()});
            return std::string("disc title");
        },
        [&](std::mt19937&) {
            ++round;
            cat.exec("DELETE FROM artist_image_choice WHERE artist_id = ?", {various.to_string()});
            if (pick(2) == 0) {
                choose(various, "banner", hash_of("0123456789"[pick(10)]), round);
            }
            return std::string("banner chosen or cleared");
        },
        [&](std::mt19937&) {
            if (pick(2) == 0) {
                cat.exec("DELETE FROM library_member WHERE library_id = ? AND user_id = ?",
                         {lib_a.to_string(), bob.to_string()});
            } else {
                cat.exec("INSERT OR IGNORE INTO library_member (library_id, user_id, role, "
                         "created_at) VALUES (?, ?, 'listener', 1)",
                         {lib_a.to_string(), bob.to_string()});
            }
            return std::string("membership");
        },
        [&](std::mt19937&) {
            ++round;
            cat.exec("DELETE FROM user_star WHERE entity_id = ?", {various.to_string()});
            if (pick(2) == 0) {
                cat.star(bob, "artist", various, 200 + round);
            }
            return std::string("artist starred");
        },
        [&](std::mt19937&) {
            // read by no part of this page
            const Uuid track = tracks[pick(tracks.size())];
            cat.exec("UPDATE track_participant SET position = position WHERE track_id = ?",
                     {track.to_string()});
            return std::string("track credited elsewhere");
        },
    };
    kept_test::KeptAnswers(cat.db(),
                           {{"the page of an artist of many albums",
                             {storage::VerifiedKind::ArtistPage},
                             [&] { return page(catalog::ArtistReading::MayRemember); },
                             [&] { return page(catalog::ArtistReading::Afresh); }}},
                           20261220)
        .run(60, writes);
}

} // namespace
} // namespace tarnwick
