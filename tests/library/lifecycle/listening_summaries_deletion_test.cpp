// The listening summaries, the mixes' per-day plays and the attention counts against the rows
// they sum through a library's deletion, album by album and a few tracks a step: each step takes
// its tracks' share out of the summaries itself, so after every commit (and after a step rolled
// back, as a crash leaves it) the summaries must equal the sums made from the plays and track
// rows, the other library's untouched.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "catalog/reads_fixture.hpp"
#include "library/lifecycle/library_deletion.hpp"
#include "library/lifecycle/library_purge.hpp"
#include "library/lifecycle/pending_deletions.hpp"
#include "library/scan/scanner.hpp"
#include "plan_walks.hpp"
#include "services/accounts/accounts.hpp"
#include "services/library/attention.hpp"
#include "services/statistics/listening_summary_pairs.hpp"
#include "state/app_state.hpp"
#include "storage/batch_pause.hpp"
#include "storage/database.hpp"
#include "storage/deferred_indexes.hpp"
#include "storage/plays/play_rollups.hpp"
#include "storage/plays/play_summary.hpp"
#include "storage/reference_actions.hpp"
#include "storage/sync/sync_signals.hpp"
#include "trigger_reach.hpp"

namespace tarnwick::lifecycle_test {
namespace {

namespace purge = library::lifecycle;
using listening_summaries_test::kPairs;
using reads_test::TrackSpec;
using util::Uuid;

constexpr std::int64_t kHour = 3'600'000;

std::vector<std::string> rows(const storage::Database& db, const std::string& sql) {
    return listening_summaries_test::sorted_rows(db, sql);
}

// The mixes' per-day plays, which a batch takes out by its own grouped statements too: per
// account, UTC day, library and year of the track, and per account, day and linked genre.
const listening_summaries_test::Pair kMixPairs[] = {
    {"mix year day", "SELECT user_id, day, library_id, year, plays FROM mix_year_day",
     "SELECT e.user_id, (e.played_at - ((e.played_at % 86400000) + 86400000) % 86400000) / "
     "86400000, t.library_id, t.year, COUNT(*) FROM play_event e JOIN track t ON t.id = "
     "e.track_id WHERE e.submission = 1 AND t.is_available = 1 AND t.year IS NOT NULL GROUP BY 1, "
     "2, 3, 4"},
    {"mix genre day", "SELECT user_id, day, genre_id, library_id, plays FROM mix_genre_day",
     "SELECT e.user_id, (e.played_at - ((e.played_at % 86400000) + 86400000) % 86400000) / "
     "86400000, tg.genre_id, tg.library_id, COUNT(*) FROM play_event e JOIN track t ON t.id = "
     "e.track_id JOIN track_genre tg ON tg.track_id = t.id WHERE e.submission = 1 AND "
     "t.is_available = 1 GROUP BY 1, 2, 3"},
};

// Each library's attention counts as its owner reads them, against each category's rule over
// the rows (the two categories grouped at each read are not kept).
void expect_attention_in_step(const storage::Database& db, const Uuid& owner, const Uuid& library) {
    auto conn = db.acquire();
    for (const auto& entry : services::library::attention_summary(db, owner, library)) {
        if (entry.category == services::library::AttentionCategory::SplitCredits ||
            entry.category == services::library::AttentionCategory::ProbableDuplicate) {
            continue;
        }
        EXPECT_EQ(entry.count, services::library::count_category(*conn, library, entry.category))
            << services::library::category_word(entry.category) << " of " << library.to_string();
    }
}

void expect_summaries_in_step(const storage::Database& db, const std::string& when) {
    SCOPED_TRACE(when);
    for (const auto& pair : kPairs) {
        EXPECT_EQ(rows(db, pair.summary), rows(db, pair.from_rows)) << pair.name;
    }
    for (const auto& pair : kMixPairs) {
        EXPECT_EQ(rows(db, pair.summary), rows(db, pair.from_rows)) << pair.name;
    }
    // The deletion's note to the track trigger never outlives its transaction.
    EXPECT_TRUE(rows(db, "SELECT library_id FROM summary_batch_deletion").empty());
}

// The two summaries kept by the play writer itself, against the plays and the play summary.
const listening_summaries_test::Pair kPlayPairs[] = {
    {"play summary", "SELECT user_id, track_id, play_count, last_played_at FROM play_summary",
     "SELECT user_id, track_id, COUNT(*), MAX(played_at) FROM play_event WHERE submission = 1 "
     "GROUP BY user_id, track_id"},
    {"album play summary",
     "SELECT user_id, album_id, play_count, last_played_at, title FROM album_play_summary",
     "SELECT ps.user_id, t.album_id, SUM(ps.play_count), MAX(ps.last_played_at), al.title FROM "
     "play_summary ps JOIN track t ON t.id = ps.track_id JOIN album al ON al.id = t.album_id "
     "GROUP BY ps.user_id, t.album_id"},
};

void expect_play_summaries_in_step(const storage::Database& db, const std::string& when) {
    expect_summaries_in_step(db, when);
    SCOPED_TRACE(when);
    for (const auto& pair : kPlayPairs) {
        EXPECT_EQ(rows(db, pair.summary), rows(db, pair.from_rows)) << pair.name;
    }
    EXPECT_TRUE(rows(db, "SELECT user_id FROM summary_batch_play_deletion").empty());
}

std::int64_t count(const storage::Database& db, const std::string& sql) {
    auto conn = db.acquire();
    return conn->prepare(sql).scalar_int().value_or(-1);
}

// Two libraries whose albums, artists and genres the played tracks share in every way the
// summaries group by: albums of many tracks (split over steps), artists and genres across
// albums, tracks with no album, no credit or no genre, missing tracks, plays not submitted.
struct Scene {
    reads_test::Catalogue cat;
    Uuid doomed;
    Uuid kept;
    Uuid doomed_owner;
    Uuid kept_owner;
};

void expect_in_step(const Scene& s, const std::string& when) {
    expect_summaries_in_step(s.cat.db(), when);
    SCOPED_TRACE(when);
    expect_attention_in_step(s.cat.db(), s.doomed_owner, s.doomed);
    expect_attention_in_step(s.cat.db(), s.kept_owner, s.kept);
}

// A deletion's steps write the play summaries too (the album play rows have no trigger): those
// as well as every summary above, and the artist search rows, numbered as their artists are.
void expect_all_in_step(const Scene& s, const std::string& when) {
    expect_in_step(s, when);
    expect_play_summaries_in_step(s.cat.db(), when);
    SCOPED_TRACE(when);
    EXPECT_EQ(rows(s.cat.db(), "SELECT rowid, artist_id, library_id FROM artist_fts"),
              rows(s.cat.db(), "SELECT rowid, id, library_id FROM artist"));
}

// The application as the deletion task runs in it: the database, a scanner, the sync notices
// and a canvas folder.
void wire_for_deletion(state::AppState& state, const Scene& s) {
    state.db = std::make_shared<storage::Database>(s.cat.db());
    state.scanner = std::make_shared<library::scan::ScannerHandle>(
        state.db, s.cat.file().parent_path() / "artwork", 1);
    state.sync_notices = std::make_shared<storage::sync::SyncNotices>();
    state.services = std::make_shared<services::DomainServices>();
    state.services->canvas_dir = s.cat.file().parent_path() / "canvas";
    std::filesystem::create_directories(state.services->canvas_dir);
}

void build(Scene& s, std::uint32_t seed) {
    std::mt19937 rng(seed);
    const auto below = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    const Uuid me = s.cat.account("me");
    const Uuid other = s.cat.account("other");
    s.doomed = s.cat.library("doomed", me);
    s.kept = s.cat.library("kept", other);
    s.doomed_owner = me;
    s.kept_owner = other;
    s.cat.member(s.doomed, other);
    std::vector<Uuid> tracks;
    for (const Uuid& library : {s.doomed, s.kept}) {
        std::vector<Uuid> artists, albums, genres;
        for (const char* name : {"Band", "Solo", "Duo"}) {
            artists.push_back(s.cat.artist(library, name));
        }
        for (const char* title : {"Alpha", "Beta", "Gamma", "Delta"}) {
            albums.push_back(s.cat.album(library, title));
        }
        // The album rows' share of the attention counts: a cover, a compilation with no album
        // artist of its own.
        s.cat.artwork(reads_test::hash_of('d'));
        s.cat.exec("UPDATE album SET artwork_hash = ? WHERE id = ?",
                   {reads_test::hash_of('d'), albums[0].to_string()});
        s.cat.exec("UPDATE album SET is_compilation = 1, album_artist_name = 'Various Artists' "
                   "WHERE id = ?",
                   {albums[1].to_string()});
        for (const char* genre : {"Rock", "Jazz"}) {
            genres.push_back(s.cat.genre(library, genre, genre));
        }
        for (int i = 0; i < 24; ++i) {
            TrackSpec spec;
            spec.title = "t" + std::to_string(i);
            spec.album = below(8) == 0 ? std::nullopt : std::optional(albums[below(4)]);
            spec.duration_ms = below(5) * 1000;
            // A few years (the mixes' rows are per year), some tracks with none.
            spec.year = below(4) == 0 ? std::nullopt : std::optional<std::int64_t>(1990 + below(3));
            // Numbers that collide, leave gaps or are missing; a few covers of the track's own.
            spec.track_number =
                below(6) == 0 ? std::nullopt : std::optional<std::int64_t>(below(5));
            spec.disc_number = below(3) == 0 ? std::nullopt : std::optional<std::int64_t>(1);
            if (below(4) == 0) {
                spec.artwork = reads_test::hash_of('e');
            }
            const Uuid id = s.cat.track(library, spec);
            if (below(5) == 0) { // a correction of its year and number
                s.cat.exec("INSERT INTO track_override (track_id, library_id, year, track_number, "
                           "updated_at) VALUES (?, ?, ?, ?, 1)",
                           {id.to_string(), library.to_string(),
                            below(2) == 0 ? std::optional<std::string>("2001") : std::nullopt,
                            std::to_string(below(4))});
            }
            if (below(4) == 0) { // a lossless file whose measurement finds a low cutoff
                s.cat.exec("UPDATE track SET codec = 'FLAC', sample_rate = 44100, full_hash = ? "
                           "WHERE id = ?",
                           {reads_test::hash_of('b'), id.to_string()});
                s.cat.exec("INSERT INTO track_quality (track_id, full_hash, version, decoder, "
                           "outcome, cutoff_hz, wall_db, effective_bits, spectrum, analyzed_at) "
                           "VALUES (?, ?, 1, ?, 'measured', 16000, 30.5, 16, zeroblob(256), 1)",
                           {id.to_string(), reads_test::hash_of('b'), std::string(64, 'f')});
            }
            for (int credit = 0, n = below(3); credit < n; ++credit) {
                s.cat.credit(library, id, artists[below(3)], "artist", credit,
                             "part " + std::to_string(credit));
            }
            for (const Uuid& genre : genres) {
                if (below(2) == 0) {
                    s.cat.tag(library, id, genre);
                }
            }
            tracks.push_back(id);
        }
    }
    for (int i = 0; i < 300; ++i) {
        // Few distinct times, so that equal latest plays come up.
        s.cat.play(below(2) == 0 ? me : other, tracks[below(static_cast<int>(tracks.size()))],
                   (1000 + below(60)) * 7 * kHour, below(10) != 0);
    }
    for (int i = 0; i < 6; ++i) {
        s.cat.set_available(tracks[below(static_cast<int>(tracks.size()))], false);
    }
    // The artists' search rows, as the index writes them.
    s.cat.exec("INSERT INTO artist_fts (rowid, artist_id, library_id, name, sort_name) SELECT "
               "rowid, id, library_id, name, COALESCE(sort_name, '') FROM artist");
}

TEST(ListeningSummariesDeletion, StayEqualTheRowsAfterEveryStepOfALibrarysDeletion) {
    // Steps of one track, of a few (albums split over steps) and of whole batches.
    for (const std::int64_t step : {std::int64_t{1}, std::int64_t{5}, purge::deletion_batch}) {
        SCOPED_TRACE("steps of " + std::to_string(step));
        Scene s;
        build(s, 20261230 + static_cast<std::uint32_t>(step));
        expect_all_in_step(s, "before");
        ASSERT_GT(count(s.cat.db(), "SELECT COUNT(*) FROM listening_album"), 4);
        ASSERT_GT(count(s.cat.db(), "SELECT COUNT(*) FROM mix_year_day"), 4);
        ASSERT_GT(count(s.cat.db(), "SELECT COUNT(*) FROM mix_genre_day"), 4);
        // Both shares of the attention counts are there to be taken out: the tracks' own and
        // their albums'.
        const std::string doomed_counts =
            " FROM attention_count WHERE library_id = '" + s.doomed.to_string() + "'";
        ASSERT_GT(count(s.cat.db(), "SELECT missing_cover + missing_track_number + "
                                    "compilation_no_album_artist + probable_fake_lossless" +
                                        doomed_counts),
                  4);
        ASSERT_GT(count(s.cat.db(), "SELECT album_year_conflict + duplicate_track_number + "
                                    "track_number_gap" +
                                        doomed_counts),
                  1);
        const auto library = purge::PurgeSelection::library();
        {
            // A step that never commits (a crash) leaves the summaries as they were.
            auto guard = storage::write_lock(s.cat.db());
            auto tx = storage::begin_immediate(s.cat.db());
            EXPECT_GT(purge::delete_tracks(*tx, s.doomed, library, step).deleted, 0u);
        }
        expect_all_in_step(s, "after a step rolled back");
        for (int n = 0;; ++n) {
            std::uint64_t deleted = 0;
            {
                auto guard = storage::write_lock(s.cat.db());
                auto tx = storage::begin_immediate(s.cat.db());
                deleted = purge::delete_tracks(*tx, s.doomed, library, step).deleted;
                tx.commit();
            }
            if (deleted == 0) {
                break;
            }
            expect_all_in_step(s, "after step " + std::to_string(n));
            if (::testing::Test::HasFailure()) {
                return; // one wrong step says it; the rest would repeat it
            }
        }
        EXPECT_EQ(count(s.cat.db(), "SELECT COUNT(*) FROM track WHERE library_id = '" +
                                        s.doomed.to_string() + "'"),
                  0);
        EXPECT_EQ(count(s.cat.db(), "SELECT COUNT(*) FROM listening_album WHERE library_id = '" +
                                        s.doomed.to_string() + "'"),
                  0);
        EXPECT_GT(count(s.cat.db(), "SELECT COUNT(*) FROM listening_album WHERE library_id = '" +
                                        s.kept.to_string() + "'"),
                  0);
    }
}

// A purge takes missing tracks only, which no summary counts: its steps leave the summaries alone
// and take the plays, play summaries and links of those tracks, and every summary (the album play
// summary of the albums they shared with available tracks among them) still equals its rows.
TEST(ListeningSummariesDeletion, APurgeOfMissingTracksLeavesEverySummaryEqualToItsRows) {
    Scene s;
    build(s, 20270216);
    state::AppState state;
    wire_for_deletion(state, s);
    const std::string missing_plays =
        "SELECT COUNT(*) FROM play_event e JOIN track t ON t.id = e.track_id WHERE t.library_id = "
        "'" +
        s.doomed.to_string() + "' AND t.is_available = 0";
    ASSERT_GT(count(s.cat.db(), missing_plays), 0);
    ASSERT_GT(count(s.cat.db(), "SELECT COUNT(*) FROM track t JOIN play_summary ps ON ps.track_id "
                                "= t.id WHERE t.is_available = 1 AND t.album_id IN (SELECT "
                                "album_id FROM track WHERE is_available = 0)"),
              0);
    expect_all_in_step(s, "before");
    const auto before = rows(s.cat.db(), "SELECT user_id, library_id, tracks, plays, listening_ms "
                                         "FROM listening_library ORDER BY 1, 2");
    const auto outcome = purge::purge_tracks(state, s.doomed_owner, false, s.doomed,
                                             purge::PurgeSelection::all(), services::Millis(0));
    EXPECT_GT(outcome.purged, 0);
    EXPECT_EQ(count(s.cat.db(), missing_plays), 0);
    EXPECT_EQ(count(s.cat.db(), "SELECT COUNT(*) FROM track WHERE library_id = '" +
                                    s.doomed.to_string() + "' AND is_available = 0"),
              0);
    expect_all_in_step(s, "after the purge");
    EXPECT_EQ(rows(s.cat.db(), "SELECT user_id, library_id, tracks, plays, listening_ms FROM "
                               "listening_library ORDER BY 1, 2"),
              before);
}

// A library's whole deletion stopped after a few committed steps, as a crash stops it, then
// finished by the deletion task (its feed, its albums and artists, the library row with what
// cascades from it): every summary equals the rows at the stop and at the end, and the kept
// library's rows are as they were.
TEST(ListeningSummariesDeletion, StayEqualTheRowsThroughALibrarysDeletionACrashStopped) {
    Scene s;
    build(s, 20270125);
    const storage::Database& db = s.cat.db();
    state::AppState state;
    wire_for_deletion(state, s);
    const std::string doomed = s.doomed.to_string();
    const std::string kept_rows =
        "SELECT user_id, album_id, plays, latest FROM listening_album WHERE library_id = '" +
        s.kept.to_string() +
        "' UNION ALL SELECT ps.user_id, ps.track_id, ps.play_count, ps.last_played_at FROM "
        "play_summary ps JOIN track t ON t.id = ps.track_id WHERE t.library_id = '" +
        s.kept.to_string() + "'";
    const auto kept_before = rows(db, kept_rows);
    ASSERT_FALSE(kept_before.empty());
    ASSERT_GT(count(db, "SELECT COUNT(*) FROM play_event e JOIN track t ON t.id = e.track_id "
                        "WHERE t.library_id = '" +
                            doomed + "'"),
              20);
    // What the request commits first (its record), then three steps of its first batch.
    s.cat.exec("INSERT INTO pending_deletion (kind, subject_id, actor_user_id, details_json, "
               "started_at) VALUES ('library', ?, ?, '{}', 1)",
               {doomed, s.doomed_owner.to_string()});
    for (int n = 0; n < 3; ++n) {
        auto guard = storage::write_lock(db);
        auto tx = storage::begin_immediate(db);
        ASSERT_EQ(purge::delete_tracks(*tx, s.doomed, purge::PurgeSelection::library(), 5).deleted,
                  5u);
        tx.commit();
    }
    ASSERT_GT(count(db, "SELECT COUNT(*) FROM track WHERE library_id = '" + doomed + "'"), 0);
    expect_all_in_step(s, "stopped midway");
    EXPECT_EQ(library::lifecycle::finish_pending(state), 1u);
    expect_play_summaries_in_step(db, "finished by the task");
    expect_attention_in_step(db, s.kept_owner, s.kept);
    EXPECT_EQ(rows(db, kept_rows), kept_before);
    for (const char* table : {"track", "album", "artist", "genre", "listening_library",
                              "listening_album", "listening_artist", "listening_genre",
                              "listening_slot", "listening_day", "mix_year_day"}) {
        EXPECT_EQ(count(db, std::string("SELECT COUNT(*) FROM ") + table + " WHERE library_id = '" +
                                doomed + "'"),
                  0)
            << table;
    }
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM library WHERE id = '" + doomed + "'"), 0);
}

// A library's deletion drops its summary rows of every account first, whole, and stays marked so
// that its track batches take no share out of them: once they are dropped (and after every later
// step) nothing counts any of the library, the other library's rows are as they were, and the task
// finishes the deletion with every summary equal to the rows and no mark left.
TEST(ListeningSummariesDeletion, ALibrarysDeletionDropsItsSummariesWholeFirst) {
    Scene s;
    build(s, 20270213);
    const storage::Database& db = s.cat.db();
    state::AppState state;
    wire_for_deletion(state, s);
    const std::string doomed = s.doomed.to_string();
    constexpr const char* kTables[] = {"listening_library", "listening_album", "listening_artist",
                                       "listening_genre",   "listening_slot",  "listening_day",
                                       "mix_year_day",      "mix_genre_day"};
    // Every summary row of a library, the play summaries of its tracks and albums included.
    const auto of_library = [&](const Uuid& library) {
        const std::string id = library.to_string();
        std::vector<std::string> out;
        for (const char* table : kTables) {
            for (auto& row : rows(db, std::string("SELECT '") + table + "', * FROM " + table +
                                          " WHERE library_id = '" + id + "'")) {
                out.push_back(std::move(row));
            }
        }
        for (auto& row :
             rows(db,
                  "SELECT 'album', a.* FROM album_play_summary a JOIN album al ON al.id = "
                  "a.album_id WHERE al.library_id = '" +
                      id +
                      "' UNION ALL SELECT 'track', ps.*, NULL FROM play_summary ps JOIN track t ON "
                      "t.id = ps.track_id WHERE t.library_id = '" +
                      id + "'")) {
            out.push_back(std::move(row));
        }
        return out;
    };
    for (const char* table : kTables) {
        ASSERT_GT(count(db, std::string("SELECT COUNT(*) FROM ") + table + " WHERE library_id = '" +
                                doomed + "'"),
                  0)
            << table;
    }
    expect_all_in_step(s, "before");
    const auto kept_before = of_library(s.kept);
    s.cat.exec("INSERT INTO pending_deletion (kind, subject_id, actor_user_id, details_json, "
               "started_at) VALUES ('library', ?, ?, '{}', 1)",
               {doomed, s.doomed_owner.to_string()});
    const auto step = [&](const std::function<std::int64_t(storage::Connection&)>& work) {
        auto guard = storage::write_lock(db);
        auto tx = storage::begin_immediate(db);
        const std::int64_t done = work(*tx);
        tx.commit();
        return done;
    };
    for (int n = 0;; ++n) {
        const std::int64_t dropped = step([&](storage::Connection& tx) {
            return purge::drop_library_summaries(tx, s.doomed, 5);
        });
        EXPECT_EQ(of_library(s.kept), kept_before) << "after drop " << n;
        if (dropped < 5) {
            break;
        }
    }
    // What is left of the doomed library's own: the play summaries of its tracks, which go with
    // them.
    for (const auto& row : of_library(s.doomed)) {
        EXPECT_TRUE(row.starts_with("track|")) << row;
    }
    for (int n = 0; n < 2; ++n) {
        EXPECT_EQ(step([&](storage::Connection& tx) {
                      return static_cast<std::int64_t>(
                          purge::delete_tracks(tx, s.doomed, purge::PurgeSelection::library(), 5)
                              .deleted);
                  }),
                  5);
        for (const auto& row : of_library(s.doomed)) {
            EXPECT_TRUE(row.starts_with("track|")) << row;
        }
        EXPECT_EQ(of_library(s.kept), kept_before) << "after track step " << n;
    }
    EXPECT_EQ(rows(db, "SELECT library_id FROM summary_batch_deletion"),
              std::vector<std::string>{doomed + "|"});
    EXPECT_EQ(library::lifecycle::finish_pending(state), 1u);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM library WHERE id = '" + doomed + "'"), 0);
    expect_play_summaries_in_step(db, "finished by the task");
    expect_attention_in_step(db, s.kept_owner, s.kept);
    EXPECT_EQ(of_library(s.kept), kept_before);
}

// A track deleted on its own (a scan's, an edit's) is still taken out by the track trigger.
TEST(ListeningSummariesDeletion, ATrackDeletedOutsideABatchIsTakenOutByItsTrigger) {
    Scene s;
    build(s, 7);
    s.cat.exec("DELETE FROM track WHERE id IN (SELECT track_id FROM play_summary ps JOIN track t "
               "ON t.id = ps.track_id WHERE t.library_id = ? AND t.is_available = 1 LIMIT 3)",
               {s.doomed.to_string()});
    expect_in_step(s, "after three single deletions");
}

} // namespace
} // namespace tarnwick::lifecycle_test

