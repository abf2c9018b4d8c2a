// What the accounts are listening to now, as one reader sees it; an account's play history and
// its saved queue.

#include "services/user_data/playback.hpp"

#include "catalog/reads_fixture.hpp"
#include "util/service_error.hpp"
#include "util/service_error_support.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using reads_test::Catalogue;
using util::Uuid;

TEST(NowPlaying, NewestFirstAndOnlyTracksTheReaderSeesOfEnabledAccounts) {
    Catalogue cat;
    const Uuid owner = cat.account("owner");
    const Uuid reader = cat.account("reader");
    const Uuid carol = cat.account("carol");
    const Uuid off = cat.account("off", true);
    const Uuid lib = cat.library("L", owner);
    const Uuid hidden = cat.library("H", owner);
    cat.member(lib, reader);
    const Uuid seen = cat.track(lib, {.title = "seen"});
    const Uuid missing = cat.track(lib, {.title = "missing", .available = false});
    const Uuid secret = cat.track(hidden, {.title = "secret"});
    const auto playing = [&](const Uuid& user, const Uuid& track, std::int64_t at) {
        cat.exec("INSERT INTO now_playing (user_id, track_id, started_at, updated_at) VALUES "
                 "(?, ?, ?, ?)",
                 {user.to_string(), track.to_string(), std::to_string(at), std::to_string(at)});
    };
    playing(owner, seen, 10);
    playing(carol, seen, 20);
    playing(reader, missing, 30);
    playing(off, seen, 40);
    const Uuid dave = cat.account("dave");
    playing(dave, secret, 50);

    const auto entries = services::user_data::read_now_playing(cat.db(), reader);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].username, "carol");
    EXPECT_EQ(entries[0].started_at, 20);
    EXPECT_EQ(entries[0].song.id, seen);
    EXPECT_EQ(entries[1].username, "owner");
}

// Alice is a member of Music (tracks a, b and the unavailable x) and not of Bob's (track z).
class PlaybackReads : public ::testing::Test {
protected:
    void SetUp() override {
        alice = cat.account("alice");
        bob = cat.account("bob");
        music = cat.library("Music", alice);
        a = cat.track(music, {.title = "A"});
        b = cat.track(music, {.title = "B"});
        x = cat.track(music, {.title = "X", .available = false});
        bobs = cat.library("Bob's", bob);
        z = cat.track(bobs, {.title = "Z"});
    }

    void play(const Uuid& user, const Uuid& track, bool submission, std::int64_t at) {
        cat.play(user, track, at, submission);
    }

    std::vector<storage::rows::HistoryItem> history(std::uint64_t limit) {
        auto conn = cat.db().acquire();
        return services::user_data::read_history(*conn, alice, limit);
    }

    void queue(const std::optional<Uuid>& current, std::int64_t position,
               const std::vector<Uuid>& tracks) {
        cat.exec("INSERT INTO play_queue (user_id, current_track_id, position_ms, changed_by, "
                 "updated_at) VALUES (?, ?, ?, 'web', 77)",
                 {alice.to_string(), current ? std::optional(current->to_string()) : std::nullopt,
                  std::to_string(position)});
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            cat.exec("INSERT INTO play_queue_track (user_id, track_id, position) VALUES (?, ?, ?)",
                     {alice.to_string(), tracks[i].to_string(), std::to_string(i * 2)});
        }
    }

    static std::vector<Uuid> ids(const std::vector<storage::rows::SongItem>& songs) {
        std::vector<Uuid> out;
        for (const auto& song : songs) {
            out.push_back(song.id);
        }
        return out;
    }

    Catalogue cat;
    Uuid alice, bob, music, bobs, a, b, x, z;
};

TEST_F(PlaybackReads, HistoryIsNewestFirstByMembershipOnlyAndBounded) {
    play(alice, a, false, 100);
    play(alice, b, true, 300);
    play(alice, x, true, 200); // unavailable: still listed
    play(alice, a, true, 300); // same time, recorded later: first
    play(alice, z, true, 400); // outside Alice's libraries
    play(bob, a, true, 500);   // another account's

    const auto all = history(500);
    ASSERT_EQ(all.size(), 4u);
    const std::vector<std::pair<Uuid, std::int64_t>> expected = {
        {a, 300}, {b, 300}, {x, 200}, {a, 100}};
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].track_id, expected[i].first) << i;
        EXPECT_EQ(all[i].played_at, expected[i].second) << i;
    }
    EXPECT_TRUE(all[0].submission);
    EXPECT_FALSE(all[3].submission);

    EXPECT_EQ(history(2).size(), 2u);
    EXPECT_TRUE(history(0).empty());
    EXPECT_EQ(testing::failure_of([&] { history(501); }), util::ServiceError::Kind::Invalid);

    // Leaving the library hides its plays.
    cat.exec("DELETE FROM library_member WHERE user_id=?", {alice.to_string()});
    EXPECT_TRUE(history(500).empty());
}

TEST_F(PlaybackReads, QueueIsNoneBeforeASaveThenItsVisibleSongsWithRepeats) {
    EXPECT_FALSE(services::user_data::load_play_queue(cat.db(), alice).has_value());

    queue(b, 5000, {a, x, a, z, b});
    auto loaded = services::user_data::load_play_queue(cat.db(), alice);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(ids(loaded->songs), (std::vector<Uuid>{a, a, b}));
    EXPECT_EQ(loaded->current, b);
    EXPECT_EQ(loaded->position_ms, 5000);
    EXPECT_EQ(loaded->changed_by, "web");
    EXPECT_EQ(loaded->updated_at, 77);

    // A current that is not among the songs is not reported; the position stays.
    cat.set_available(b, false);
    auto conn = cat.db().acquire();
    loaded = services::user_data::read_play_queue(*conn, alice);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(ids(loaded->songs), (std::vector<Uuid>{a, a}));
    EXPECT_FALSE(loaded->current.has_value());
    EXPECT_EQ(loaded->position_ms, 5000);
}

} // namespace
} // namespace tarnwick
