// The account's play summary (per track: submitted plays and the latest one) against the play log
// it summarises, after every kind of write that adds or removes plays: play reports, a purge of
// tracks, an account's deletion in batches.

#include <gtest/gtest.h>

#include "library/lifecycle/library_purge.hpp"
#include "library/lifecycle/lifecycle_support.hpp"
#include "services/accounts/accounts.hpp"
#include "services/scrobbling/scrobble_enqueue.hpp"
#include "storage/database.hpp"

namespace tarnwick::lifecycle_test {
namespace {

namespace purge = library::lifecycle;
using purge::PurgeSelection;

constexpr std::int64_t kPlayedAt = 1'797'502'000'000;

class PlaySummaryTest : public LifecycleTest {
protected:
    // Reports in one transaction, as a Subsonic scrobble of several ids does.
    void report(const Uuid& account, const std::vector<std::pair<Uuid, std::int64_t>>& plays,
                bool submission = true) {
        auto guard = storage::write_lock(cat_.db());
        auto tx = storage::begin_immediate(cat_.db());
        for (const auto& [track, at] : plays) {
            services::scrobbling::record_play(*tx, account, track, submission, at, Uuid::v4(),
                                              std::nullopt);
        }
        tx.commit();
    }

    // The summary's rows and the log's counts, each as "account track count latest" lines.
    std::vector<std::string> lines(const std::string& sql) {
        std::vector<std::string> out;
        auto conn = cat_.db().acquire();
        auto stmt = conn->prepare(sql);
        for (storage::Row row : stmt.rows()) {
            out.emplace_back(row.text(0));
        }
        return out;
    }
    std::vector<std::string> summary() {
        return lines("SELECT user_id || ' ' || track_id || ' ' || play_count || ' ' || "
                     "last_played_at FROM play_summary ORDER BY user_id, track_id");
    }
    std::vector<std::string> recounted() {
        return lines("SELECT user_id || ' ' || track_id || ' ' || COUNT(*) || ' ' || "
                     "MAX(played_at) FROM play_event WHERE submission = 1 GROUP BY user_id, "
                     "track_id ORDER BY user_id, track_id");
    }
};

TEST_F(PlaySummaryTest, StaysEqualToTheLogThroughReportsPurgesAndAccountDeletions) {
    const Uuid fan = cat_.account("fan");
    const Uuid leaving = cat_.account("leaving");
    cat_.member(library_, fan);
    cat_.member(library_, leaving);
    const Uuid a = cat_.track(library_, {.title = "a"});
    const Uuid b = cat_.track(library_, {.title = "b"});
    const Uuid doomed = cat_.track(library_, {.title = "doomed"});

    // Submissions out of time order, two at the same time, and now-playing reports, which
    // never count.
    report(fan, {{a, kPlayedAt + 50},
                 {a, kPlayedAt + 10},
                 {a, kPlayedAt + 50},
                 {b, kPlayedAt + 5},
                 {doomed, kPlayedAt + 70}});
    report(fan, {{b, kPlayedAt + 99}, {doomed, kPlayedAt + 1}}, false);
    report(leaving, {{doomed, kPlayedAt + 3}, {b, kPlayedAt + 2}});
    EXPECT_EQ(summary(), recounted());
    EXPECT_EQ(lines("SELECT play_count || ' ' || last_played_at FROM play_summary WHERE user_id "
                    "= '" +
                    fan.to_string() + "' ORDER BY track_id = '" + a.to_string() +
                    "' DESC, last_played_at"),
              (std::vector<std::string>{"3 " + std::to_string(kPlayedAt + 50),
                                        "1 " + std::to_string(kPlayedAt + 5),
                                        "1 " + std::to_string(kPlayedAt + 70)}));

    // A purged track takes its plays and its summary rows of every account.
    cat_.exec("UPDATE track SET is_available = 0 WHERE id = ?", {doomed.to_string()});
    purge::purge_tracks(state_, owner_, false, library_, PurgeSelection::listed({doomed}),
                        services::Millis{0});
    EXPECT_EQ(count("SELECT COUNT(*) FROM play_summary WHERE track_id = ?", {doomed.to_string()}),
              0);
    EXPECT_EQ(summary(), recounted());

    // More plays than one batch of the account's deletion, on tracks the other account played
    // too: the other's rows stay as they were.
    std::vector<std::pair<Uuid, std::int64_t>> many;
    for (int i = 0; i < 2500; ++i) {
        many.emplace_back(i % 3 == 0 ? a : b, kPlayedAt + 1000 + i);
    }
    report(leaving, many);
    report(leaving, {{a, kPlayedAt + 9000}}, false);
    EXPECT_EQ(summary(), recounted());
    const auto before = summary();
    services::accounts::delete_account(cat_.db(), admin_, "leaving");
    EXPECT_EQ(count("SELECT COUNT(*) FROM play_summary WHERE user_id = ?", {leaving.to_string()}),
              0);
    EXPECT_EQ(summary(), recounted());
    std::vector<std::string> fans;
    for (const auto& line : before) {
        if (line.starts_with(fan.to_string())) {
            fans.push_back(line);
        }
    }
    EXPECT_EQ(summary(), fans);
}

} // namespace
} // namespace tarnwick::lifecycle_test
