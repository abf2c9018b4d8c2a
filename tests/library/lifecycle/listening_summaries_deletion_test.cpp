// The listening summaries and the mixes' per-day plays against the rows they sum through a
// library's deletion, album by album and a few tracks a step: each step takes its tracks' share
// out of the summaries itself, so after every commit (and after a step rolled back, as a crash
// leaves it) the summaries must equal the sums made from the plays and track rows, the other
// library's untouched.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "catalog/reads_fixture.hpp"
#include "library/lifecycle/library_purge.hpp"
#include "services/discovery/listening_summary_pairs.hpp"
#include "storage/database.hpp"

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

void expect_in_step(const storage::Database& db, const std::string& when) {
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
};

void build(Scene& s, std::uint32_t seed) {
    std::mt19937 rng(seed);
    const auto below = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    const Uuid me = s.cat.account("me");
    const Uuid other = s.cat.account("other");
    s.doomed = s.cat.library("doomed", me);
    s.kept = s.cat.library("kept", other);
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
            const Uuid id = s.cat.track(library, spec);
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
}

TEST(ListeningSummariesDeletion, StayEqualTheRowsAfterEveryStepOfALibrarysDeletion) {
    // Steps of one track, of a few (albums split over steps) and of whole batches.
    for (const std::int64_t step : {std::int64_t{1}, std::int64_t{5}, purge::deletion_batch}) {
        SCOPED_TRACE("steps of " + std::to_string(step));
        Scene s;
        build(s, 20261230 + static_cast<std::uint32_t>(step));
        expect_in_step(s.cat.db(), "before");
        ASSERT_GT(count(s.cat.db(), "SELECT COUNT(*) FROM listening_album"), 4);
        ASSERT_GT(count(s.cat.db(), "SELECT COUNT(*) FROM mix_year_day"), 4);
        ASSERT_GT(count(s.cat.db(), "SELECT COUNT(*) FROM mix_genre_day"), 4);
        const auto library = purge::PurgeSelection::library();
        {
            // A step that never commits (a crash) leaves the summaries as they were.
            auto guard = storage::write_lock(s.cat.db());
            auto tx = storage::begin_immediate(s.cat.db());
            EXPECT_GT(purge::delete_tracks(*tx, s.doomed, library, step).deleted, 0u);
        }
        expect_in_step(s.cat.db(), "after a step rolled back");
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
            expect_in_step(s.cat.db(), "after step " + std::to_string(n));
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

// A track deleted on its own (a scan's, an edit's) is still taken out by the track trigger.
TEST(ListeningSummariesDeletion, ATrackDeletedOutsideABatchIsTakenOutByItsTrigger) {
    Scene s;
    build(s, 7);
    s.cat.exec("DELETE FROM track WHERE id IN (SELECT track_id FROM play_summary ps JOIN track t "
               "ON t.id = ps.track_id WHERE t.library_id = ? AND t.is_available = 1 LIMIT 3)",
               {s.doomed.to_string()});
    expect_in_step(s.cat.db(), "after three single deletions");
}

} // namespace
} // namespace tarnwick::lifecycle_test
