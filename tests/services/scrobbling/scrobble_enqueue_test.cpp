// Play recording: the journal claim, visibility, the play event, now-playing and the frozen
// outbox rows of a finished listen.

#include "services/scrobbling/scrobble_enqueue.hpp"

#include "services/scrobbling/scrobble_fixture.hpp"
#include "services/scrobbling/scrobble_links.hpp"
#include "util/clock.hpp"
#include "util/service_error_support.hpp"

#include <gtest/gtest.h>

namespace tarnwick::services::scrobbling {
namespace {

using scrobble_test::fingerprint;
using testing::failure_of;
using util::Uuid;

// A realistic play time (2026); the reports below are offsets from it.
constexpr std::int64_t kT = 1'797'502'000'000;

class Enqueue : public ::testing::Test {
protected:
    void SetUp() override {
        w.declare({{{"listenbrainz", "lb"}, fingerprint('a')},
                   {{"maloja", "home"}, fingerprint('b')},
                   {{"lastfm", "fm"}, fingerprint('c')}});
        alice = w.cat.account("alice");
        library = w.cat.library("Music", alice);
        const Uuid singer = w.cat.artist(library, "Singer");
        const Uuid band = w.cat.artist(library, "Band");
        const Uuid album = w.cat.album(library, "Album", std::nullopt, band);
        track = w.cat.track(library, {.title = "  Song ", .album = album, .duration_ms = 241500});
        w.cat.exec("UPDATE track SET album_title='Album', musicbrainz_recording_id='mb-1' WHERE "
                   "id=?",
                   {track.to_string()});
        w.cat.credit(library, track, band, "artist", 2);
        w.cat.credit(library, track, singer, "artist", 1);
        w.cat.credit(library, track, band, "composer", 0);
    }

    std::string link(ScrobbleProvider provider, const std::string& name) {
        return create_link(w.state, alice, provider, name, "secret").to_string();
    }

    // Records one report in its own transaction; commits unless it replayed or failed.
    PlayOutcome report(const Uuid& track_id, bool submission, std::optional<std::int64_t> at,
                       const Uuid& op = Uuid::v4()) {
        auto guard = storage::write_lock(w.cat.db());
        auto tx = storage::begin_immediate(w.cat.db());
        const PlayOutcome outcome =
            record_play(*tx, alice, track_id, submission, at, op, std::nullopt);
        if (outcome.kind == PlayOutcome::Kind::Recorded) {
            tx.commit();
        }
        return outcome;
    }

    std::int64_t count(const std::string& table) {
        return w.integer("SELECT count(*) FROM " + table).value_or(-1);
    }