namespace tarnwick::lifecycle_test {
namespace {

// A batch's grouped statements run once for every few hundred tracks of a deletion: none may
// walk a listener's whole play summary (as the artist's latest play did once the credits had a
// covering index by track) or a whole large table.
TEST(ListeningSummariesDeletion, TheBatchStatementsSearchByKey) {
    storage::testing::TempDir dir;
    const auto db = storage::testing::migrated_database(dir / "tarnwick.db");
    auto conn = db.acquire();
    ASSERT_FALSE(purge::listening_share_statements().empty());
    ASSERT_FALSE(purge::batch_play_statements().empty());
    ASSERT_FALSE(purge::zero_row_statements().empty());
    ASSERT_FALSE(purge::batch_link_statements().empty());
    ASSERT_FALSE(purge::library_summary_statements().empty());
    const auto rows_only = purge::rows_only_statements();
    ASSERT_FALSE(rows_only.empty());
    for (const auto& statements :
         {purge::listening_share_statements(), purge::zero_row_statements(),
          purge::batch_play_statements(), purge::batch_link_statements(),
          purge::library_summary_statements(), std::span<const std::string_view>(rows_only)}) {
        for (const auto sql : statements) {
            for (const auto& line : tarnwick::testing::plan_walks(*conn, std::string(sql))) {
                ADD_FAILURE() << line << "\n" << sql;
            }
        }
    }
}

// A library's deletion runs its batches with the song lists' indexes dropped: its grouped
// statements must plan the same without them (each name an index of the schema, or the drop
// would silently keep a renamed one).
TEST(ListeningSummariesDeletion, TheBatchStatementsPlanTheSameWithoutTheDeferredIndexes) {
    storage::testing::TempDir dir;
    const auto db = storage::testing::migrated_database(dir / "tarnwick.db");
    const auto rows_only = purge::rows_only_statements();
    const auto plans = [&] {
        auto conn = db.acquire();
        std::map<std::string, std::string> out;
        for (const auto& statements :
             {purge::batch_play_statements(), purge::batch_link_statements(),
              purge::library_summary_statements(), std::span<const std::string_view>(rows_only)}) {
            for (const auto sql : statements) {
                auto stmt = conn->prepare("EXPLAIN QUERY PLAN " + std::string(sql));
                for (storage::Row row : stmt.rows()) {
                    out[std::string(sql)] += std::string(row.text(3)) + "\n";
                }
            }
        }
        return out;
    };
    const auto with = plans();
    {
        auto guard = storage::write_lock(db);
        auto tx = storage::begin_immediate(db);
        EXPECT_EQ(storage::defer_indexes(*tx, library::lifecycle::deletion_deferred_indexes),
                  library::lifecycle::deletion_deferred_indexes.size());
        tx.commit();
    }
    EXPECT_EQ(plans(), with);
}

// The rows a step left with no plays go by their whole keys, each cast to its column's type:
// matched on the first column alone, the key list walked each listener's rows of the table.
TEST(ListeningSummariesDeletion, TheRowsLeftAtZeroAreSoughtByTheirWholeKey) {
    storage::testing::TempDir dir;
    const auto db = storage::testing::migrated_database(dir / "tarnwick.db");
    auto conn = db.acquire();
    for (const auto sql : purge::zero_row_statements()) {
        std::string plan;
        auto stmt = conn->prepare("EXPLAIN QUERY PLAN " + std::string(sql));
        for (storage::Row row : stmt.rows()) {
            plan += std::string(row.text(3)) + "\n";
        }
        std::size_t keys = 0;
        for (auto at = sql.find("CAST("); at != std::string_view::npos;
             at = sql.find("CAST(", at + 1)) {
            ++keys;
        }
        std::size_t bound = 0;
        for (auto at = plan.find("=?"); at != std::string::npos; at = plan.find("=?", at + 1)) {
            ++bound;
        }
        EXPECT_NE(plan.find("USING PRIMARY KEY"), std::string::npos) << plan << sql;
        EXPECT_EQ(bound, keys) << plan << sql;
    }
}

} // namespace
} // namespace tarnwick::lifecycle_test

