#include "api/catalog/catalog_json.hpp"
#include "api/playlists/kept_listing.hpp"
#include "api/playlists/playlist_json.hpp"
#include "catalog/remembered.hpp"
#include "catalog/songs.hpp"
#include "services/playlists/playlists.hpp"
#include "state/app_state.hpp"

#include "catalog/reads_fixture.hpp"
#include "storage/sync/sync_signals.hpp"
#include "util/service_error.hpp"
#include "util/service_error_support.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <span>

namespace tarnwick {
namespace {

using reads_test::Catalogue;
using reads_test::TrackSpec;
using util::Uuid;

// Answers written straight from the song rows are the bytes the kept songs' JSON forms give:
// every member of a song filled (credits with and without an instrument, album artists,
// genres, a clip, corrections, split tag lists, gains, the reader's star, rating and plays)
// beside one with nothing but its file, songs repeated and shared between playlists, entries
// the reader cannot see, and another account's public playlist.
class PlaylistTexts : public ::testing::Test {
protected:
    void SetUp() override {
        alice = cat.account("alice");
        bob = cat.account("bob");
        library = cat.library("Music", alice);
        cat.member(library, bob);
        const Uuid ann = cat.artist(library, "Ann \"A\"");
        const Uuid ben = cat.artist(library, "Bén");
        const Uuid album = cat.album(library, "Album", 2001, ann);
        cat.album_credit(library, album, ann, 0);
        cat.album_credit(library, album, ben, 1);
        full = cat.track(library, TrackSpec{.title = "Full\nSong",
                                            .album = album,
                                            .year = 1999,
                                            .track_number = 3,
                                            .disc_number = 1,
                                            .path = "Ann/Album/03 Full.FLAC"});
        cat.credit(library, full, ann, "artist", 0);
        cat.credit(library, full, ben, "artist", 1);
        cat.credit(library, full, ben, "performer", 0, "guitar");
        cat.credit(library, full, ann, "composer", 0);
        cat.tag(library, full, cat.genre(library, "Rock", "rock"));
        cat.tag(library, full, cat.genre(library, "folk", "folk"));
        cat.exec("UPDATE track SET artist_display = 'Ann & Bén', genre_display = 'Rock; Folk', "
                 "bitrate = 900, codec = 'flac', sample_rate = 44100, channels = 2, "
                 "bit_depth = 16, isrc = 'USX1; ; GBY2', moods = 'calm', explicit_status = "
                 "'clean', replay_gain_track_gain = -6.25, replay_gain_album_peak = 0.5, "
                 "bpm = 120, comment = 'track comment' WHERE id = ?",
                 {full.to_string()});
        cat.exec("INSERT INTO track_override (track_id, library_id, title, year, comment, "
                 "updated_at) VALUES (?, ?, 'Corrected', 2005, 'fixed', 1)",
                 {full.to_string(), library.to_string()});
        cat.exec("INSERT INTO track_clip (track_id, library_id, relative_path, format, origin, "
                 "byte_size, modified_at) VALUES (?, ?, 'clip.mp4', 'mp4', 'sibling', 77, 1)",
                 {full.to_string(), library.to_string()});
        cat.star(alice, "track", full, 40);
        cat.rate(alice, "track", full, 4);
        cat.play(alice, full, 50);
        cat.play(alice, full, 60);
        bare = cat.track(library, TrackSpec{.title = "Bare", .path = "noextension"});
        other = cat.track(library, TrackSpec{.title = "Other"});
        hidden = cat.track(library, TrackSpec{.title = "Hidden", .available = false});
        const Uuid elsewhere = cat.library("Bob's", bob);
        unseen = cat.track(elsewhere, TrackSpec{.title = "Unseen"});
        state.db = std::make_shared<storage::Database>(cat.db());
        state.sync_notices = std::make_shared<storage::sync::SyncNotices>();
    }

    Uuid playlist(const Uuid& owner, const std::string& name, const std::vector<Uuid>& entries,
                  bool is_public = false) {
        const Uuid id = Uuid::v4();
        cat.exec("INSERT INTO playlist (id, owner_user_id, name, public, created_at, updated_at) "
                 "VALUES (?, ?, ?, ?, 1, ?)",
                 {id.to_string(), owner.to_string(), name, is_public ? "1" : "0",
                  std::to_string(++updated)});
        auto conn = cat.db().acquire();
        services::playlists::insert_entry(*conn, id, entries, 5);
        return id;
    }

