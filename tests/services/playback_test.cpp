// What the accounts are listening to now, as one reader sees it.

#include "services/playback.hpp"

#include "catalog/reads_fixture.hpp"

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

    const auto entries = playback::read_now_playing(cat.db(), reader);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].username, "carol");
    EXPECT_EQ(entries[0].started_at, 20);
    EXPECT_EQ(entries[0].song.id, seen);
    EXPECT_EQ(entries[1].username, "owner");
}

} // namespace
} // namespace tarnwick
