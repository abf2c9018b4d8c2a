#include "api/sync/sync.hpp"
#include "api/user_data/user_data_json.hpp"
#include "services/playlists/playlists.hpp"
#include "services/user_data/favorites.hpp"
#include "services/user_data/playback.hpp"
#include "services/user_data/sync_snapshot.hpp"

#include "catalog/reads_fixture.hpp"
#include "storage/sync/sync_signals.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tarnwick {
namespace {

using reads_test::Catalogue;
using reads_test::TrackSpec;
using util::Uuid;

// The snapshot as the endpoint writes it (its playlists from their kept listing, its queue from
// the songs' kept texts) is, after every kind of write, the snapshot written from the rows: the
// listing read afresh and the queue's songs loaded whole. A queue holds a song twice, a song the
// reader cannot see and its current song; the playlists hold songs the queue holds too.
class SnapshotTexts : public ::testing::Test {
protected:
    void SetUp() override {
        alice = cat.account("alice");
        bob = cat.account("bob");
        library = cat.library("Music", alice);
        cat.member(library, bob);
        ann = cat.artist(library, "Ann");
        album = cat.album(library, "Album", 2001, ann);
        elsewhere_library = cat.library("Elsewhere", bob);
        elsewhere = cat.track(elsewhere_library, TrackSpec{.title = "Elsewhere"});
        for (int i = 0; i < 6; ++i) {
            tracks.push_back(cat.track(
                library, TrackSpec{.title = "Song " + std::to_string(i), .album = album}));
            cat.credit(library, tracks.back(), ann, "artist", 0);
        }
        hidden = cat.track(library, TrackSpec{.title = "Hidden", .available = false});
        cat.star(alice, "track", tracks[0], 10);
        cat.rate(alice, "track", tracks[1], 3);
        cat.play(alice, tracks[2], 20);
        state.db = std::make_shared<storage::Database>(cat.db());
        state.sync_notices = std::make_shared<storage::sync::SyncNotices>();
        mix = playlist({tracks[0], tracks[1], hidden, tracks[0]});
        save_queue({tracks[2], tracks[3], hidden, tracks[2]}, tracks[3]);
    }

    Uuid playlist(const std::vector<Uuid>& entries) {
        const Uuid id = Uuid::v4();
        cat.exec("INSERT INTO playlist (id, owner_user_id, name, public, created_at, updated_at) "
                 "VALUES (?, ?, 'Mix', 0, 1, 2)",
                 {id.to_string(), alice.to_string()});
        auto conn = cat.db().acquire();
        services::playlists::insert_entry(*conn, id, entries, 5);
        return id;
    }

    void save_queue(const std::vector<Uuid>& entries, const std::optional<Uuid>& current) {
        cat.exec("DELETE FROM play_queue WHERE user_id = ?", {alice.to_string()});
        cat.exec("INSERT INTO play_queue (user_id, current_track_id, position_ms, changed_by, "
                 "updated_at) VALUES (?, ?, 7, 'player', 8)",
                 {alice.to_string(), current ? std::optional(current->to_string()) : std::nullopt});
        for (std::size_t i = 0; i < entries.size(); ++i) {
            cat.exec("INSERT INTO play_queue_track (user_id, track_id, position) VALUES (?, ?, ?)",
                     {alice.to_string(), entries[i].to_string(), std::to_string(i)});
        }
    }

    void check(const std::string& after) {
        std::string expected;
        api::sync::write_snapshot(expected,
                                  services::user_data::load_snapshot(state, alice, false));
        std::string written;
        api::sync::write_account_snapshot(written, state, alice, false);
        EXPECT_EQ(written, expected) << after;
        // The queue's own route writes it from the same kept texts.
        std::string queue_rows;
        api::user_data::write_queue(queue_rows,
                                    services::user_data::load_play_queue(*state.db, alice));
        std::string queue_texts;
        api::user_data::write_queue(queue_texts,
                                    services::user_data::load_play_queue_texts(*state.db, alice));
        EXPECT_EQ(queue_texts, queue_rows) << after << " (the queue's route)";
    }