    Catalogue cat;
    state::AppState state;
    Uuid alice, bob, library, full, bare, other, hidden, unseen;
    int updated = 0;
};

TEST_F(PlaylistTexts, AnswersFromTheRowsMatchTheKeptSongs) {
    const std::vector<Uuid> mine = {
        playlist(alice, "Mix", {full, hidden, full, bare, unseen, other}),
        playlist(alice, "Empty", {}),
        playlist(alice, "Only hidden", {hidden, unseen}),
        playlist(bob, "Bob's", {other, unseen, full}, true),
    };
    for (const bool include_public : {true, false}) {
        std::string expected;
        api::playlists::write_list(
            expected, std::span<const storage::rows::PlaylistItem>(
                          services::playlists::load_playlists(cat.db(), alice, include_public)));
        std::string written;
        api::playlists::write_list(
            written, services::playlists::load_playlist_texts(cat.db(), alice, include_public));
        EXPECT_EQ(written, expected) << include_public;
        // The items' own listing writes the same.
        std::string listed;
        api::playlists::write_list(
            listed, services::playlists::load_playlist_listing(cat.db(), alice, include_public));
        EXPECT_EQ(listed, expected) << include_public;
    }
    for (const Uuid& id : mine) {
        std::string expected;
        api::playlists::to_json(expected, services::playlists::load_playlist(cat.db(), alice, id));
        std::string written;
        api::playlists::write_playlist(
            written, services::playlists::load_playlist_text(cat.db(), alice, id));
        EXPECT_EQ(written, expected) << id.to_string();
    }
    // Filled songs are written whole, and nothing of the tracks the reader cannot see.
    std::string mix;
    api::playlists::write_playlist(
        mix, services::playlists::load_playlist_text(cat.db(), alice, mine[0]));
    for (const char* part : {"\"title\":\"Corrected\"", "\"sub_role\":\"guitar\"",
                             "\"isrc\":[\"USX1\",\"GBY2\"]", "\"clip\":{\"format\":\"mp4\"",
                             "\"suffix\":\"flac\"", "\"play_count\":2", "\"user_rating\":4"}) {
        EXPECT_NE(mix.find(part), std::string::npos) << part;
    }
    EXPECT_EQ(mix.find("Hidden"), std::string::npos);
    EXPECT_EQ(mix.find("Unseen"), std::string::npos);
}

TEST_F(PlaylistTexts, SongTextsAreEachSongsJsonFoundById) {
    const std::vector<Uuid> asked = {bare, full, hidden, unseen, other, full};
    auto conn = cat.db().acquire();
    const auto songs = catalog::load_distinct_songs(*conn, asked, alice);
    const auto texts = catalog::load_song_texts(*conn, asked, alice);
    ASSERT_EQ(texts.size(), songs.size());
    ASSERT_EQ(songs.size(), 3u);
    for (const storage::rows::SongItem& song : songs) {
        std::string expected;
        api::catalog::to_json(expected, song);
        EXPECT_EQ(texts.find(song.id), std::optional<std::string_view>(expected))
            << song.id.to_string();
    }
    EXPECT_FALSE(texts.find(hidden));
    EXPECT_FALSE(texts.find(unseen));
    EXPECT_EQ(catalog::load_song_texts(*conn, {}, alice).size(), 0u);
}

// The songs' texts with their catalogue parts kept: each call gives the bytes the rows give at
// that moment, after the reader's own marks change (which leave the kept parts standing) and
// after catalogue writes (which void them), inside a transaction of the caller's or not. A
// write made without this storage layer moves no change counter, so its title staying behind
// shows the catalogue part is kept, and the star beside it that the marks are not.
TEST_F(PlaylistTexts, KeptSongTextsGiveTheRowsTextsAfterEachWrite) {
    const std::vector<Uuid> asked = {bare, full, hidden, unseen, other, full};
    const auto texts_of = [](const catalog::SongTexts& texts) {
        std::vector<std::pair<Uuid, std::string>> out;
        for (const auto& place : texts.places) {
            out.emplace_back(place.id, std::string(*texts.find(place.id)));
        }
        return out;
    };
    const auto check = [&](const std::string& after) {
        auto conn = cat.db().acquire();
        const auto expected = texts_of(catalog::load_song_texts(*conn, asked, alice));
        EXPECT_EQ(texts_of(catalog::load_song_texts(cat.db(), *conn, asked, alice)), expected)
            << after;
        {
            const storage::ReadTransaction read(*conn);
            EXPECT_EQ(texts_of(catalog::load_song_texts(cat.db(), *conn, asked, alice)), expected)
                << after << ", in a transaction";
        }
        return expected;
    };
    const std::pair<const char*, std::function<void()>> writes[] = {
        {"nothing", [] {}},
        {"a star", [&] { cat.star(alice, "track", other, 70); }},
        {"an unstar",
         [&] { cat.exec("DELETE FROM user_star WHERE entity_id = ?", {full.to_string()}); }},
        {"a rating", [&] { cat.rate(alice, "track", bare, 2); }},
        {"a play", [&] { cat.play(alice, other, 80); }},
        {"a corrected title",
         [&] {
             cat.exec("UPDATE track_override SET title = 'Again' WHERE track_id = ?",
                      {full.to_string()});
         }},
        {"a renamed artist",
         [&] { cat.exec("UPDATE artist SET name = 'Ann B' WHERE name = 'Bén'"); }},
        {"a track gone",
         [&] { cat.exec("UPDATE track SET is_available = 0 WHERE id = ?", {other.to_string()}); }},
        {"a track back",
         [&] { cat.exec("UPDATE track SET is_available = 1 WHERE id = ?", {hidden.to_string()}); }},
    };
    for (const auto& [name, write] : writes) {
        write();
        check(name);
    }

    // A title written without moving a counter stays behind in the kept texts through the
    // reader's counted star and play, which are read afresh; a counted catalogue write ends it.
    check("before the uncounted title");
    {
        storage::Connection uncounted(cat.file().string());
        uncounted.exec("UPDATE track SET title = 'Uncounted' WHERE id = '" + bare.to_string() +
                       "'");
    }
    cat.star(alice, "track", bare, 90);
    cat.play(alice, bare, 95);
    auto conn = cat.db().acquire();
    const auto kept = texts_of(catalog::load_song_texts(cat.db(), *conn, asked, alice));
    const auto fresh = texts_of(catalog::load_song_texts(*conn, asked, alice));
    ASSERT_EQ(kept.size(), fresh.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (kept[i].first != bare) {
            EXPECT_EQ(kept[i], fresh[i]);
            continue;
        }
        const std::string& song = kept[i].second;
        EXPECT_NE(song.find("\"title\":\"Bare\""), std::string::npos) << song;
        EXPECT_NE(song.find("\"starred_at\":90"), std::string::npos) << song;
        EXPECT_NE(song.find("\"play_count\":1,\"last_played_at\":95"), std::string::npos) << song;
        EXPECT_NE(fresh[i].second.find("\"title\":\"Uncounted\""), std::string::npos);
    }
    cat.exec("UPDATE album SET title = 'Album' WHERE title = 'Album'");
    check("a counted catalogue write after the uncounted one");
}

// The reader's marks are kept one table at a time while that table's counter stands: on a list
// long enough for the star and rating tables to be read as all the reader's rows, each call still
// gives the rows' bytes after each write to a mark table (of the listed songs or not, the
// reader's or another account's). A play written without moving a counter stays behind through a
// counted star, which is read again, until a counted play.
TEST_F(PlaylistTexts, KeptMarksGiveTheRowsMarksAfterEachWrite) {
    std::vector<Uuid> listed = {full, bare, other};
    for (int i = 0; i < 300; ++i) {
        listed.push_back(cat.track(library, TrackSpec{.title = "Many " + std::to_string(i)}));
    }
    const Uuid unlisted = cat.track(library, TrackSpec{.title = "Unlisted"});
    for (std::size_t i = 3; i < listed.size(); i += 7) {
        cat.star(alice, "track", listed[i], static_cast<std::int64_t>(100 + i));
    }
    for (std::size_t i = 5; i < listed.size(); i += 11) {
        cat.rate(alice, "track", listed[i], static_cast<int>(i % 5) + 1);
    }
    const auto texts_of = [](const catalog::SongTexts& texts) {
        std::vector<std::string> out;
        for (const auto& place : texts.places) {
            out.push_back(*texts.find(place.id));
        }
        return out;
    };
    const auto check = [&](const std::string& after) {
        auto conn = cat.db().acquire();
        for (const std::size_t count : {std::size_t{3}, listed.size()}) {
            const std::span<const Uuid> ids(listed.data(), count);
            const auto expected = texts_of(catalog::load_song_texts(*conn, ids, alice));
            ASSERT_EQ(expected.size(), count);
            EXPECT_EQ(texts_of(catalog::load_song_texts(cat.db(), *conn, ids, alice)), expected)
                << after << ", " << count << " songs";
            const storage::ReadTransaction read(*conn);
            EXPECT_EQ(texts_of(catalog::load_song_texts(cat.db(), *conn, ids, alice)), expected)
                << after << ", " << count << " songs in a transaction";
        }
    };
    const std::pair<const char*, std::function<void()>> writes[] = {
        {"nothing", [] {}},
        {"a star of a listed song", [&] { cat.star(alice, "track", listed[200], 500); }},
        {"a star of a song not listed", [&] { cat.star(alice, "track", unlisted, 510); }},
        {"another reader's star", [&] { cat.star(bob, "track", listed[201], 520); }},
        {"an unstar",
         [&] {
             cat.exec("DELETE FROM user_star WHERE user_id = ? AND entity_id = ?",
                      {alice.to_string(), listed[3].to_string()});
         }},
        {"a rating", [&] { cat.rate(alice, "track", listed[202], 3); }},
        {"a rating taken back",
         [&] {
             cat.exec("DELETE FROM user_rating WHERE user_id = ? AND entity_id = ?",
                      {alice.to_string(), listed[5].to_string()});
         }},
        {"a play", [&] { cat.play(alice, listed[203], 530); }},
        {"another play of it", [&] { cat.play(alice, listed[203], 540); }},
        {"a star of an album", [&] { cat.star(alice, "album", listed[204], 550); }},
    };
    for (const auto& [name, write] : writes) {
        write();
        check(name);
    }

    check("before the uncounted play");
    {
        storage::Connection uncounted(cat.file().string());
        uncounted.exec("UPDATE play_summary SET play_count = 9 WHERE track_id = '" +
                       listed[203].to_string() + "'");
    }
    cat.star(alice, "track", listed[203], 560);
    auto conn = cat.db().acquire();
    const auto kept = catalog::load_song_texts(cat.db(), *conn, listed, alice);
    const auto song = *kept.find(listed[203]);
    EXPECT_NE(song.find("\"starred_at\":560"), std::string::npos) << song;
    EXPECT_NE(song.find("\"play_count\":2,"), std::string::npos) << song;
    cat.play(alice, listed[204], 570);
    const auto after_play = catalog::load_song_texts(cat.db(), *conn, listed, alice);
    EXPECT_NE(after_play.find(listed[203])->find("\"play_count\":9,"), std::string::npos);

    // A whole answer made of these texts while some of their marks were kept still depends on
    // those marks' tables: the play after it gives a new answer.
    const auto answer = [&] {
        return *catalog::remembered<std::string>(
            cat.db(), storage::VerifiedKind::Playlists, alice, "marks", [&] {
                auto read = cat.db().acquire();
                const auto texts = catalog::load_song_texts(cat.db(), *read, listed, alice);
                std::string out;
                for (std::size_t k = 0; k < texts.size(); ++k) {
                    texts.append(out, k);
                }
                return out;
            });
    };
    const auto fresh_answer = [&] {
        const auto texts = catalog::load_song_texts(*conn, listed, alice);
        std::string out;
        for (std::size_t k = 0; k < texts.size(); ++k) {
            texts.append(out, k);
        }
        return out;
    };
    answer();
    cat.star(alice, "track", listed[205], 580);
    EXPECT_EQ(answer(), fresh_answer()) << "after a star";
    cat.play(alice, listed[205], 590);
    EXPECT_EQ(answer(), fresh_answer()) << "after a play";
}

// A listing's entries are kept while the tables they were read from stand: after each write
// that changes which entries a listing holds (or whose public playlists it shows), and after
// marks that leave them standing, the listing written from texts is the one written from items,
// read alone or inside a transaction as the sync snapshot reads it.
TEST_F(PlaylistTexts, KeptEntriesGiveTheRowsListingAfterEachWrite) {
    const Uuid mix = playlist(alice, "Mix", {full, hidden, full, bare});
    const Uuid shared = playlist(bob, "Bob's", {other, full}, true);
    const auto check = [&](const std::string& after) {
        for (const bool include_public : {true, false}) {
            std::string expected;
            api::playlists::write_list(expected, std::span<const storage::rows::PlaylistItem>(
                                                     services::playlists::load_playlists(
                                                         cat.db(), alice, include_public)));
            std::string written;
            api::playlists::write_list(
                written, services::playlists::load_playlist_texts(cat.db(), alice, include_public));
            EXPECT_EQ(written, expected) << after << ", public " << include_public;
            auto conn = cat.db().acquire();
            const auto counters = storage::verified_cache(cat.db())->counters(true);
            const storage::ReadTransaction read(*conn);
            std::string in_transaction;
            api::playlists::write_list(
                in_transaction, services::playlists::read_playlist_texts(cat.db(), *conn, alice,
                                                                         include_public, counters));
            EXPECT_EQ(in_transaction, expected)
                << after << ", public " << include_public << ", in a transaction";
        }
    };
    const std::pair<const char*, std::function<void()>> writes[] = {
        {"nothing", [] {}},
        {"a star", [&] { cat.star(alice, "track", other, 70); }},
        {"a play", [&] { cat.play(alice, full, 80); }},
        {"an entry added",
         [&] {
             cat.exec("INSERT INTO playlist_track (playlist_id, track_id, position, added_at) "
                      "VALUES (?, ?, 10, 9)",
                      {mix.to_string(), other.to_string()});
         }},
        {"an entry removed",
         [&] {
             cat.exec("DELETE FROM playlist_track WHERE playlist_id = ? AND track_id = ?",
                      {mix.to_string(), bare.to_string()});
         }},
        {"another's playlist made private",
         [&] { cat.exec("UPDATE playlist SET public = 0 WHERE id = ?", {shared.to_string()}); }},
        {"and public again",
         [&] { cat.exec("UPDATE playlist SET public = 1 WHERE id = ?", {shared.to_string()}); }},
        {"its owner disabled",
         [&] { cat.exec("UPDATE account SET disabled = 1 WHERE id = ?", {bob.to_string()}); }},
        {"a playlist added",
         [&] {
             playlist(alice, "New", {bare, other});
         }},
    };
    for (const auto& [name, write] : writes) {
        write();
        check(name);
    }
}

// The listing's kept text outlives marks on songs it does not hold, and after every write
// (to its entries, its playlists, its songs' catalogue rows or visibility, or any mark) it is the
// listing written from the rows, read alone or inside a transaction as the sync snapshot reads
// it. Marks on songs it does not hold give back the very text kept before.
TEST_F(PlaylistTexts, KeptListingTextIsTheRowsListingAfterEveryWrite) {
    const Uuid mix = playlist(alice, "Mix", {full, hidden, full, bare});
    const Uuid shared = playlist(bob, "Bob's", {other, full}, true);
    const Uuid outside = cat.track(library, TrackSpec{.title = "In no playlist"});
    const auto expected_of = [&](bool include_public) {
        std::string expected;
        api::playlists::write_list(
            expected, std::span<const storage::rows::PlaylistItem>(
                          services::playlists::load_playlists(cat.db(), alice, include_public)));
        return expected;
    };
    const auto kept_of = [&](bool include_public) {
        auto conn = cat.db().acquire();
        return api::playlists::listing_answer(cat.db(), *conn, alice, include_public);
    };
    const auto check = [&](const std::string& after) {
        for (const bool include_public : {true, false}) {
            const std::string expected = expected_of(include_public);
            EXPECT_EQ(*kept_of(include_public)->text, expected)
                << after << ", public " << include_public;
            auto conn = cat.db().acquire();
            const auto counters = storage::verified_cache(cat.db())->counters(true);
            const storage::ReadTransaction read(*conn);
            EXPECT_EQ(
                *api::playlists::listing_answer(cat.db(), *conn, alice, include_public, counters)
                     ->text,
                expected)
                << after << ", public " << include_public << ", in a transaction";
        }
    };
    const std::pair<const char*, std::function<void()>> writes[] = {
        {"nothing", [] {}},
        {"a star of a listed song", [&] { cat.star(alice, "track", bare, 70); }},
        {"a star of a song in another's playlist", [&] { cat.star(alice, "track", other, 71); }},
        {"an unstar",
         [&] {
             cat.exec("DELETE FROM user_star WHERE user_id = ? AND entity_id = ?",
                      {alice.to_string(), bare.to_string()});
         }},
        {"a rating", [&] { cat.rate(alice, "track", bare, 2); }},
        {"a play", [&] { cat.play(alice, bare, 80); }},
        {"another reader's star of a listed song", [&] { cat.star(bob, "track", full, 81); }},
        {"a star of an album", [&] { cat.star(alice, "album", full, 82); }},
        {"a corrected title",
         [&] {
             cat.exec("UPDATE track_override SET title = 'Again' WHERE track_id = ?",
                      {full.to_string()});
         }},
        {"a listed track gone",
         [&] { cat.exec("UPDATE track SET is_available = 0 WHERE id = ?", {bare.to_string()}); }},
        {"a hidden track back",
         [&] { cat.exec("UPDATE track SET is_available = 1 WHERE id = ?", {hidden.to_string()}); }},
        {"an entry added",
         [&] {
             cat.exec("INSERT INTO playlist_track (playlist_id, track_id, position, added_at) "
                      "VALUES (?, ?, 10, 9)",
                      {mix.to_string(), outside.to_string()});
         }},
        {"and starred", [&] { cat.star(alice, "track", outside, 83); }},
        {"another's playlist made private",
         [&] { cat.exec("UPDATE playlist SET public = 0 WHERE id = ?", {shared.to_string()}); }},
        {"and public again",
         [&] { cat.exec("UPDATE playlist SET public = 1 WHERE id = ?", {shared.to_string()}); }},
        {"a playlist renamed",
         [&] { cat.exec("UPDATE playlist SET name = 'Mixed' WHERE id = ?", {mix.to_string()}); }},
        {"a playlist added",
         [&] {
             playlist(alice, "New", {bare, other});
         }},
        {"the reader out of the library",
         [&] { cat.exec("DELETE FROM library_member WHERE user_id = ?", {alice.to_string()}); }},
        {"and in again", [&] { cat.member(library, alice); }},
    };
    for (const auto& [name, write] : writes) {
        write();
        check(name);
    }

    // Marks on songs no listing holds leave each listing's text as it was kept.
    const Uuid unlisted = cat.track(library, TrackSpec{.title = "Unlisted"});
    const auto with_public = kept_of(true);
    const auto own = kept_of(false);
    cat.star(alice, "track", unlisted, 90);
    cat.rate(alice, "track", unlisted, 5);
    cat.play(alice, unlisted, 91);
    EXPECT_EQ(kept_of(true), with_public);
    EXPECT_EQ(kept_of(false), own);
    check("marks on a song in no playlist");
}

// A transaction's view is fixed by its first read, not by the counters its reader took before
// it began: a commit landing in between is in the view, so nothing kept from before it may
// stand for what the view holds (the sync snapshot pairs its lists with the journal's cursor in
// that view, and a stale list would hide the write from the client for good).
TEST_F(PlaylistTexts, AWriteBetweenTheCountersAndTheTransactionsFirstReadIsInTheListing) {
    playlist(alice, "Mix", {full, bare, other});
    const std::pair<const char*, std::function<void()>> writes[] = {
        {"a title",
         [&] { cat.exec("UPDATE track SET title = 'Renamed' WHERE id = ?", {bare.to_string()}); }},
        {"a star", [&] { cat.star(alice, "track", other, 70); }},
        {"a play", [&] { cat.play(alice, bare, 80); }},
        {"an entry", [&] { playlist(alice, "Second", {other}); }},
    };
    for (const auto& [name, write] : writes) {
        const auto read =
            [&](const std::shared_ptr<const storage::VerifiedCache::Counters>& counters) {
                auto conn = cat.db().acquire();
                const storage::ReadTransaction transaction(*conn);
                std::string written;
                api::playlists::write_list(written, services::playlists::read_playlist_texts(
                                                        cat.db(), *conn, alice, false, counters));
                return written;
            };
        const auto* cache = storage::verified_cache(cat.db());
        // Kept under the counters before the write.
        const auto before = cache->counters(true);
        read(before);
        write();
        std::string expected;
        api::playlists::write_list(
            expected, std::span<const storage::rows::PlaylistItem>(
                          services::playlists::load_playlists(cat.db(), alice, false)));
        EXPECT_EQ(read(before), expected) << name;
    }
}

TEST_F(PlaylistTexts, APlaylistTheReaderMayNotReadIsNotFound) {
    const Uuid secret = playlist(bob, "Secret", {other});
    EXPECT_EQ(tarnwick::testing::failure_of(
                  [&] { services::playlists::load_playlist_text(cat.db(), alice, secret); }),
              util::ServiceError::Kind::NotFound);
    EXPECT_EQ(tarnwick::testing::failure_of(
                  [&] { services::playlists::load_playlist_text(cat.db(), alice, Uuid::v4()); }),
              util::ServiceError::Kind::NotFound);
}

} // namespace
} // namespace tarnwick
