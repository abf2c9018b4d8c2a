// Purge and deletion of missing tracks, the user data lost with them and its journal entries,
// and the missing-track lists.

#include <gtest/gtest.h>

#include "util/service_error_support.hpp"

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include "library/lifecycle/library_deletion.hpp"
#include "library/lifecycle/library_lifecycle.hpp"
#include "library/lifecycle/library_purge.hpp"
#include "library/lifecycle/lifecycle_support.hpp"
#include "library/lifecycle/pending_deletions.hpp"
#include "library/lifecycle/retention.hpp"
#include "services/accounts/accounts.hpp"
#include "storage/database.hpp"
#include "storage/deferred_indexes.hpp"
#include "util/clock.hpp"
#include "util/work_limit.hpp"

namespace tarnwick::lifecycle_test {
namespace {

namespace purge = library::lifecycle;
using purge::PurgeSelection;
using Kind = util::ServiceError::Kind;
using std::chrono::hours;
using tarnwick::testing::failure_of;

constexpr services::Millis no_grace{0};
constexpr services::Millis week = std::chrono::duration_cast<services::Millis>(hours(168));

class PurgeTest : public LifecycleTest {
protected:
    std::vector<std::string> column(const std::string& sql) {
        std::vector<std::string> out;
        auto conn = cat_.db().acquire();
        auto stmt = conn->prepare(sql);
        for (storage::Row row : stmt.rows()) {
            out.emplace_back(row.is_null(0) ? "-" : std::string(row.text(0)));
        }
        return out;
    }

