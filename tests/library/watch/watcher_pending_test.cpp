// The watcher's pending change set: how notes gather, widen and fall due.

#include "library/watch/watcher_pending.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick::library::watch {
namespace {

using namespace std::chrono_literals;

const auto pending_t0 = MonoClock::time_point{} + 1000h;
const util::Uuid one = *util::Uuid::parse("11111111-1111-4111-8111-111111111111");
const util::Uuid two = *util::Uuid::parse("22222222-2222-4222-8222-222222222222");

auto never_in_flight = [](const util::Uuid&) { return false; };

TEST(PendingChangeSet, SixtyFourFoldersAreKeptAndTheSixtyFifthWidensForGood) {
    PendingChangeSet pending(10s);
    for (int i = 0; i < 64; ++i) {
        pending.note_pending_change(one, "f" + std::to_string(100 + i), pending_t0);
    }
    pending.note_pending_change(one, "f100", pending_t0 + 1s); // already there: the set stays
    ASSERT_TRUE(pending.find(one)->folders);
    EXPECT_EQ(pending.find(one)->folders->size(), 64u);
    EXPECT_EQ(pending.find(one)->last_noted, pending_t0 + 1s);

    pending.note_pending_change(one, "f999", pending_t0 + 2s);
    EXPECT_FALSE(pending.find(one)->folders);
    pending.note_pending_change(one, "later", pending_t0 + 3s);
    EXPECT_FALSE(pending.find(one)->folders);
    EXPECT_EQ(pending.find(one)->first_noted, pending_t0);
    EXPECT_EQ(pending.find(one)->last_noted, pending_t0 + 3s);
}

TEST(PendingChangeSet, AWholeLibraryNoteDropsTheFoldersAndKeepsTheFirstTime) {
    PendingChangeSet pending(10s);
    pending.note_pending_change(one, "b", pending_t0);
    pending.note_pending_change(one, "a", pending_t0 + 1s);
    pending.note_whole_library_change(one, pending_t0 + 4s);
    const auto* change = pending.find(one);
    EXPECT_FALSE(change->folders);
    EXPECT_EQ(change->first_noted, pending_t0);
    EXPECT_EQ(change->last_noted, pending_t0 + 4s);
}

TEST(PendingChangeSet, FallsDueWhenQuietOrAfterTheLongestWait) {
    PendingChangeSet pending(10s);
    EXPECT_EQ(pending.longest_wait(), 300s);
    pending.note_pending_change(one, "b/c", pending_t0);
    pending.note_pending_change(one, "a", pending_t0);
    EXPECT_TRUE(pending.take_due(pending_t0 + 9s, never_in_flight).empty());
    // A clock reading before the notes counts as no time at all.
    EXPECT_TRUE(pending.take_due(pending_t0 - 1s, never_in_flight).empty());
    const auto due = pending.take_due(pending_t0 + 10s, never_in_flight);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].library_id, one);
    EXPECT_EQ(due[0].folders, (std::vector<std::string>{"a", "b/c"}));
    EXPECT_EQ(pending.size(), 0u);

    // A note every 5 seconds is never quiet: due 300 seconds after the first note.
    for (int s = 0; s <= 400; s += 5) {
        const auto now = pending_t0 + std::chrono::seconds(s);
        pending.note_pending_change(two, "x", now);
        const auto taken = pending.take_due(now, never_in_flight);
        if (s < 300) {
            ASSERT_TRUE(taken.empty()) << s;
        } else {
            ASSERT_EQ(taken.size(), 1u) << s;
            EXPECT_EQ(s, 300);
            break;
        }
    }
}

TEST(PendingChangeSet, ADueChangeWaitsUntouchedWhileItsLibraryHasAScanInFlight) {
    PendingChangeSet pending(10s);
    pending.note_whole_library_change(one, pending_t0);
    pending.note_pending_change(two, "x", pending_t0);
    bool scanning = true;
    auto one_in_flight = [&](const util::Uuid& id) { return scanning && id == one; };
    const auto first = pending.take_due(pending_t0 + 1h, one_in_flight);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].library_id, two);
    ASSERT_NE(pending.find(one), nullptr);
    EXPECT_EQ(pending.find(one)->first_noted, pending_t0);
    EXPECT_EQ(pending.find(one)->last_noted, pending_t0);

    scanning = false;
    const auto second = pending.take_due(pending_t0 + 2h, one_in_flight);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].library_id, one);
    EXPECT_FALSE(second[0].folders);
}

TEST(PendingChangeSet, AHugeDelaySaturatesAndOnlyQuietnessMakesEntriesDue) {
    const auto huge = seconds_saturating(std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(huge, MonoClock::duration::max());
    PendingChangeSet pending(MonoClock::duration::max() / 20);
    EXPECT_EQ(pending.longest_wait(), MonoClock::duration::max());
    EXPECT_EQ(seconds_saturating(10), MonoClock::duration(10s));
}

} // namespace
} // namespace tarnwick::library::watch