namespace tarnwick::lifecycle_test {
namespace {

// An account's deletion takes its rows table by table, its summaries whole rather than play by
// play: after every committed step (and after a step rolled back, as a crash leaves it) every other
// account's summaries are as they were and equal the sums of its own rows, and a play the account
// reports between two steps (its sessions stand until it is gone) goes with it at the end. Then
// nothing of it is left, nor its mark, and the other account is untouched. The scene's plays share
// few times, include plays not submitted and plays of tracks since gone missing.
TEST(ListeningSummariesDeletion, AnAccountsDeletionLeavesEveryOtherAccountInStep) {
    const struct {
        std::int64_t step;
        bool windowed;
    } runs[] = {{1, false}, {7, false}, {128, false}, {7, true}, {128, true}};
    for (const auto& [step, windowed] : runs) {
        SCOPED_TRACE("steps of " + std::to_string(step) + (windowed ? ", plays by window" : ""));
        // The plays oldest first, or a window of them at a time as the deletion takes them.
        services::accounts::PlayWindow window;
        services::accounts::PlayWindow* const plays = windowed ? &window : nullptr;
        Scene s;
        build(s, 20270118 + static_cast<std::uint32_t>(step));
        const storage::Database& db = s.cat.db();
        const std::string me = s.doomed_owner.to_string();
        const std::string other = s.kept_owner.to_string();
        // The account owns no library (a library's owner cannot be deleted).
        s.cat.exec("UPDATE library SET owner_user_id = ? WHERE id = ?",
                   {other, s.doomed.to_string()});
        const auto mine = [&](const std::string& table) {
            return count(db, "SELECT COUNT(*) FROM " + table + " WHERE user_id = '" + me + "'");
        };
        const auto of_other = [&](const std::string& sql) {
            std::vector<std::string> out;
            for (auto& row : rows(db, sql)) {
                if (row.starts_with(other + "|")) {
                    out.push_back(std::move(row));
                }
            }
            return out;
        };
        // Every summary of the other account, each checked against the sums of its rows.
        const auto others = [&](const std::string& when) {
            SCOPED_TRACE(when);
            std::vector<std::string> all;
            const auto check = [&](const listening_summaries_test::Pair& pair) {
                const auto kept = of_other(pair.summary);
                EXPECT_EQ(kept, of_other(pair.from_rows)) << pair.name;
                all.insert(all.end(), kept.begin(), kept.end());
            };
            std::for_each(std::begin(kPairs), std::end(kPairs), check);
            std::for_each(std::begin(kMixPairs), std::end(kMixPairs), check);
            std::for_each(std::begin(kPlayPairs), std::end(kPlayPairs), check);
            return all;
        };
        constexpr const char* kTables[] = {
            "play_event",      "play_summary",     "album_play_summary", "listening_library",
            "listening_album", "listening_artist", "listening_genre",    "listening_slot",
            "listening_day",   "mix_year_day",     "mix_genre_day"};
        for (const char* table : kTables) {
            ASSERT_GT(mine(table), 0) << table;
        }
        expect_play_summaries_in_step(db, "before");
        const auto before = others("before");
        {
            // A step that never commits leaves everything as it was, the mark too.
            auto guard = storage::write_lock(db);
            auto tx = storage::begin_immediate(db);
            EXPECT_EQ(services::accounts::delete_account_rows(*tx, me, step, plays), step);
        }
        expect_play_summaries_in_step(db, "after a step rolled back");
        s.cat.exec("INSERT INTO pending_deletion (kind, subject_id, actor_user_id, details_json, "
                   "started_at) VALUES ('account', ?, ?, '{}', 1)",
                   {me, other});
        const auto available =
            rows(db, "SELECT id FROM track WHERE is_available = 1 ORDER BY id LIMIT 1");
        ASSERT_FALSE(available.empty());
        const Uuid track = *Uuid::parse_any(available.front().substr(0, 36));
        for (int n = 0;; ++n) {
            std::int64_t deleted = 0;
            {
                auto guard = storage::write_lock(db);
                auto tx = storage::begin_immediate(db);
                deleted = services::accounts::delete_account_rows(*tx, me, step, plays);
                tx.commit();
            }
            if (n == 1) {
                s.cat.play(s.doomed_owner, track, 2000 * 7 * kHour);
            }
            EXPECT_EQ(others("after step " + std::to_string(n)), before);
            if (::testing::Test::HasFailure()) {
                return; // one wrong step says it; the rest would repeat it
            }
            if (deleted < step) {
                break;
            }
        }
        EXPECT_EQ(rows(db, "SELECT user_id FROM summary_batch_play_deletion"),
                  std::vector<std::string>{me + "|"});
        ASSERT_TRUE(services::accounts::finish_account_deletion(db, me));
        for (const char* table : kTables) {
            EXPECT_EQ(mine(table), 0) << table;
        }
        EXPECT_EQ(count(db, "SELECT COUNT(*) FROM account WHERE id = '" + me + "'"), 0);
        expect_play_summaries_in_step(db, "after the deletion");
        EXPECT_EQ(others("after the deletion"), before);
    }
}

// Plays deleted outside a step, with their tracks counted again as the play writers' rule says,
// are still taken out by the play and play summary triggers: the mark is an account deletion's
// alone.
TEST(ListeningSummariesDeletion, PlaysDeletedOutsideAStepAreTakenOutByTheTriggers) {
    Scene s;
    build(s, 11);
    const std::string me = s.doomed_owner.to_string();
    const auto latest = rows(s.cat.db(), "SELECT track_id FROM play_event WHERE submission = 1 "
                                         "AND user_id = '" +
                                             me +
                                             "' ORDER BY played_at DESC, id "
                                             "LIMIT 5");
    s.cat.exec("DELETE FROM play_event WHERE id IN (SELECT id FROM play_event WHERE submission = "
               "1 AND user_id = ? ORDER BY played_at DESC, id LIMIT 5)",
               {me});
    {
        auto guard = storage::write_lock(s.cat.db());
        auto tx = storage::begin_immediate(s.cat.db());
        for (std::string track : latest) {
            track.pop_back(); // the row's column separator
            storage::plays::recount_track_plays(*tx, me, track);
            storage::plays::recount_album_plays(*tx, me, track);
        }
        tx.commit();
    }
    expect_play_summaries_in_step(s.cat.db(), "after five single deletions");
}

// A step's statements run once for every few hundred rows of a deletion. Each reads the next of
// the account's rows in a table's key order (the account's own part of the tree, as far as its
// limit) and deletes them each by its key: none scans a table, the rows are never sought by
// the account alone (which walks every row the account has left, once a step), nor through an
// index of another column (which the account's rows reach at random, a page for every few).
TEST(ListeningSummariesDeletion, TheAccountStepStatementsSearchByKey) {
    storage::testing::TempDir dir;
    const auto db = storage::testing::migrated_database(dir / "tarnwick.db");
    auto conn = db.acquire();
    ASSERT_FALSE(services::accounts::account_row_statements().empty());
    for (const auto sql : services::accounts::account_row_statements()) {
        auto plan_stmt = conn->prepare("EXPLAIN QUERY PLAN " + std::string(sql));
        std::vector<std::string> plan;
        while (plan_stmt.step()) {
            plan.emplace_back(plan_stmt.row().text("detail"));
        }
        ASSERT_FALSE(plan.empty()) << sql;
        // The deleted rows, sought by their keys.
        EXPECT_NE(plan.front().find("PRIMARY KEY"), std::string::npos) << plan.front() << "\n"
                                                                       << sql;
        for (const auto& line : tarnwick::testing::walks(
                 {plan.front()}, tarnwick::testing::table_names(std::string(sql)))) {
            ADD_FAILURE() << line << "\n" << sql;
        }
        for (const auto& line : plan) {
            EXPECT_FALSE(line.starts_with("SCAN")) << line << "\n" << sql;
        }
    }
}

// An account's deletion runs its steps with the connection's triggers and foreign keys off
// (`storage::BatchEffects::RowsOnly`): what it leaves must be what they would have left. So every
// trigger a step's statements would set off leaves the rows of the account it marks alone, by
// that test in its condition (the deletions of each table a step deletes from; nothing on the
// mark's own table, which a step writes to), and the one foreign key that references those
// tables is the scrobble outbox's reference to a play, which the step lets go of itself
// (`account_play_reference_statements`), each play sought through the outbox's index on it.
TEST(ListeningSummariesDeletion, EveryTriggerAStepWouldSetOffLeavesTheMarkedAccountAlone) {
    storage::testing::TempDir dir;
    const auto db = storage::testing::migrated_database(dir / "tarnwick.db");
    std::set<std::string> tables;
    for (const auto sql : services::accounts::account_row_statements()) {
        for (const auto& [name, table] : tarnwick::testing::table_names(std::string(sql))) {
            tables.insert(table);
        }
    }
    ASSERT_TRUE(tables.contains("play_event") && tables.contains("play_summary"));
    constexpr const char* kMarkTest =
        "NOT EXISTS (SELECT 1 FROM summary_batch_play_deletion WHERE user_id = old.user_id)";
    auto conn = db.acquire();
    auto stmt = conn->prepare(
        "SELECT name, tbl_name, sql FROM sqlite_master WHERE type = 'trigger' ORDER BY name");
    int deletions = 0;
    for (storage::Row row : stmt.rows()) {
        const std::string name(row.text(0));
        const std::string table(row.text(1));
        const std::string sql(row.text(2));
        EXPECT_NE(table, "summary_batch_play_deletion") << name;
        if (!tables.contains(table) || sql.find(" DELETE ON ") == std::string::npos) {
            continue;
        }
        ++deletions;
        const auto when = sql.find("WHEN ");
        const auto body = sql.find("BEGIN");
        ASSERT_NE(when, std::string::npos) << name;
        EXPECT_NE(sql.substr(when, body - when).find(kMarkTest), std::string::npos) << name;
    }
    EXPECT_GT(deletions, 0);
    std::vector<std::string> references;
    auto keys = conn->prepare("SELECT m.name, f.\"table\", f.\"from\", f.on_delete FROM "
                              "sqlite_master m, pragma_foreign_key_list(m.name) f WHERE m.type = "
                              "'table' ORDER BY m.name, f.\"from\"");
    for (storage::Row row : keys.rows()) {
        if (tables.contains(std::string(row.text(1)))) {
            references.push_back(std::string(row.text(0)) + "." + std::string(row.text(2)) + " " +
                                 std::string(row.text(3)));
        }
    }
    EXPECT_EQ(references, std::vector<std::string>{"scrobble_outbox.play_event_id SET NULL"});
    // As the step's own statements: its plays (a window's by their ids, or the oldest, read
    // as far as the limit) each sought in the outbox.
    for (const auto sql : services::accounts::account_play_reference_statements()) {
        auto plan = conn->prepare("EXPLAIN QUERY PLAN " + std::string(sql));
        ASSERT_TRUE(plan.step()) << sql;
        const std::string first(plan.row().text("detail"));
        EXPECT_NE(first.find("scrobble_outbox_play_event_idx (play_event_id=?)"), std::string::npos)
            << first << "\n"
            << sql;
        while (plan.step()) {
            EXPECT_FALSE(std::string(plan.row().text("detail")).starts_with("SCAN scrobble"))
                << sql;
        }
    }
}

} // namespace
} // namespace tarnwick::lifecycle_test