    scrobble_test::ScrobbleWorld w;
    Uuid alice, library, track;
};

TEST_F(Enqueue, AListenFreezesOneRowPerActiveLinkAndEndsNowPlaying) {
    const std::string lb = link(ScrobbleProvider::ListenBrainz, "lb");
    const std::string mj = link(ScrobbleProvider::Maloja, "home");
    const std::string fm = link(ScrobbleProvider::LastFm, "fm");
    w.cat.exec("UPDATE scrobble_link SET status='broken' WHERE id=?", {mj});
    report(track, false, kT + 1000);
    ASSERT_EQ(count("now_playing"), 1);

    const auto outcome = report(track, true, kT + 2000);
    ASSERT_EQ(outcome.kind, PlayOutcome::Kind::Recorded);
    EXPECT_EQ(outcome.receipt.entity_type, "scrobble");
    EXPECT_EQ(count("play_event"), 2);
    EXPECT_EQ(count("now_playing"), 0);
    // In provider text order: lastfm, then listenbrainz; the broken link gets nothing.
    auto conn = w.cat.db().acquire();
    auto stmt = conn->prepare(
        "SELECT link_id, played_at, title, artists_json, album, album_artist, duration_ms, "
        "musicbrainz_recording_id, state, attempts, next_attempt_at = created_at, play_event_id, "
        "public_id FROM scrobble_outbox ORDER BY id");
    std::vector<std::string> seen_links;
    std::vector<std::string> public_ids;
    for (const auto row : stmt.rows()) {
        seen_links.emplace_back(row.text(0));
        EXPECT_EQ(row.integer(1), kT + 2000);
        EXPECT_EQ(row.text(2), "  Song ");
        EXPECT_EQ(row.text(3), R"(["Singer","Band"])");
        EXPECT_EQ(row.text(4), "Album");
        EXPECT_EQ(row.text(5), "Band");
        EXPECT_EQ(row.integer(6), 241500);
        EXPECT_EQ(row.text(7), "mb-1");
        EXPECT_EQ(row.text(8), "pending");
        EXPECT_EQ(row.integer(9), 0);
        EXPECT_EQ(row.integer(10), 1);
        EXPECT_EQ(row.integer(11), w.integer("SELECT max(id) FROM play_event"));
        public_ids.emplace_back(row.text(12));
    }
    EXPECT_EQ(seen_links, (std::vector<std::string>{fm, lb}));
    ASSERT_EQ(public_ids.size(), 2u);
    EXPECT_NE(public_ids[0], public_ids[1]);
    EXPECT_EQ(w.text("SELECT action || ' ' || payload_json FROM sync_event ORDER BY cursor DESC "
                     "LIMIT 1"),
              "append {\"played_at\":" + std::to_string(kT + 2000) +
                  ",\"submission\":true,\"track_id\":\"" + track.to_string() + "\"}");
}

TEST_F(Enqueue, NowPlayingIsStoredButNeverQueued) {
    link(ScrobbleProvider::ListenBrainz, "lb");
    report(track, false, kT + 5000);
    EXPECT_EQ(w.text("SELECT track_id || ' ' || started_at FROM now_playing"),
              track.to_string() + " " + std::to_string(kT + 5000));
    EXPECT_EQ(w.integer("SELECT submission FROM play_event"), 0);
    EXPECT_EQ(count("scrobble_outbox"), 0);
    EXPECT_EQ(w.text("SELECT action FROM sync_event"), "upsert");
}

TEST_F(Enqueue, CorrectionsComeFirstAndLaterCorrectionsLeaveQueuedRowsAlone) {
    link(ScrobbleProvider::ListenBrainz, "lb");
    w.cat.exec("INSERT INTO track_override (track_id, library_id, title, musicbrainz_recording_id, "
               "updated_at) VALUES (?, ?, 'Fixed', 'mb-2', 1)",
               {track.to_string(), library.to_string()});
    report(track, true, kT + 1);
    w.cat.exec("UPDATE track_override SET title='Later'");
    EXPECT_EQ(w.text("SELECT title || ' ' || musicbrainz_recording_id FROM scrobble_outbox"),
              "Fixed mb-2");
}

TEST_F(Enqueue, NothingIsQueuedWithoutLinkTitleOrArtist) {
    report(track, true, kT + 1); // no active link
    EXPECT_EQ(count("play_event"), 1);
    link(ScrobbleProvider::ListenBrainz, "lb");
    const Uuid blank = w.cat.track(library, {.title = " \u3000 "});
    w.cat.credit(library, blank, w.cat.artist(library, "X"), "artist", 0);
    const Uuid nobody = w.cat.track(library, {.title = "Alone"});
    w.cat.credit(library, nobody, w.cat.artist(library, "Y"), "composer", 0);
    EXPECT_EQ(report(blank, true, kT + 1).kind, PlayOutcome::Kind::Recorded);
    EXPECT_EQ(report(nobody, true, kT + 1).kind, PlayOutcome::Kind::Recorded);
    EXPECT_EQ(count("play_event"), 3);
    EXPECT_EQ(count("scrobble_outbox"), 0);
    EXPECT_EQ(count("sync_event"), 3);
}

TEST_F(Enqueue, PlayedAtBounds) {
    const std::int64_t now = util::now_millis();
    EXPECT_EQ(failure_of([&] { report(track, true, -1); }), util::ServiceError::Kind::Invalid);
    EXPECT_EQ(failure_of([&] { report(track, true, now + 400000); }),
              util::ServiceError::Kind::Invalid);
    // Seconds sent where milliseconds belong, and other times before September 2001, are refused;
    // the floor itself is taken.
    for (const std::int64_t early :
         {std::int64_t{0}, std::int64_t{1'797'502'000}, min_played_at_ms - 1}) {
        EXPECT_EQ(failure_of([&] { report(track, true, early); }),
                  util::ServiceError::Kind::Invalid)
            << early;
    }
    EXPECT_EQ(failure_of([&] { report(track, true, min_played_at_ms); }), std::nullopt);
    // Just under five minutes ahead passes.
    EXPECT_EQ(failure_of([&] { report(track, true, util::now_millis() + 299000); }), std::nullopt);
    EXPECT_EQ(count("play_event"), 2);
    const auto before = w.integer("SELECT max(played_at) FROM play_event").value_or(0);
    report(track, true, std::nullopt);
    EXPECT_GE(w.integer("SELECT max(played_at) FROM play_event").value_or(0), before);
}

TEST_F(Enqueue, ReplaysAndConflictsOfTheOperationId) {
    link(ScrobbleProvider::ListenBrainz, "lb");
    const Uuid op = Uuid::v4();
    ASSERT_EQ(report(track, true, std::nullopt, op).kind, PlayOutcome::Kind::Recorded);
    // Without a time the intent carries "time": null, so the same report replays.
    EXPECT_EQ(report(track, true, std::nullopt, op).kind, PlayOutcome::Kind::Replayed);
    EXPECT_EQ(count("scrobble_outbox"), 1);
    EXPECT_EQ(failure_of([&] { report(track, false, std::nullopt, op); }),
              util::ServiceError::Kind::Conflict);
    EXPECT_EQ(failure_of([&] { report(track, true, kT + 5, op); }),
              util::ServiceError::Kind::Conflict);
    EXPECT_EQ(count("play_event"), 1);
}

TEST_F(Enqueue, AnInvisibleTrackIsNotFoundAndWritesNothing) {
    const Uuid bob = w.cat.account("bob");
    const Uuid other = w.cat.track(w.cat.library("Bob's", bob), {.title = "Z"});
    EXPECT_EQ(failure_of([&] { report(other, true, kT + 1); }), util::ServiceError::Kind::NotFound);
    w.cat.set_available(track, false);
    EXPECT_EQ(failure_of([&] { report(track, true, kT + 1); }), util::ServiceError::Kind::NotFound);
    EXPECT_EQ(count("play_event"), 0);
    EXPECT_EQ(count("sync_operation"), 0);
}

} // namespace
} // namespace tarnwick::services::scrobbling