    Catalogue cat;
    state::AppState state;
    Uuid alice, bob, library, hidden, mix, ann, album, elsewhere_library, elsewhere;
    std::vector<Uuid> tracks;
};

TEST_F(SnapshotTexts, TheWrittenSnapshotIsTheRowsSnapshotAfterEveryWrite) {
    const Uuid share = Uuid::v4();
    const std::pair<const char*, std::function<void()>> writes[] = {
        {"nothing", [] {}},
        {"a star of a queued song", [&] { cat.star(alice, "track", tracks[3], 30); }},
        {"a star of a listed song", [&] { cat.star(alice, "track", tracks[1], 31); }},
        {"a star of a song in neither", [&] { cat.star(alice, "track", tracks[5], 32); }},
        {"an unstar",
         [&] {
             cat.exec("DELETE FROM user_star WHERE user_id = ? AND entity_id = ?",
                      {alice.to_string(), tracks[0].to_string()});
         }},
        {"a rating", [&] { cat.rate(alice, "track", tracks[2], 5); }},
        {"a play of a queued song", [&] { cat.play(alice, tracks[3], 40); }},
        {"another reader's star", [&] { cat.star(bob, "track", tracks[2], 41); }},
        {"a queued song renamed",
         [&] {
             cat.exec("UPDATE track SET title = 'Renamed' WHERE id = ?", {tracks[2].to_string()});
         }},
        {"the current song gone",
         [&] {
             cat.exec("UPDATE track SET is_available = 0 WHERE id = ?", {tracks[3].to_string()});
         }},
        {"a hidden song back",
         [&] { cat.exec("UPDATE track SET is_available = 1 WHERE id = ?", {hidden.to_string()}); }},
        {"a new queue",
         [&] {
             save_queue({tracks[4], tracks[0]}, std::nullopt);
         }},
        {"an entry added",
         [&] {
             cat.exec("INSERT INTO playlist_track (playlist_id, track_id, position, added_at) "
                      "VALUES (?, ?, 10, 9)",
                      {mix.to_string(), tracks[4].to_string()});
         }},
        {"a playlist added", [&] { playlist({tracks[5]}); }},
        {"a bookmark",
         [&] {
             cat.exec("INSERT INTO bookmark (user_id, track_id, position_ms, comment, created_at, "
                      "updated_at) VALUES (?, ?, 5, 'here', 1, 2)",
                      {alice.to_string(), tracks[4].to_string()});
         }},
        {"a second bookmark of the same moment",
         [&] {
             cat.exec("INSERT INTO bookmark (user_id, track_id, position_ms, comment, created_at, "
                      "updated_at) VALUES (?, ?, 6, NULL, 1, 2)",
                      {alice.to_string(), tracks[3].to_string()});
         }},
        {"a bookmarked song renamed",
         [&] {
             cat.exec("UPDATE track SET title = 'Marked' WHERE id = ?", {tracks[4].to_string()});
         }},
        {"a bookmark moved",
         [&] {
             cat.exec("UPDATE bookmark SET position_ms = 9, updated_at = 3 WHERE track_id = ?",
                      {tracks[3].to_string()});
         }},
        {"a star of the album", [&] { cat.star(alice, "album", album, 33); }},
        {"a star of the artist at the same moment", [&] { cat.star(alice, "artist", ann, 33); }},
        {"a star of a song no longer there", [&] { cat.star(alice, "track", hidden, 33); }},
        {"a star of a song in another's library", [&] { cat.star(alice, "track", elsewhere, 34); }},
        {"a star of an id that names nothing", [&] { cat.star(alice, "track", Uuid::v4(), 35); }},
        {"that library shared", [&] { cat.member(elsewhere_library, alice); }},
        {"an unstar of one of a moment's",
         [&] {
             cat.exec("DELETE FROM user_star WHERE user_id = ? AND entity_id = ?",
                      {alice.to_string(), album.to_string()});
         }},
        {"that library taken back",
         [&] {
             cat.exec("DELETE FROM library_member WHERE library_id = ? AND user_id = ?",
                      {elsewhere_library.to_string(), alice.to_string()});
         }},
        {"a share",
         [&] {
             cat.exec("INSERT INTO share (id, owner_user_id, token_hash, created_at, updated_at) "
                      "VALUES (?, ?, zeroblob(32), 1, 2)",
                      {share.to_string(), alice.to_string()});
             cat.exec("INSERT INTO share_track (share_id, track_id, position) VALUES (?1, ?2, 0), "
                      "(?1, ?3, 1)",
                      {share.to_string(), tracks[1].to_string(), tracks[2].to_string()});
         }},
        {"a shared song gone",
         [&] {
             cat.exec("UPDATE track SET is_available = 0 WHERE id = ?", {tracks[1].to_string()});
         }},
        {"a share visited",
         [&] {
             cat.exec("UPDATE share SET visit_count = 1, last_visited_at = 3 WHERE id = ?",
                      {share.to_string()});
         }},
        {"a rating taken back",
         [&] {
             cat.exec("DELETE FROM user_rating WHERE user_id = ? AND entity_id = ?",
                      {alice.to_string(), tracks[1].to_string()});
         }},
        {"the queue cleared",
         [&] { cat.exec("DELETE FROM play_queue WHERE user_id = ?", {alice.to_string()}); }},
        {"a bookmarked song gone",
         [&] {
             cat.exec("UPDATE track SET is_available = 0 WHERE id = ?", {tracks[4].to_string()});
         }},
    };
    for (const auto& [name, write] : writes) {
        write();
        check(name);
    }
}

// The favourites' kept standings (whether each star's entity lies in the reader's libraries)
// are taken only for a view that holds no later write to the tables deciding them: a write
// that lands after the counters were taken and before the transaction's first read is in the
// list.
TEST_F(SnapshotTexts, AWriteBetweenTheCountersAndTheTransactionsFirstReadIsInTheFavourites) {
    const Uuid lone = cat.album(library, "Lone", 2002, ann);
    cat.star(alice, "track", elsewhere, 50);
    cat.star(alice, "album", lone, 51);
    const std::pair<const char*, std::function<void()>> writes[] = {
        {"a library shared", [&] { cat.member(elsewhere_library, alice); }},
        {"a library taken back",
         [&] {
             cat.exec("DELETE FROM library_member WHERE library_id = ? AND user_id = ?",
                      {elsewhere_library.to_string(), alice.to_string()});
         }},
        {"an album deleted",
         [&] { cat.exec("DELETE FROM album WHERE id = ?", {lone.to_string()}); }},
    };
    const auto* cache = storage::verified_cache(cat.db());
    ASSERT_NE(cache, nullptr);
    const auto ids = [](const std::vector<storage::rows::StarredEntry>& stars) {
        std::vector<std::string> out;
        for (const auto& star : stars) {
            out.push_back(star.entity_type + ":" + star.entity_id.to_string());
        }
        return out;
    };
    for (const auto& [name, write] : writes) {
        const auto read =
            [&](const std::shared_ptr<const storage::VerifiedCache::Counters>& counters) {
                auto conn = cat.db().acquire();
                const storage::ReadTransaction transaction(*conn);
                return ids(services::user_data::read_starred_kept(cache, *conn, alice, counters));
            };
        // Kept under the counters before the write.
        const auto before = cache->counters(true);
        read(before);
        write();
        auto conn = cat.db().acquire();
        EXPECT_EQ(read(before), ids(services::user_data::read_starred(*conn, alice))) << name;
    }
}

} // namespace
} // namespace tarnwick