namespace tarnwick::lifecycle_test {
namespace {

// A library's track steps as its deletion runs them once its summaries are dropped: on a writer
// held with the connection's triggers and foreign keys off.
struct RowsOnlySteps {
    explicit RowsOnlySteps(const storage::Database& db)
        : writer(db, storage::BatchEffects::RowsOnly), acting(writer.connection()) {}

    // One committed step (or, `commit` false, one rolled back); answers the tracks it deleted.
    std::uint64_t step(const Uuid& library, std::int64_t limit, bool commit = true) {
        storage::BatchTransaction tx(writer.connection());
        writer.begin_batch();
        const auto deleted = purge::delete_tracks(writer.connection(), library,
                                                  purge::PurgeSelection::library(), limit, &acting)
                                 .deleted;
        writer.end_batch();
        if (commit) {
            tx.commit();
        }
        return deleted;
    }

    storage::HeldWriter writer;
    storage::ReferenceActions acting;
};

void start_library_deletion(Scene& s) {
    const storage::Database& db = s.cat.db();
    s.cat.exec("INSERT INTO pending_deletion (kind, subject_id, actor_user_id, details_json, "
               "started_at) VALUES ('library', ?, ?, '{}', 1)",
               {s.doomed.to_string(), s.doomed_owner.to_string()});
    for (;;) {
        auto guard = storage::write_lock(db);
        auto tx = storage::begin_immediate(db);
        const std::int64_t dropped = purge::drop_library_summaries(*tx, s.doomed, 64);
        tx.commit();
        if (dropped < 64) {
            return;
        }
    }
}

// With no trigger firing, a step does their work for what outlives its tracks: after every
// committed step (and after one rolled back) both libraries' attention counts equal their rules
// over the rows left, the doomed library's duplicate inputs have moved on (the other's have not),
// no row names a deleted track, and the other library's summaries are as they were. Then the
// deletion task finishes the library the same way.
TEST(ListeningSummariesDeletion, ALibrarysStepsWithoutTriggersKeepWhatOutlivesThemInStep) {
    for (const std::int64_t limit : {std::int64_t{1}, std::int64_t{5}, purge::deletion_batch}) {
        SCOPED_TRACE("steps of " + std::to_string(limit));
        Scene s;
        build(s, 20270320 + static_cast<std::uint32_t>(limit));
        const storage::Database& db = s.cat.db();
        state::AppState state;
        wire_for_deletion(state, s);
        const std::string doomed = s.doomed.to_string();
        const std::string kept_rows =
            "SELECT 'library', user_id, library_id, tracks, plays, listening_ms FROM "
            "listening_library WHERE library_id = '" +
            s.kept.to_string() +
            "' UNION ALL SELECT 'album', user_id, album_id, plays, latest, NULL FROM "
            "listening_album WHERE library_id = '" +
            s.kept.to_string() +
            "' UNION ALL SELECT 'track', ps.user_id, ps.track_id, ps.play_count, "
            "ps.last_played_at, NULL FROM play_summary ps JOIN track t ON t.id = ps.track_id "
            "WHERE t.library_id = '" +
            s.kept.to_string() + "'";
        const auto version = [&](const Uuid& library) {
            return count(db, "SELECT COALESCE((SELECT version FROM duplicate_inputs WHERE "
                             "library_id = '" +
                                 library.to_string() + "'), 0)");
        };
        // Rows of every table that names a track, left naming one that is gone.
        const auto orphans = [&] {
            std::int64_t out = 0;
            auto conn = db.acquire();
            auto keys = conn->prepare("SELECT m.name, f.\"from\" FROM sqlite_master m, "
                                      "pragma_foreign_key_list(m.name) f WHERE m.type = 'table' "
                                      "AND f.\"table\" = 'track' AND f.\"to\" = 'id'");
            std::vector<std::pair<std::string, std::string>> references;
            for (storage::Row row : keys.rows()) {
                references.emplace_back(row.text(0), row.text(1));
            }
            for (const auto& [table, column] : references) {
                out +=
                    conn->prepare("SELECT COUNT(*) FROM " + table + " WHERE " + column +
                                  " IS NOT NULL AND " + column + " NOT IN (SELECT id FROM track)")
                        .scalar_int()
                        .value_or(0);
            }
            return out;
        };
        // A playlist names every track (its entries go with them, its journal entry after).
        const std::string playlist = Uuid::v4().to_string();
        s.cat.exec("INSERT INTO playlist (id, owner_user_id, name, public, created_at, "
                   "updated_at) VALUES (?, ?, 'mine', 0, 1, 1)",
                   {playlist, s.doomed_owner.to_string()});
        s.cat.exec("INSERT INTO playlist_track (playlist_id, position, track_id, added_at) SELECT "
                   "?, rowid, id, 1 FROM track",
                   {playlist});
        const auto kept_before = rows(db, kept_rows);
        ASSERT_FALSE(kept_before.empty());
        start_library_deletion(s);
        expect_attention_in_step(db, s.doomed_owner, s.doomed);
        RowsOnlySteps steps(db);
        std::int64_t moved = version(s.doomed);
        const std::int64_t kept_version = version(s.kept);
        EXPECT_GT(steps.step(s.doomed, limit, false), 0u);
        expect_attention_in_step(db, s.doomed_owner, s.doomed);
        EXPECT_EQ(version(s.doomed), moved) << "a step rolled back";
        for (int n = 0; n < 6; ++n) {
            SCOPED_TRACE("after step " + std::to_string(n));
            if (steps.step(s.doomed, limit) == 0) {
                break;
            }
            expect_attention_in_step(db, s.doomed_owner, s.doomed);
            expect_attention_in_step(db, s.kept_owner, s.kept);
            EXPECT_GT(version(s.doomed), moved);
            moved = version(s.doomed);
            EXPECT_EQ(version(s.kept), kept_version);
            EXPECT_EQ(orphans(), 0);
            EXPECT_EQ(rows(db, kept_rows), kept_before);
            EXPECT_TRUE(rows(db, "SELECT user_id FROM summary_batch_play_deletion").empty());
            if (::testing::Test::HasFailure()) {
                return;
            }
        }
        EXPECT_EQ(library::lifecycle::finish_pending(state), 1u);
        EXPECT_EQ(count(db, "SELECT COUNT(*) FROM library WHERE id = '" + doomed + "'"), 0);
        expect_play_summaries_in_step(db, "finished by the task");
        expect_attention_in_step(db, s.kept_owner, s.kept);
        EXPECT_EQ(rows(db, kept_rows), kept_before);
        EXPECT_EQ(orphans(), 0);
    }
}

// The work of each trigger a library step's statements would set off, where the step's
// connection fires none: by name, who does it instead (a trigger that tests the library's mark
// needs no entry).
const std::map<std::string, std::string> kTriggersDoneOtherwise = {
    // The duplicates' inputs, which the step moves once itself.
    {"duplicate_inputs_track_removed", "the step moves the library's duplicate inputs"},
    {"duplicate_inputs_credit_removed", "the step moves the library's duplicate inputs"},
    {"duplicate_inputs_title_correction_removed", "the step moves the library's duplicate inputs"},
    // A play's and a play summary's share of the summaries: all of them the library's own
    // (its slots, days, year and genre days, its tracks' albums, artists and genres), dropped
    // whole before the first step.
    {"listening_play_removed", "the library's summaries were dropped whole"},
    {"mix_play_removed", "the library's summaries were dropped whole"},
    {"listening_track_unplayed", "the library's summaries were dropped whole"},
    // A correction's and a measurement's share of the attention counts, read through their
    // track, which the step deleted before them (the trigger finds nothing to count).
    {"attention_correction_removing", "the step's attention shares, its track gone before"},
    {"attention_quality_removing", "the step's attention shares, its track gone before"},
};

// A library's track steps run with the connection's triggers off: every trigger on a table their
// statements write (found as SQLite prepares them) for what they do to it either leaves the
// marked library's rows alone by the mark test in its condition, or has its work done by the
// step (listed above with who does it). A trigger added to one of those tables fails here until
// it says which. No step writes a view (its triggers are all it has).
TEST(ListeningSummariesDeletion, EveryTriggerALibraryStepWouldSetOffIsDoneOtherwise) {
    Scene s;
    build(s, 20270321);
    const storage::Database& db = s.cat.db();
    start_library_deletion(s);
    TableWrites written;
    {
        RowsOnlySteps steps(db);
        sqlite3_set_authorizer(steps.writer.connection().handle(), note_table_write, &written);
        while (steps.step(s.doomed, 5) > 0) {
        }
        sqlite3_set_authorizer(steps.writer.connection().handle(), nullptr, nullptr);
    }
    for (const char* table : {"track", "track_participant", "track_genre", "play_event",
                              "play_summary", "track_override", "track_quality"}) {
        EXPECT_TRUE(written.contains({"DELETE", table})) << table;
    }
    auto conn = db.acquire();
    {
        auto views = conn->prepare("SELECT name FROM sqlite_master WHERE type = 'view'");
        for (storage::Row row : views.rows()) {
            const std::string view(row.text(0));
            for (const auto& [event, table] : written) {
                EXPECT_NE(table, view) << "a step writes the view " << view;
            }
        }
    }
    expect_reached_triggers_leave_their_work(
        *conn, written, kTriggersDoneOtherwise,
        "NOT EXISTS (SELECT 1 FROM summary_batch_deletion WHERE library_id = old.library_id)",
        "does not test the library's mark");
}

} // namespace
} // namespace tarnwick::lifecycle_test