    void fts_row(const Uuid& track) {
        cat_.exec("INSERT INTO track_fts (rowid, track_id, library_id, title, album, artists, "
                  "genres) SELECT rowid, id, library_id, title, '', '', '' FROM track WHERE id = ?",
                  {track.to_string()});
    }
};

TEST_F(PurgeTest, DeletionTakesWhatOnlyLivedThroughTheTracksAndJournalsTheLoss) {
    const Uuid fan = cat_.account("fan");
    const Uuid friend_ = cat_.account("friend");
    const Uuid solo = cat_.artist(library_, "Solo");           // credited only on a deleted track
    const Uuid headliner = cat_.artist(library_, "Headliner"); // album artist of a survivor
    const Uuid lonely = cat_.album(library_, "Lonely");
    const Uuid kept = cat_.album(library_, "Kept", std::nullopt, headliner);
    const Uuid gone = missing("gone", 5, lonely);
    const Uuid twin = missing("twin", 5, kept);
    const Uuid stays = missing("stays", 5, kept);
    const Uuid playing = cat_.track(library_, {.title = "playing"});
    const Uuid other_library = cat_.library("Other", owner_);
    const Uuid elsewhere = missing("elsewhere", 5, std::nullopt, &other_library);
    cat_.credit(library_, gone, solo, "artist", 0);
    cat_.credit(library_, stays, headliner, "artist", 0);
    cat_.tag(library_, gone, cat_.genre(library_, "Drone", "drone"));
    for (const Uuid& t : {gone, twin, stays}) {
        fts_row(t);
    }
    cat_.star(fan, "track", gone, 1);
    cat_.star(friend_, "track", gone, 1);
    cat_.rate(fan, "track", gone, 4);
    cat_.star(fan, "album", lonely, 1);
    cat_.star(fan, "album", kept, 1);
    cat_.rate(fan, "artist", solo, 3);
    cat_.star(fan, "artist", headliner, 1);
    const Uuid playlist = Uuid::v4();
    cat_.exec("INSERT INTO playlist (id, owner_user_id, name, comment, public, created_at, "
              "updated_at) VALUES (?, ?, 'Mix', NULL, 1, 1, 1)",
              {playlist.to_string(), fan.to_string()});
    int position = 0;
    for (const Uuid& t : {gone, stays, gone, twin, stays}) {
        cat_.exec("INSERT INTO playlist_track (playlist_id, track_id, position, added_at) VALUES "
                  "(?, ?, ?, 1)",
                  {playlist.to_string(), t.to_string(), std::to_string(position++)});
    }
    const std::string canvas_hash(64, 'c');
    cat_.exec("INSERT INTO canvas (hash, format, byte_size, created_at) VALUES (?, 'mp4', 1, 1)",
              {canvas_hash});
    cat_.exec("INSERT INTO track_canvas (track_id, library_id, canvas_hash, created_at) VALUES "
              "(?, ?, ?, 1)",
              {gone.to_string(), library_.to_string(), canvas_hash});
    const auto canvas_file = state_.services->canvas_dir / (canvas_hash + ".mp4");
    std::ofstream(canvas_file) << "x";

    auto signals = state_.sync_notices->subscribe();
    const auto outcome =
        purge::purge_tracks(state_, owner_, false, library_,
                            PurgeSelection::listed({gone, twin, playing, elsewhere}), no_grace);
    EXPECT_EQ(outcome.purged, 2);
    EXPECT_EQ(outcome.restorable_until, std::nullopt);

    EXPECT_EQ(column("SELECT title FROM track ORDER BY title"),
              (std::vector<std::string>{"elsewhere", "playing", "stays"}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM track_fts f JOIN track t ON t.rowid = f.rowid AND "
                    "t.id = f.track_id"),
              count("SELECT COUNT(*) FROM track_fts"));
    EXPECT_EQ(column("SELECT title FROM album ORDER BY title"), std::vector<std::string>{"Kept"});
    EXPECT_EQ(column("SELECT name FROM artist ORDER BY name"),
              std::vector<std::string>{"Headliner"});
    EXPECT_EQ(count("SELECT COUNT(*) FROM genre"), 0);
    EXPECT_EQ(column("SELECT entity_type FROM user_star WHERE user_id = '" + fan.to_string() +
                     "' ORDER BY entity_type"),
              (std::vector<std::string>{"album", "artist"}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM user_rating"), 0);
    EXPECT_FALSE(std::filesystem::exists(canvas_file));
    EXPECT_EQ(count("SELECT COUNT(*) FROM canvas"), 0);
    EXPECT_EQ(column("SELECT details_json FROM audit_event WHERE kind = 'library.tracks_purged'"),
              std::vector<std::string>{"{\"tracks\":2}"});

    // Stars (tracks, then vanished albums and artists), ratings, then the playlist.
    const std::string g = gone.to_string();
    const std::string s = stays.to_string();
    const auto journal = column("SELECT entity_type || ' ' || action || ' ' || payload_json FROM "
                                "sync_event ORDER BY cursor");
    ASSERT_EQ(journal.size(), 6u);
    EXPECT_EQ(journal[0], "favorite delete {\"entity_id\":\"" + g +
                              "\",\"entity_type\":\"track\",\"starred\":false}");
    EXPECT_EQ(journal[2], "favorite delete {\"entity_id\":\"" + lonely.to_string() +
                              "\",\"entity_type\":\"album\",\"starred\":false}");
    EXPECT_EQ(journal[3],
              "rating delete {\"entity_id\":\"" + g + "\",\"entity_type\":\"track\",\"rating\":0}");
    EXPECT_EQ(journal[4], "rating delete {\"entity_id\":\"" + solo.to_string() +
                              "\",\"entity_type\":\"artist\",\"rating\":0}");
    EXPECT_EQ(journal[5], "playlist upsert {\"comment\":null,\"id\":\"" + playlist.to_string() +
                              "\",\"name\":\"Mix\",\"public\":true,\"track_ids\":[\"" + s +
                              "\",\"" + s + "\"]}");
    EXPECT_EQ(count("SELECT COUNT(DISTINCT operation_id) FROM sync_event WHERE "
                    "origin_device_id IS NULL"),
              6);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_operation WHERE applied_at IS NULL"), 0);
    EXPECT_GT(count("SELECT updated_at FROM playlist"), 1);
    // Every entry announced after the commit, in journal order.
    std::vector<std::int64_t> announced;
    while (auto signal = signals.try_recv()) {
        announced.push_back(signal->cursor);
    }
    EXPECT_EQ(announced.size(), 6u);
    EXPECT_TRUE(std::is_sorted(announced.begin(), announced.end()));
}

TEST_F(PurgeTest, SelectionsTakeOnlyMissingTracksAtTheirBoundaries) {
    missing("at cutoff", 1000);
    missing("before", 999);
    missing("no since", std::nullopt); // updated_at 1
    const Uuid back = cat_.track(library_, {.title = "back"});
    cat_.exec("UPDATE track SET purged_at = 50 WHERE id = ?", {back.to_string()});

    auto guard = storage::write_lock(cat_.db());
    auto tx = storage::begin_immediate(cat_.db());
    EXPECT_EQ(purge::mark_purged(*tx, library_, PurgeSelection::purged_before(1 << 30), 7), 0);
    EXPECT_EQ(purge::mark_purged(*tx, library_, PurgeSelection::unavailable_before(1000), 700), 2);
    EXPECT_EQ(purge::mark_purged(*tx, library_, PurgeSelection::all(), 800), 1);
    // Purged at 700 (two) and 800 (one): the inclusive cutoff takes the first two only.
    const auto deletion = purge::delete_tracks(*tx, library_, PurgeSelection::purged_before(700),
                                               purge::deletion_batch);
    EXPECT_EQ(deletion.deleted, 2u);
    const auto none = purge::delete_tracks(*tx, library_, PurgeSelection::purged_before(1 << 30),
                                           purge::deletion_batch);
    EXPECT_EQ(none.deleted, 1u);
    tx.commit();
    guard = {};
    EXPECT_EQ(column("SELECT title FROM track"), std::vector<std::string>{"back"});
}

TEST_F(PurgeTest, PurgeWithAWindowMarksOnceAndRefusesListenersAndScans) {
    const Uuid track = missing("gone", 5);
    const std::int64_t start = util::now_millis();
    const auto first =
        purge::purge_tracks(state_, owner_, false, library_, PurgeSelection::all(), week);
    EXPECT_EQ(first.purged, 1);
    ASSERT_TRUE(first.restorable_until);
    EXPECT_GE(*first.restorable_until, start + 604'800'000);
    const auto purged_at = count("SELECT purged_at FROM track WHERE id = ?", {track.to_string()});
    EXPECT_EQ(*first.restorable_until, purged_at + 604'800'000);
    const auto second =
        purge::purge_tracks(state_, owner_, false, library_, PurgeSelection::all(), week);
    EXPECT_EQ(second.purged, 0);
    EXPECT_TRUE(second.restorable_until);
    EXPECT_EQ(count("SELECT purged_at FROM track WHERE id = ?", {track.to_string()}), purged_at);
    EXPECT_EQ(column("SELECT details_json FROM audit_event WHERE kind = 'library.tracks_purged'"),
              std::vector<std::string>{"{\"restorable_until\":" +
                                       std::to_string(*first.restorable_until) + ",\"tracks\":1}"});
    // An enormous window saturates instead of wrapping.
    missing("later", 5);
    const auto saturated = purge::purge_tracks(state_, owner_, false, library_,
                                               PurgeSelection::all(), services::Millis::max());
    EXPECT_EQ(saturated.restorable_until, std::numeric_limits<std::int64_t>::max());

    const Uuid listener = cat_.account("lee");
    cat_.member(library_, listener, "listener");
    EXPECT_EQ(failure_of([&] {
                  purge::purge_tracks(state_, listener, false, library_, PurgeSelection::all(),
                                      no_grace);
              }),
              Kind::Forbidden);
    auto held = state_.scanner->try_library_lock(library_);
    EXPECT_EQ(failure_of([&] {
                  purge::purge_tracks(state_, admin_, true, library_, PurgeSelection::all(),
                                      no_grace);
              }),
              Kind::Conflict);
    EXPECT_EQ(count("SELECT COUNT(*) FROM track"), 2);
}

// Marks change nothing the library's derived values are made of; deleted tracks do, and the
// library's next scan must derive them, whatever else it finds to do.
TEST_F(PurgeTest, OnlyDeletedTracksAreOwedToTheNextDerivation) {
    cat_.exec("UPDATE library SET derivations_owed = 0");
    missing("gone", 5);
    const auto owed = [&] {
        return count("SELECT derivations_owed FROM library WHERE id = ?", {library_.to_string()});
    };
    EXPECT_EQ(
        purge::purge_tracks(state_, owner_, false, library_, PurgeSelection::all(), week).purged,
        1);
    EXPECT_EQ(owed(), 0);
    purge::purge_tracks(state_, owner_, false, library_, PurgeSelection::all(), no_grace);
    EXPECT_EQ(count("SELECT COUNT(*) FROM track"), 0);
    EXPECT_GT(owed(), 0);
}

TEST_F(PurgeTest, MissingListsShowWhatHangsOnEachTrackAndTheRestoreDeadline) {
    const std::int64_t now = util::now_millis();
    const std::int64_t window = 3'600'000;
    const Uuid old = missing("old", 20);
    cat_.exec("INSERT INTO track_override (track_id, library_id, title, updated_at) VALUES (?, ?, "
              "'Better', 1)",
              {old.to_string(), library_.to_string()});
    missing("undated", std::nullopt); // updated_at 1 sorts first
    const Uuid fan = cat_.account("fan");
    cat_.star(fan, "track", old, 1);
    cat_.play(fan, old, 1);
    cat_.play(fan, old, 2);
    const Uuid recent = missing("recent", 30);
    const Uuid expired = missing("expired", 30);
    cat_.exec("UPDATE track SET purged_at = ? WHERE id = ?",
              {std::to_string(now - 60'000), recent.to_string()});
    cat_.exec("UPDATE track SET purged_at = ? WHERE id = ?",
              {std::to_string(now - window - 60'000), expired.to_string()});
    cat_.track(library_, {.title = "available"});

    auto conn = cat_.db().acquire();
    const auto unpurged =
        library::lifecycle::list_missing_tracks(*conn, library_, false, window, 100, 0);
    ASSERT_EQ(unpurged.total, 2);
    ASSERT_EQ(unpurged.tracks.size(), 2u);
    EXPECT_EQ(unpurged.tracks[0].title, "undated");
    EXPECT_EQ(unpurged.tracks[0].unavailable_since, 1);
    EXPECT_EQ(unpurged.tracks[1].title, "Better");
    EXPECT_EQ(unpurged.tracks[1].favorites, 1);
    EXPECT_EQ(unpurged.tracks[1].plays, 2);
    EXPECT_EQ(unpurged.tracks[1].purged_at, std::nullopt);
    EXPECT_EQ(unpurged.tracks[1].deleted_after, std::nullopt);

    const auto purged =
        library::lifecycle::list_missing_tracks(*conn, library_, true, window, 100, 0);
    ASSERT_EQ(purged.total, 1);
    ASSERT_EQ(purged.tracks.size(), 1u);
    EXPECT_EQ(purged.tracks[0].id, recent);
    EXPECT_EQ(purged.tracks[0].deleted_after, now - 60'000 + window);
    EXPECT_EQ(library::lifecycle::list_missing_tracks(*conn, library_, true, 0, 100, 0).total, 0);
    const auto beyond =
        library::lifecycle::list_missing_tracks(*conn, library_, false, window, 10, 5);
    EXPECT_EQ(beyond.total, 2);
    EXPECT_TRUE(beyond.tracks.empty());
}

// More tracks than one deleting transaction takes: the deletion runs in several batches and
// still answers, audits and journals as one.
TEST_F(PurgeTest, APurgeLargerThanABatchDeletesItAllWithOneAuditRow) {
    const Uuid fan = cat_.account("fan");
    const Uuid first = cat_.album(library_, "First");
    const Uuid last = cat_.album(library_, "Last");
    const int total = static_cast<int>(2 * purge::deletion_batch + 10);
    std::vector<Uuid> ids;
    for (int i = 0; i < total; ++i) {
        ids.push_back(missing("gone " + std::to_string(i), 5, i < total / 2 ? first : last));
    }
    const Uuid stays = missing("stays", 5, last);
    for (const Uuid& t : ids) {
        fts_row(t);
    }
    ids.pop_back(); // the last one of the selection stays out of it
    const Uuid survivor = cat_.track(library_, {.title = "playing"});
    fts_row(stays);
    fts_row(survivor);
    cat_.star(fan, "track", ids.front(), 1);
    cat_.star(fan, "track", ids.back(), 1);
    cat_.star(fan, "album", first, 1);
    cat_.star(fan, "album", last, 1);
    cat_.play(fan, ids.back(), 7);
    std::vector<Uuid> selection = ids;
    EXPECT_EQ(purge::purge_tracks(state_, admin_, true, library_, PurgeSelection::listed(selection),
                                  no_grace)
                  .purged,
              total - 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM track"), 3); // the excluded one, stays, the survivor
    // Every batch took its steps' search rows: those left are the three tracks'.
    EXPECT_EQ(count("SELECT COUNT(*) FROM track_fts f JOIN track t ON t.rowid = f.rowid AND "
                    "t.id = f.track_id"),
              3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM track_fts"), 3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM album WHERE id = ?", {first.to_string()}), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM album WHERE id = ?", {last.to_string()}), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM user_star"), 1); // the surviving album's
    EXPECT_EQ(count("SELECT COUNT(*) FROM play_event"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM track WHERE purged_at IS NOT NULL"), 0);
    EXPECT_EQ(column("SELECT details_json FROM audit_event WHERE kind = 'library.tracks_purged'"),
              std::vector<std::string>{"{\"tracks\":" + std::to_string(total - 1) + "}"});
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_event WHERE user_id = ?", {fan.to_string()}), 3);
    (void)stays;
    (void)survivor;
}

// A batch deletes the search rows of all of its steps' tracks at its end, in its transaction: a
// deletion given time for one batch of several steps leaves the search rows of exactly the tracks
// that stay, another library's among them.
TEST_F(PurgeTest, ABatchTakesTheSearchRowsOfEveryStepsTracksAndNoOthers) {
    const Uuid other_library = cat_.library("Other", owner_);
    for (int i = 0; i < 40; ++i) {
        fts_row(missing("gone " + std::to_string(i), 5));
        fts_row(missing("elsewhere " + std::to_string(i), 5, std::nullopt, &other_library));
    }
    fts_row(cat_.track(library_, {.title = "playing"}));
    const purge::DeletionLimits limits{
        .step = 3, .batch = 17, .idle_time = std::chrono::seconds(30)};
    EXPECT_EQ(purge::delete_in_batches(state_, library_, PurgeSelection::all(),
                                       std::chrono::steady_clock::now(), limits),
              17u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM track"), 81 - 17);
    EXPECT_EQ(count("SELECT COUNT(*) FROM track_fts f JOIN track t ON t.rowid = f.rowid AND "
                    "t.id = f.track_id"),
              81 - 17);
    EXPECT_EQ(count("SELECT COUNT(*) FROM track_fts"), 81 - 17);
}

// A writer queued for the write lock while a deletion batch is open gets it when the step under
// way ends, not when the batch has its size or its time. Three writers take the lock in turn, so
// that one of them has queued before the deletion's every hold begins: each hold then takes a
// step of tracks or so. (Cut by size and time alone, one batch took all of them.)
TEST_F(PurgeTest, AQueuedWriterGetsTheLockWithinAStepOfADeletion) {
    constexpr std::int64_t total = 300;
    for (std::int64_t i = 0; i < total; ++i) {
        missing("gone " + std::to_string(i), 5);
    }
    const purge::DeletionLimits limits{.step = 4, .yield_time = std::chrono::milliseconds(0)};
    std::vector<std::int64_t> left; // the missing tracks each writer's hold found, in lock order
    std::atomic<bool> done{false};
    std::vector<std::thread> writers;
    for (int n = 0; n < 3; ++n) {
        writers.emplace_back([&] {
            while (!done.load()) {
                auto guard = storage::write_lock(*state_.db);
                left.push_back(count("SELECT COUNT(*) FROM track WHERE is_available = 0"));
            }
        });
    }
    while (storage::write_lock_queue(*state_.db) < 3) {
        std::this_thread::yield();
    }
    const std::uint64_t deleted =
        purge::delete_in_batches(state_, library_, PurgeSelection::all(),
                                 std::chrono::steady_clock::time_point::max(), limits);
    done = true;
    for (auto& writer : writers) {
        writer.join();
    }
    EXPECT_EQ(deleted, static_cast<std::uint64_t>(total));
    EXPECT_EQ(count("SELECT COUNT(*) FROM track"), 0);
    ASSERT_FALSE(left.empty());
    EXPECT_EQ(left.front(), total);
    EXPECT_EQ(left.back(), 0);
    std::int64_t largest = 0; // the most tracks one hold of the deletion took
    for (std::size_t n = 1; n < left.size(); ++n) {
        largest = std::max(largest, left[n - 1] - left[n]);
    }
    // A step is 4 tracks; a batch runs on only past a step whose end found no writer queued.
    EXPECT_LE(largest, total / 6);
}

// A purge stopped between its batches (its request's deadline, a crash) leaves its selection
// marked; the retention sweep's deletion pass finishes it, with no second audit row.
TEST_F(PurgeTest, AStoppedPurgeIsFinishedByTheSweep) {
    for (int i = 0; i < 20; ++i) {
        missing("gone " + std::to_string(i), 5);
    }
    const Uuid kept = cat_.track(library_, {.title = "playing"});
    const std::int64_t now = util::now_millis();
    {
        // What the purge commits before its first batch, then one small batch: the state a stop
        // leaves.
        auto guard = storage::write_lock(cat_.db());
        auto tx = storage::begin_immediate(cat_.db());
        EXPECT_EQ(purge::mark_for_deletion(*tx, library_, PurgeSelection::all(), now), 20);
        library::lifecycle::record_audit(*tx, admin_, "library.tracks_purged", library_,
                                         "{\"tracks\":20}");
        EXPECT_EQ(
            purge::delete_tracks(*tx, library_, PurgeSelection::purged_before(now), 3).deleted, 3u);
        tx.commit();
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM track"), 18);
    library::lifecycle::sweep_once(state_, std::nullopt, no_grace, now + 1);
    EXPECT_EQ(column("SELECT id FROM track"), std::vector<std::string>{kept.to_string()});
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_event WHERE kind = 'library.tracks_purged'"), 1);
}

// A purge larger than one transaction's marks writes them in several committed transactions
// behind its pending record. Stopped after any of them (a crash: nothing more of it runs), it is
// finished by the deletion task at the next start, or by the library's next purge, to the end
// state of a purge that ran through: the same tracks marked with one time, or deleted, and one
// audit row with the whole count and the purge's actor.
TEST_F(PurgeTest, APurgeStoppedBetweenItsMarksEndsAsIfItHadRunThrough) {
    const purge::MarkLimits two{2, 2, std::chrono::hours(1)};
    // Seven missing tracks, one missing track purged before (at 50), one available track.
    const auto fill = [&](const std::string& name) {
        const Uuid library = cat_.library(name, owner_);
        for (int i = 0; i < 7; ++i) {
            missing("m" + std::to_string(i), 5, std::nullopt, &library);
        }
        const Uuid earlier = missing("earlier", 5, std::nullopt, &library);
        cat_.exec("UPDATE track SET purged_at = 50 WHERE id = ?", {earlier.to_string()});
        cat_.track(library, {.title = "playing"});
        return library;
    };
    // A library's tracks with their marks, its purge audit rows and its pending records; the
    // purge's own time shows as T, the end of its window as T+W.
    const auto end_state = [&](const Uuid& library, services::Millis grace) {
        const std::string id = library.to_string();
        const std::string last =
            "(SELECT MAX(purged_at) FROM track WHERE library_id = '" + id + "')";
        auto out = column("SELECT title || ' ' || CASE WHEN purged_at IS NULL THEN '-' WHEN "
                          "purged_at = " +
                          last +
                          " AND purged_at > 50 THEN 'T' ELSE purged_at "
                          "END FROM track WHERE library_id = '" +
                          id + "' ORDER BY title");
        for (auto& row :
             column("SELECT kind || ' ' || IFNULL(actor_user_id, '-') || ' ' || "
                    "replace(details_json, IFNULL(CAST(" +
                    last + " + " + std::to_string(grace.count()) +
                    " AS TEXT), 'none'), 'T+W') FROM "
                    "audit_event WHERE subject_id = '" +
                    id +
                    "' AND kind IN "
                    "('library.tracks_purged', 'library.purge_restored') ORDER BY id")) {
            out.push_back(std::move(row));
        }
        out.push_back(
            "pending " +
            std::to_string(count("SELECT COUNT(*) FROM pending_purge WHERE library_id = ?", {id})));
        return out;
    };
    const std::string actor = owner_.to_string();
    struct Expected {
        services::Millis grace;
        std::int64_t purged;
        std::vector<std::string> end;
    };
    const Expected expectations[] = {
        {week,
         7,
         {"earlier 50", "m0 T", "m1 T", "m2 T", "m3 T", "m4 T", "m5 T", "m6 T", "playing -",
          "library.tracks_purged " + actor + " {\"restorable_until\":T+W,\"tracks\":7}",
          "pending 0"}},
        {no_grace,
         8,
         {"playing -", "library.tracks_purged " + actor + " {\"tracks\":8}", "pending 0"}},
    };
    for (const auto& expected : expectations) {
        const Uuid through = fill("through " + std::to_string(expected.grace.count()));
        EXPECT_EQ(purge::purge_tracks(state_, owner_, false, through, PurgeSelection::all(),
                                      expected.grace)
                      .purged,
                  expected.purged);
        EXPECT_EQ(end_state(through, expected.grace), expected.end);
        // Seven marks take four transactions (two each, the audit row with the last); eight, as
        // with no window the purge before is marked again, five.
        for (const int transactions : {1, 2, 3}) {
            for (const bool next_request : {false, true}) {
                SCOPED_TRACE(::testing::Message()
                             << "grace " << expected.grace.count() << ", " << transactions
                             << " transactions, finished by "
                             << (next_request ? "the next purge" : "the task"));
                const Uuid library =
                    fill("stopped " + std::to_string(transactions) + std::to_string(next_request) +
                         std::to_string(expected.grace.count()));
                purge::PurgeRecord record;
                record.actor = owner_;
                record.purged_at = util::now_millis();
                record.deletes = expected.grace.count() == 0;
                if (!record.deletes) {
                    record.restorable_until = record.purged_at + expected.grace.count();
                }
                {
                    auto write = storage::write_lock(cat_.db());
                    auto tx = storage::begin_immediate(cat_.db());
                    EXPECT_TRUE(purge::begin_marks(*tx, library, record, two).pending);
                    tx.commit();
                }
                for (int i = 1; i < transactions; ++i) {
                    EXPECT_TRUE(purge::continue_marks(cat_.db(), library, two).pending);
                }
                EXPECT_EQ(count("SELECT COUNT(*) FROM track WHERE library_id = ? AND purged_at = ?",
                                {library.to_string(), std::to_string(record.purged_at)}),
                          2 * transactions);
                if (next_request) {
                    const auto outcome =
                        purge::purge_tracks(state_, owner_, false, library,
                                            PurgeSelection::listed({Uuid::v4()}), expected.grace);
                    EXPECT_EQ(outcome.purged, 0);
                } else {
                    EXPECT_EQ(library::lifecycle::finish_pending(state_), 1u);
                }
                EXPECT_EQ(end_state(library, expected.grace), expected.end);
            }
        }
    }
}

// A restore between two transactions of a purge's marks stays: the marks go on past the last
// track marked and never come back to the restored ones.
TEST_F(PurgeTest, ARestoreBetweenAPurgesMarksIsNotUndone) {
    for (int i = 0; i < 5; ++i) {
        missing("m" + std::to_string(i), 5);
    }
    purge::PurgeRecord record;
    record.actor = owner_;
    record.purged_at = util::now_millis();
    record.restorable_until = record.purged_at + week.count();
    {
        auto write = storage::write_lock(cat_.db());
        auto tx = storage::begin_immediate(cat_.db());
        EXPECT_TRUE(
            purge::begin_marks(*tx, library_, record, {2, 2, std::chrono::hours(1)}).pending);
        tx.commit();
    }
    EXPECT_EQ(purge::restore_tracks(state_, admin_, true, library_, PurgeSelection::all(), week),
              2);
    EXPECT_EQ(library::lifecycle::finish_pending(state_), 1u);
    EXPECT_EQ(column("SELECT title || ' ' || IFNULL(purged_at = " +
                     std::to_string(record.purged_at) + ", '-') FROM track ORDER BY title"),
              (std::vector<std::string>{"m0 -", "m1 -", "m2 1", "m3 1", "m4 1"}));
    EXPECT_EQ(column("SELECT kind || ' ' || details_json FROM audit_event WHERE kind IN "
                     "('library.tracks_purged', 'library.purge_restored') ORDER BY id"),
              (std::vector<std::string>{"library.purge_restored {\"tracks\":2}",
                                        "library.tracks_purged {\"restorable_until\":" +
                                            std::to_string(*record.restorable_until) +
                                            ",\"tracks\":5}"}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM pending_purge"), 0);
}

// A purge of more tracks than several transactions mark, stopped wherever its request's
// deadline falls (in its marks, between them, in its deletions): the next purge of the library
// or the deletion task finishes it, with one audit row for every track and the lost user data
// journalled once.
TEST_F(PurgeTest, APurgeStoppedAtItsDeadlineIsFinishedOnce) {
    const Uuid fan = cat_.account("fan");
    const int total = static_cast<int>(2 * purge::mark_batch + 10);
    std::vector<Uuid> ids;
    for (int i = 0; i < total; ++i) {
        ids.push_back(missing("gone " + std::to_string(i), 5));
    }
    const Uuid kept = cat_.track(library_, {.title = "playing"});
    cat_.star(fan, "track", ids.front(), 1);
    cat_.star(fan, "track", ids.back(), 1);
    for (const int delay_ms : {0, 5, 20, 60, 150}) {
        const util::WorkLimitScope limit(
            {std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms), nullptr});
        try {
            purge::purge_tracks(state_, owner_, false, library_, PurgeSelection::all(), no_grace);
        } catch (const std::exception&) {
            // stopped: what it leaves is checked below
        }
    }
    if (count("SELECT COUNT(*) FROM audit_event WHERE kind = 'library.tracks_purged'") == 0 &&
        count("SELECT COUNT(*) FROM pending_purge") == 0) {
        EXPECT_EQ(count("SELECT COUNT(*) FROM track"), total + 1); // nothing done
        purge::purge_tracks(state_, owner_, false, library_, PurgeSelection::all(), no_grace);
    } else {
        library::lifecycle::finish_pending(state_);
    }
    EXPECT_EQ(column("SELECT id FROM track"), std::vector<std::string>{kept.to_string()});
    EXPECT_EQ(count("SELECT COUNT(*) FROM pending_purge"), 0);
    EXPECT_EQ(column("SELECT details_json FROM audit_event WHERE kind = 'library.tracks_purged'"),
              std::vector<std::string>{"{\"tracks\":" + std::to_string(total) + "}"});
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_event WHERE user_id = ?", {fan.to_string()}), 2);
}

// A library's deletion runs past no deadline any more: stopped wherever its request's deadline
// falls, it leaves either nothing done or a pending deletion that the deletion task completes
// with the counts from before it began, audited once.
TEST_F(PurgeTest, ALibraryDeletionStoppedAtItsDeadlineIsFinishedByTheTask) {
    const Uuid fan = cat_.account("fan");
    const Uuid album = cat_.album(library_, "Album");
    const int total = static_cast<int>(2 * purge::deletion_batch + 10);
    for (int i = 0; i < total; ++i) {
        const Uuid track = cat_.track(library_, {.title = "t" + std::to_string(i), .album = album});
        cat_.play(fan, track, i);
    }
    for (const int delay_ms : {0, 5, 20, 60}) {
        const util::WorkLimitScope limit(
            {std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms), nullptr});
        try {
            library::lifecycle::delete_library(state_, admin_, library_, "One", true);
        } catch (const std::exception&) {
            // stopped (or gone already): what it leaves is checked below
        }
    }
    const bool begun = count("SELECT COUNT(*) FROM pending_deletion") == 1;
    if (!begun && count("SELECT COUNT(*) FROM library WHERE id = ?", {library_.to_string()}) == 1) {
        EXPECT_EQ(count("SELECT COUNT(*) FROM track"), total); // nothing done
        library::lifecycle::delete_library(state_, admin_, library_, "One", true);
    } else {
        library::lifecycle::finish_pending(state_);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM library WHERE id = ?", {library_.to_string()}), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM track"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM play_event"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM pending_deletion"), 0);
    EXPECT_EQ(column("SELECT details_json FROM audit_event WHERE kind = 'library.deleted'"),
              std::vector<std::string>{"{\"albums\":1,\"artists\":0,\"name\":\"One\","
                                       "\"tracks\":" +
                                       std::to_string(total) + "}"});
}

// A library's deletion given no time past its first batch says so (`under_way`, the counts from
// before it began) and leaves its record to the task, which completes it.
TEST_F(PurgeTest, ALibraryDeletionOutOfTimeIsLeftUnderWayToTheTask) {
    const Uuid album = cat_.album(library_, "Album");
    const int total = static_cast<int>(2 * purge::deletion_batch + 10);
    for (int i = 0; i < total; ++i) {
        cat_.track(library_, {.title = "t" + std::to_string(i), .album = album});
    }
    const auto begun = library::lifecycle::delete_library(state_, admin_, library_, "One", true,
                                                          std::chrono::steady_clock::now());
    EXPECT_TRUE(begun.under_way);
    EXPECT_EQ(begun.tracks, total);
    EXPECT_EQ(count("SELECT COUNT(*) FROM pending_deletion WHERE kind = 'library'"), 1);
    EXPECT_GT(count("SELECT COUNT(*) FROM track"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM library WHERE id = ?", {library_.to_string()}), 1);

    EXPECT_EQ(library::lifecycle::finish_pending(state_), 1u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM library WHERE id = ?", {library_.to_string()}), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM track"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM pending_deletion"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_event WHERE kind = 'library.deleted'"), 1);

    // Given the time, the same call lands and says so.
    const Uuid other = cat_.library("Other", owner_);
    cat_.track(other, {.title = "x"});
    EXPECT_FALSE(
        library::lifecycle::delete_library(state_, admin_, other, "Other", true).under_way);
    EXPECT_EQ(count("SELECT COUNT(*) FROM library WHERE id = ?", {other.to_string()}), 0);
}

// An account's deletion given no time for a batch leaves its record and its plays to the task,
// and its progress shows the plays left until it lands.
TEST_F(PurgeTest, AnAccountDeletionOutOfTimeIsLeftUnderWayToTheTask) {
    const Uuid listener = cat_.account("heavy");
    const Uuid track = cat_.track(library_, {.title = "loop"});
    for (int i = 0; i < 3; ++i) {
        cat_.play(listener, track, i);
    }
    const auto left = services::accounts::delete_account(cat_.db(), admin_, "heavy",
                                                         std::chrono::steady_clock::now());
    ASSERT_TRUE(left);
    EXPECT_EQ(*left, listener.to_string());
    const auto progress = services::accounts::deletion_progress(cat_.db(), admin_, listener);
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->kind, "account");
    EXPECT_EQ(progress->left, 3);
    EXPECT_THROW(services::accounts::deletion_progress(cat_.db(), listener, listener),
                 util::ServiceError);

    EXPECT_EQ(library::lifecycle::finish_pending(state_), 1u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM account WHERE id = ?", {listener.to_string()}), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM play_event"), 0);
    EXPECT_FALSE(services::accounts::deletion_progress(cat_.db(), admin_, listener));
}

// Once an account's deletion has begun (its summaries go first, whole) no library can be
// registered to it, so the deletion never has to stop with the account left half gone; it still
// lands, and another owner still registers.
TEST_F(PurgeTest, AnAccountWhoseDeletionBeganTakesNoLibrary) {
    namespace lifecycle = library::lifecycle;
    const Uuid listener = cat_.account("heavy");
    const Uuid track = cat_.track(library_, {.title = "loop"});
    cat_.play(listener, track, 1);
    ASSERT_TRUE(services::accounts::delete_account(cat_.db(), admin_, "heavy",
                                                   std::chrono::steady_clock::now()));
    const auto register_to = [&](const Uuid& owner, const std::string& name) {
        lifecycle::register_library(cat_.db(), {Uuid::v4(), name, "/music/" + name}, owner,
                                    storage::rows::LibraryVisibility::Private, 1);
    };
    EXPECT_EQ(failure_of([&] { register_to(listener, "late"); }), Kind::Conflict);
    EXPECT_EQ(count("SELECT COUNT(*) FROM library WHERE owner_user_id = ?", {listener.to_string()}),
              0);
    EXPECT_EQ(library::lifecycle::finish_pending(state_), 1u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM account WHERE id = ?", {listener.to_string()}), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM summary_batch_play_deletion"), 0);
    EXPECT_EQ(failure_of([&] { register_to(owner_, "kept"); }), std::nullopt);
}

// A library's change feed goes after its tracks, in more steps than one: a deletion stopped at
// its deadline and finished by the task leaves no event of the library, and every other
// library's feed as it was, at every stop.
TEST_F(PurgeTest, ALibrarysDeletionTakesItsWholeFeedAndNoOtherLibrarys) {
    const Uuid other = cat_.library("Other", owner_);
    const Uuid album = cat_.album(library_, "Album");
    for (int i = 0; i < 20; ++i) {
        cat_.track(library_, {.title = "t" + std::to_string(i), .album = album});
    }
    const std::int64_t events = 30000;
    const std::int64_t others = events / 100;
    cat_.exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                  std::to_string(events - 1) +
                  ") INSERT INTO library_event (event_id, library_id, entity_type, entity_id, "
                  "action, changed_at) SELECT printf('e-%d', i), CASE WHEN i % 100 = 7 THEN ?2 "
                  "ELSE ?1 END, 'track', 'x', 'upsert', i FROM n",
              {library_.to_string(), other.to_string()});
    const std::string library = library_.to_string();
    for (const int delay_ms : {0, 20, 60, 150}) {
        try {
            const util::WorkLimitScope limit(
                {std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms), nullptr});
            library::lifecycle::delete_library(state_, admin_, library_, "One", true);
        } catch (const std::exception&) {
            // stopped: what it left is checked here
        }
        SCOPED_TRACE(delay_ms);
        EXPECT_EQ(
            count("SELECT COUNT(*) FROM library_event WHERE library_id = ?", {other.to_string()}),
            others);
    }
    library::lifecycle::finish_pending(state_);
    EXPECT_EQ(count("SELECT COUNT(*) FROM library WHERE id = ?", {library}), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM library_event"), others);
    EXPECT_EQ(count("SELECT COUNT(*) FROM library_event WHERE library_id = ?", {other.to_string()}),
              others);
}

// A library's deletion that takes most of the catalogue drops the song lists' indexes for its
// batches (two schema changes an index: dropped, then built) and builds them again whether
// its batches run through or its request's deadline stops them (the build then runs past it);
// one that takes fewer tracks than it leaves keeps them. Either way the schema ends as it began,
// and the indexes hold the tracks left.
TEST_F(PurgeTest, ALargeLibraryDeletionBuildsTheIndexesItDroppedAgain) {
    struct Case {
        std::string_view what;
        std::int64_t kept;             // tracks of another library that stays
        std::vector<int> deadlines_ms; // the tries stopped at a deadline before the last
        std::optional<std::int64_t> schema_changes; // of the last try; none: not counted
        // Before the last try, a run stopped at its time before any batch, the indexes left
        // deferred for the rest as such a run leaves them.
        bool left_deferred = false;
    };
    const std::int64_t taken = purge::least_tracks_to_defer_indexes;
    const auto both_ways = 2 * static_cast<std::int64_t>(purge::deletion_deferred_indexes.size());
    const auto indexes = [&] {
        return column("SELECT name || ' ' || sql FROM sqlite_schema WHERE type = 'index' AND sql "
                      "IS NOT NULL ORDER BY name");
    };
    const auto whole = [&](const std::vector<std::string>& schema) {
        EXPECT_EQ(indexes(), schema);
        EXPECT_EQ(count("SELECT COUNT(*) FROM deferred_index"), 0);
        EXPECT_EQ(column("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    };
    const auto schema = indexes();
    int n = 0;
    for (const Case& c : {Case{"the whole catalogue", 0, {}, both_ways},
                          Case{"stopped at its deadlines", 0, {5, 20, 60, 150, 300}, std::nullopt},
                          Case{"fewer tracks than it leaves", taken + 1, {}, 0},
                          Case{"the rest of a run that left them deferred",
                               taken + 1,
                               {},
                               purge::deletion_deferred_indexes.size(),
                               true}}) {
        SCOPED_TRACE(std::string(c.what));
        const std::string name = "Doomed " + std::to_string(++n);
        const Uuid doomed = cat_.library(name, owner_);
        const Uuid album = cat_.album(doomed, "Album");
        for (std::int64_t i = 0; i < taken; ++i) {
            cat_.track(doomed, {.title = "t" + std::to_string(i), .album = album});
        }
        const Uuid kept = cat_.library("Kept " + std::to_string(n), owner_);
        for (std::int64_t i = 0; i < c.kept; ++i) {
            cat_.track(kept, {.title = "k" + std::to_string(c.kept - i)});
        }
        const auto kept_songs = column("SELECT id FROM track WHERE library_id = '" +
                                       kept.to_string() + "' ORDER BY title COLLATE NOCASE, id");
        for (const int delay_ms : c.deadlines_ms) {
            {
                const util::WorkLimitScope limit(
                    {std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms),
                     nullptr});
                try {
                    library::lifecycle::delete_library(state_, admin_, doomed, name, true);
                } catch (const std::exception&) {
                    // stopped: what it leaves is checked below
                }
            }
            whole(schema);
        }
        if (c.left_deferred) {
            EXPECT_TRUE(library::lifecycle::delete_library(state_, admin_, doomed, name, true,
                                                           std::chrono::steady_clock::now())
                            .under_way);
            auto write = storage::write_lock(*state_.db);
            auto tx = storage::begin_immediate(*state_.db);
            EXPECT_EQ(storage::defer_indexes(*tx, purge::deletion_deferred_indexes),
                      purge::deletion_deferred_indexes.size());
            tx.commit();
        }
        const auto version_before = count("PRAGMA schema_version");
        if (count("SELECT COUNT(*) FROM pending_deletion") == 1) {
            EXPECT_EQ(library::lifecycle::finish_pending(state_), 1u);
        } else if (count("SELECT COUNT(*) FROM library WHERE id = ?", {doomed.to_string()}) == 1) {
            EXPECT_FALSE(
                library::lifecycle::delete_library(state_, admin_, doomed, name, true).under_way);
        }
        if (c.schema_changes) {
            EXPECT_EQ(count("PRAGMA schema_version") - version_before, *c.schema_changes);
        }
        whole(schema);
        EXPECT_EQ(count("SELECT COUNT(*) FROM library WHERE id = ?", {doomed.to_string()}), 0);
        EXPECT_EQ(column("SELECT id FROM track INDEXED BY track_song_title_page_idx WHERE "
                         "is_available = 1 AND library_id = '" +
                         kept.to_string() + "' ORDER BY title COLLATE NOCASE, id"),
                  kept_songs);
    }
}

// A crash in the middle: the pending record and a library some of whose tracks are gone. The
// task finishes it as the request would have: the audit row names the first counts and the
// request's actor, and the journal gets the rest of the lost user data.
TEST_F(PurgeTest, TheTaskFinishesALibraryDeletionACrashInterrupted) {
    const Uuid fan = cat_.account("fan");
    const Uuid album = cat_.album(library_, "Album");
    std::vector<Uuid> tracks;
    for (int i = 0; i < 6; ++i) {
        tracks.push_back(cat_.track(library_, {.title = "t" + std::to_string(i), .album = album}));
    }
    cat_.star(fan, "track", tracks.back(), 1);
    cat_.star(fan, "album", album, 1);
    cat_.exec("INSERT INTO pending_deletion (kind, subject_id, actor_user_id, details_json, "
              "started_at) VALUES ('library', ?, ?, ?, 1)",
              {library_.to_string(), owner_.to_string(),
               "{\"albums\":1,\"artists\":0,\"name\":\"One\",\"tracks\":6}"});
    {
        auto guard = storage::write_lock(cat_.db());
        auto tx = storage::begin_immediate(cat_.db());
        EXPECT_EQ(purge::delete_tracks(*tx, library_, PurgeSelection::library(), 2).deleted, 2u);
        tx.commit();
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM track"), 4);
    EXPECT_EQ(library::lifecycle::finish_pending(state_), 1u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM library WHERE id = ?", {library_.to_string()}), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM track"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM user_star"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_event WHERE user_id = ?", {fan.to_string()}), 2);
    EXPECT_EQ(column("SELECT actor_user_id || ' ' || details_json FROM audit_event WHERE kind = "
                     "'library.deleted'"),
              std::vector<std::string>{owner_.to_string() +
                                       " {\"albums\":1,\"artists\":0,\"name\":\"One\","
                                       "\"tracks\":6}"});
    EXPECT_EQ(library::lifecycle::finish_pending(state_), 0u);
}

// An account's deletion with more plays than one transaction deletes, and one a crash stopped
// after its record: both end with the account gone and one audit row naming it.
TEST_F(PurgeTest, AccountDeletionsRunInBatchesAndACrashedOneIsFinished) {
    const Uuid listener = cat_.account("heavy");
    const Uuid crashed = cat_.account("crashed");
    const Uuid track = cat_.track(library_, {.title = "loop"});
    {
        auto guard = storage::write_lock(cat_.db());
        auto tx = storage::begin_immediate(cat_.db());
        auto stmt = tx->prepare("INSERT INTO play_event (user_id, track_id, submission, "
                                "played_at) VALUES (?, ?, 1, ?)");
        for (int i = 0; i < 9000; ++i) {
            stmt.reset();
            stmt.bind(1, (i % 3 == 0 ? crashed : listener).to_string())
                .bind(2, track.to_string())
                .bind(3, static_cast<std::int64_t>(i));
            stmt.run();
        }
        tx.commit();
    }
    services::accounts::delete_account(cat_.db(), admin_, " HEAVY ");
    EXPECT_EQ(count("SELECT COUNT(*) FROM account WHERE id = ?", {listener.to_string()}), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM play_event"), 3000);

    cat_.exec("INSERT INTO pending_deletion (kind, subject_id, actor_user_id, details_json, "
              "started_at) VALUES ('account', ?, ?, json_object('username', 'crashed'), 1)",
              {crashed.to_string(), admin_.to_string()});
    cat_.exec("DELETE FROM play_event WHERE rowid IN (SELECT rowid FROM play_event LIMIT 100)");
    EXPECT_EQ(library::lifecycle::finish_pending(state_), 1u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM account WHERE id = ?", {crashed.to_string()}), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM play_event"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM pending_deletion"), 0);
    EXPECT_EQ(column("SELECT actor_user_id || ' ' || details_json FROM audit_event WHERE kind = "
                     "'account.deleted' ORDER BY id"),
              (std::vector<std::string>{admin_.to_string() + " {\"username\":\"heavy\"}",
                                        admin_.to_string() + " {\"username\":\"crashed\"}"}));
}

// An account whose play reports left more journal entries than one batch deletes: its
// operations and events all go before the account (no cascade left to take them in one
// transaction), another account's stay.
TEST_F(PurgeTest, AnAccountsJournalGoesInBatchesBeforeTheAccount) {
    const Uuid listener = cat_.account("heavy");
    const Uuid other = cat_.account("other");
    for (const auto& [account, entries] : {std::pair{listener, 2500}, std::pair{other, 7}}) {
        cat_.exec("WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < "
                  "CAST(?2 AS INTEGER)) "
                  "INSERT INTO sync_operation (user_id, operation_id, created_at, applied_at) "
                  "SELECT ?1, lower(hex(randomblob(16))), n, n FROM s",
                  {account.to_string(), std::to_string(entries)});
        cat_.exec("INSERT INTO sync_event (event_id, user_id, operation_id, entity_type, "
                  "entity_id, action, changed_at) SELECT lower(hex(randomblob(16))), user_id, "
                  "operation_id, 'scrobble', lower(hex(randomblob(16))), 'append', created_at "
                  "FROM sync_operation WHERE user_id = ?",
                  {account.to_string()});
    }
    cat_.exec("UPDATE sync_operation SET event_cursor = (SELECT cursor FROM sync_event e WHERE "
              "e.user_id = sync_operation.user_id AND e.operation_id = "
              "sync_operation.operation_id)");
    services::accounts::delete_account(cat_.db(), admin_, "heavy");
    EXPECT_EQ(count("SELECT COUNT(*) FROM account WHERE id = ?", {listener.to_string()}), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_operation WHERE user_id = ?", {other.to_string()}),
              7);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_event WHERE user_id = ?", {other.to_string()}), 7);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_operation"), 7);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_event"), 7);
}

// The log's generation: the first salt of its file's header, one more each time the log starts
// over.
std::uint32_t log_generation(const std::filesystem::path& file) {
    std::ifstream in(file.string() + "-wal", std::ios::binary);
    unsigned char header[20] = {};
    in.read(reinterpret_cast<char*>(header), sizeof header);
    if (!in) {
        return 0;
    }
    return std::uint32_t{header[16]} << 24 | std::uint32_t{header[17]} << 16 |
           std::uint32_t{header[18]} << 8 | std::uint32_t{header[19]};
}

// The deletions that commit batch after batch let the log start over between their batches while
// readers keep reading (left to SQLite, a reader nearly always in the log keeps it from starting
// over, and it grows by every batch): a purge with its marks, an account's plays, a library.
TEST_F(PurgeTest, LongDeletionsLetTheLogStartOverBetweenTheirBatchesWhileReadersRead) {
    const int tracks = static_cast<int>(2 * purge::deletion_batch + 10);
    const Uuid heavy = cat_.account("heavy");
    const Uuid album = cat_.album(library_, "Album");
    for (int i = 0; i < tracks; ++i) {
        missing("gone " + std::to_string(i), 5);
        cat_.track(library_, {.title = "t" + std::to_string(i), .album = album});
    }
    {
        auto guard = storage::write_lock(cat_.db());
        auto tx = storage::begin_immediate(cat_.db());
        auto stmt = tx->prepare("INSERT INTO play_event (user_id, track_id, submission, "
                                "played_at) SELECT ?, id, 0, 1 FROM track WHERE is_available = 1");
        for (int i = 0; i < 10; ++i) { // more plays than two batches take
            stmt.reset();
            stmt.bind(1, heavy.to_string());
            stmt.run();
        }
        tx.commit();
    }
    // The deletions' own pool asks for a restart after every batch.
    auto options = storage::testing::pool_options(cat_.file());
    options.log_restart_pages = 1;
    options.log_restart_wait = std::chrono::seconds(10); // never given up here
    state_.db = std::make_shared<storage::Database>(std::make_shared<storage::Pool>(options));

    std::atomic<bool> done{false};
    std::vector<std::jthread> readers;
    for (int reader = 0; reader < 2; ++reader) {
        readers.emplace_back([&, reader] {
            auto conn = cat_.db().acquire();
            std::this_thread::sleep_for(std::chrono::milliseconds(2 * reader));
            while (!done.load()) {
                conn->exec("BEGIN");
                conn->prepare("SELECT COUNT(*) FROM track").scalar_int();
                std::this_thread::sleep_for(std::chrono::milliseconds(4));
                conn->exec("COMMIT");
            }
        });
    }
    struct Deletion {
        const char* name;
        std::function<void()> run;
    };
    const std::vector<Deletion> deletions{
        {"purge",
         [&] {
             EXPECT_EQ(purge::purge_tracks(state_, admin_, true, library_, PurgeSelection::all(),
                                           no_grace)
                           .purged,
                       tracks);
         }},
        {"account", [&] { services::accounts::delete_account(*state_.db, admin_, "heavy"); }},
        {"library",
         [&] { library::lifecycle::delete_library(state_, admin_, library_, "One", true); }},
    };
    for (const auto& deletion : deletions) {
        const std::uint32_t before = log_generation(cat_.file());
        deletion.run();
        // Three batches at least, each after the first on a log started over.
        EXPECT_GE(log_generation(cat_.file()) - before, 2u) << deletion.name;
    }
    done = true;
    readers.clear();
    EXPECT_EQ(count("SELECT COUNT(*) FROM track"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM play_event"), 0);
}

} // namespace
} // namespace tarnwick::lifecycle_test
