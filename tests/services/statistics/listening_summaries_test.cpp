// The listening summaries against the rows they sum, on a generated catalogue after random
// writes of every kind they depend on: plays reported and deleted, tracks made unavailable and
// available again, new lengths, moves to another album, first artist credits and genre links
// added and removed, credits written again as a rescan writes them, tracks deleted, a membership
// given and taken. After each round the
// summaries' rows equal the sums made from the plays and the track rows, and every statistics
// answer read through them equals the answer counted from the plays; the same after the rebuild
// the migration makes.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "catalog/reads_fixture.hpp"
#include "services/statistics/listening_summary_pairs.hpp"
#include "services/statistics/statistics.hpp"
#include "services/statistics/stats_description.hpp"
#include "storage/migrations.hpp"
#include "storage/plays/play_rollups.hpp"
#include "storage/plays/play_summary.hpp"

namespace tarnwick::services::statistics {
namespace {

using reads_test::TrackSpec;
using stats_test::describe;
using util::Uuid;

constexpr std::int64_t kSummaryDay = 86'400'000;
constexpr std::int64_t kSummaryHour = 3'600'000;
constexpr std::int64_t kSummaryNow = 20'802LL * kSummaryDay + 12 * kSummaryHour;

using listening_summaries_test::kPairs;
using listening_summaries_test::Pair;

class ListeningSummaries : public ::testing::Test {
protected:
    std::vector<std::string> rows(const std::string& sql) {
        return listening_summaries_test::sorted_rows(cat.db(), sql);
    }

    void expect_in_step(const std::vector<Uuid>& accounts, const std::string& when) {
        SCOPED_TRACE(when);
        for (const Pair& pair : kPairs) {
            EXPECT_EQ(rows(pair.summary), rows(pair.from_rows)) << pair.name;
        }
        struct Case {
            StatsPeriod period;
            std::int32_t offset;
        };
        // Whole quarter hours read the summaries (when the period holds every play); -16 and
        // 7 minutes never do, and give the same answer from the plays.
        const Case cases[] = {
            {StatsPeriod::All, 0},     {StatsPeriod::All, -600},     {StatsPeriod::All, 345},
            {StatsPeriod::All, 45},    {StatsPeriod::All, -16},      {StatsPeriod::Days7, 0},
            {StatsPeriod::Days7, 60},  {StatsPeriod::Days30, -15},   {StatsPeriod::Days30, 7},
            {StatsPeriod::Days365, 0}, {StatsPeriod::Days365, -840},
        };
        for (const Uuid& account : accounts) {
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(stats_period_text(c.period)) + " at " +
                             std::to_string(c.offset));
                for (const std::int64_t limit : {std::int64_t{3}, std::int64_t{50}}) {
                    EXPECT_EQ(describe(listening_stats(cat.db(), account, c.period, c.offset, limit,
                                                       kSummaryNow, Source::Summaries)),
                              describe(listening_stats(cat.db(), account, c.period, c.offset, limit,
                                                       kSummaryNow, Source::Rows)));
                }
            }
        }
    }

    void exec(const std::string& sql, const std::vector<std::optional<std::string>>& args = {}) {
        cat.exec(sql, args);
    }

    reads_test::Catalogue cat;
};

TEST_F(ListeningSummaries, EqualTheRowsThroughRandomWritesAndTheRebuild) {
    const Uuid me = cat.account("me");
    const Uuid other = cat.account("other");
    // Listens only in the last days: its short periods hold every play, so they read the
    // summaries too.
    const Uuid recent = cat.account("recent");
    const Uuid mine = cat.library("mine", me);
    const Uuid shared = cat.library("shared", other);
    cat.member(shared, recent);
    cat.member(mine, recent);
    cat.member(mine, other);
    const std::vector<Uuid> libraries = {mine, shared};

    std::mt19937 rng(20261226);
    auto pick = [&](auto& list) -> auto& {
        return list[std::uniform_int_distribution<std::size_t>(0, list.size() - 1)(rng)];
    };
    auto chance = [&](int percent) {
        return std::uniform_int_distribution<int>(0, 99)(rng) < percent;
    };

    struct Library {
        Uuid id;
        std::vector<Uuid> artists, albums, genres;
    };
    std::vector<Library> libs;
    for (const Uuid& library : libraries) {
        Library l{library, {}, {}, {}};
        // Names that differ in case only across the libraries: grouped by canonical name.
        for (const char* name : {"Band", "band", "Solo", "Duo"}) {
            l.artists.push_back(cat.artist(library, name));
        }
        for (const char* title : {"Alpha", "alpha", "Beta", "Gamma"}) {
            l.albums.push_back(cat.album(library, title));
        }
        for (const char* genre : {"Rock", "Jazz", "Pop"}) {
            std::string canonical = genre;
            canonical[0] = static_cast<char>(canonical[0] - 'A' + 'a');
            l.genres.push_back(cat.genre(library, genre, canonical));
        }
        libs.push_back(std::move(l));
    }

    struct Track {
        Uuid id;
        std::size_t lib;
        int next_position;
    };
    std::vector<Track> tracks;
    auto add_track = [&] {
        const std::size_t l = std::uniform_int_distribution<std::size_t>(0, 1)(rng);
        TrackSpec spec;
        spec.title = chance(50) ? "same" : "Same";
        spec.album = chance(85) ? std::optional(pick(libs[l].albums)) : std::nullopt;
        spec.duration_ms = std::uniform_int_distribution<std::int64_t>(0, 4)(rng) * 1000;
        const Uuid id = cat.track(libs[l].id, spec);
        Track t{id, l, 0};
        for (int credits = std::uniform_int_distribution<int>(0, 2)(rng); credits > 0; --credits) {
            // A sub-role per position lets one artist hold two credits of a track.
            cat.credit(libs[l].id, id, pick(libs[l].artists), "artist", t.next_position,
                       "part " + std::to_string(t.next_position));
            ++t.next_position;
        }
        if (chance(70)) {
            cat.tag(libs[l].id, id, pick(libs[l].genres));
        }
        tracks.push_back(t);
    };
    for (int i = 0; i < 30; ++i) {
        add_track();
    }

    // Plays on a few times only, so that equal latest listens and ties come up often.
    auto play_time = [&](const Uuid& account) {
        if (account == recent) {
            return kSummaryNow -
                   std::uniform_int_distribution<std::int64_t>(1, 5 * 96)(rng) * 900'000;
        }
        return kSummaryNow -
               std::uniform_int_distribution<std::int64_t>(1, 900)(rng) * 11 * kSummaryHour;
    };
    const std::vector<Uuid> accounts = {me, other, recent};
    auto report = [&] {
        const Uuid& account = pick(accounts);
        const Track& t = pick(tracks);
        cat.play(account, t.id, play_time(account), !chance(10));
    };
    for (int i = 0; i < 200; ++i) {
        report();
    }
    expect_in_step(accounts, "after the first plays");

    for (int round = 0; round < 6; ++round) {
        for (int step = 0; step < 60; ++step) {
            const int kind = std::uniform_int_distribution<int>(0, 11)(rng);
            Track& t = pick(tracks);
            const std::string id = t.id.to_string();
            const std::string lib = libs[t.lib].id.to_string();
            switch (kind) {
            case 0:
            case 1:
                report();
                break;
            case 2:
                cat.set_available(t.id, chance(40));
                break;
            case 3:
                exec("UPDATE track SET duration_ms = ? WHERE id = ?",
                     {std::to_string(std::uniform_int_distribution<int>(0, 9)(rng) * 700), id});
                break;
            case 4: {
                // A rescan's move to another album, or out of any, with the album summary told.
                auto conn = cat.db().acquire();
                const auto was = storage::plays::album_of_track(*conn, id);
                const std::optional<std::string> album =
                    chance(80) ? std::optional(pick(libs[t.lib].albums).to_string()) : std::nullopt;
                conn->prepare("UPDATE track SET album_id = ? WHERE id = ?")
                    .bind(1, album)
                    .bind(2, id)
                    .run();
                storage::plays::track_moved(*conn, id, was);
                break;
            }
            case 5: {
                // A credit before the first (where a deleted first one leaves room), or after
                // the others.
                std::int64_t position = t.next_position;
                {
                    auto conn = cat.db().acquire();
                    auto stmt = conn->prepare("SELECT MIN(position) FROM track_participant WHERE "
                                              "track_id = ? AND role = 'artist'");
                    stmt.bind(1, id);
                    if (stmt.step() && !stmt.row().is_null(0) && stmt.row().integer(0) > 0 &&
                        chance(70)) {
                        position = stmt.row().integer(0) - 1;
                    }
                }
                if (position == t.next_position) {
                    ++t.next_position;
                }
                cat.credit(libs[t.lib].id, t.id, pick(libs[t.lib].artists), "artist", position,
                           "part " + std::to_string(position));
                break;
            }
            case 6:
                exec("DELETE FROM track_participant WHERE track_id = ?1 AND role = 'artist' AND "
                     "position = (SELECT position FROM track_participant WHERE track_id = ?1 "
                     "AND role = 'artist' ORDER BY position LIMIT 1 OFFSET ?2)",
                     {id, std::to_string(std::uniform_int_distribution<int>(0, 1)(rng))});
                break;
            case 7:
                if (chance(50)) {
                    exec("INSERT INTO track_genre (track_id, genre_id, library_id) VALUES (?, ?, "
                         "?) ON CONFLICT DO NOTHING",
                         {id, pick(libs[t.lib].genres).to_string(), lib});
                } else {
                    exec("DELETE FROM track_genre WHERE track_id = ?", {id});
                }
                break;
            case 8: {
                // A play taken out of the log, the track's summaries recounted.
                auto conn = cat.db().acquire();
                std::string user;
                {
                    auto stmt = conn->prepare("SELECT user_id, rowid FROM play_event WHERE "
                                              "track_id = ? ORDER BY rowid LIMIT 1");
                    stmt.bind(1, id);
                    if (!stmt.step()) {
                        break;
                    }
                    user = std::string(stmt.row().text(0));
                    conn->prepare("DELETE FROM play_event WHERE rowid = ?")
                        .bind(1, stmt.row().integer(1))
                        .run();
                }
                storage::plays::recount_track_plays(*conn, user, id);
                storage::plays::recount_album_plays(*conn, user, id);
                break;
            }
            case 11: {
                // A rescan of the file: every credit deleted and written again, the first
                // perhaps another artist's, then perhaps the track's first play.
                exec("DELETE FROM track_participant WHERE track_id = ?", {id});
                const int credits = std::uniform_int_distribution<int>(1, 2)(rng);
                for (int position = 0; position < credits; ++position) {
                    cat.credit(libs[t.lib].id, t.id, pick(libs[t.lib].artists), "artist", position,
                               "part " + std::to_string(position));
                }
                t.next_position = credits;
                if (chance(30)) {
                    cat.play(pick(accounts), t.id, play_time(me), true);
                }
                break;
            }
            case 9:
                if (tracks.size() > 20) {
                    exec("DELETE FROM track WHERE id = ?", {id});
                    tracks.erase(std::find_if(tracks.begin(), tracks.end(), [&](const Track& x) {
                        return x.id.to_string() == id;
                    }));
                    add_track();
                }
                break;
            default:
                cat.set_member(shared, me, !chance(50));
                break;
            }
        }
        expect_in_step(accounts, "after round " + std::to_string(round));
    }

    // The migration's rebuild gives the same rows and answers.
    std::vector<std::vector<std::string>> before;
    for (const Pair& pair : kPairs) {
        before.push_back(rows(pair.summary));
    }
    const auto migrations = storage::embedded_migrations();
    const auto step = std::find_if(migrations.begin(), migrations.end(),
                                   [](const auto& m) { return m.version == 20261226000000; });
    ASSERT_NE(step, migrations.end());
    {
        auto conn = cat.db().acquire();
        std::vector<std::string> drops;
        {
            auto stmt = conn->prepare("SELECT type, name FROM sqlite_master WHERE name LIKE "
                                      "'listening\\_%' ESCAPE '\\' AND type IN ('trigger', "
                                      "'table')");
            for (storage::Row row : stmt.rows()) {
                drops.push_back("DROP " + std::string(row.text(0)) + " IF EXISTS " +
                                std::string(row.text(1)));
            }
        }
        std::sort(drops.begin(), drops.end(), std::greater<>()); // triggers before tables
        for (const auto& drop : drops) {
            conn->exec(drop);
        }
        conn->exec(std::string(step->sql));
    }
    for (std::size_t i = 0; i < std::size(kPairs); ++i) {
        EXPECT_EQ(rows(kPairs[i].summary), before[i]) << kPairs[i].name;
    }
    expect_in_step(accounts, "after the rebuild");

    // An account's deletion takes its rows with it and leaves the others' in step.
    exec("DELETE FROM account WHERE id = ?", {recent.to_string()});
    EXPECT_TRUE(
        rows("SELECT 1 FROM listening_day WHERE user_id = '" + recent.to_string() + "'").empty());
    expect_in_step({me, other}, "after an account's deletion");
}

// A window that begins after the account's first play counts its lists from the plays but takes
// its timeline from the quarter-hour sums at a whole quarter-hour offset: plays on either side of
// the window's first local midnight fall on the side the plays themselves give.
TEST(ListeningWindowTimeline, BeginsAtTheWindowsFirstLocalMidnight) {
    reads_test::Catalogue cat;
    const Uuid owner = cat.account("owner");
    const Uuid library = cat.library("mine", owner);
    TrackSpec spec;
    spec.title = "edge";
    spec.duration_ms = 1000;
    const Uuid track = cat.track(library, spec);
    spec.duration_ms = 7000;
    const Uuid other = cat.track(library, spec);
    struct Case {
        StatsPeriod period;
        std::int32_t offset;
    };
    const Case cases[] = {
        {StatsPeriod::Days7, 0},      {StatsPeriod::Days7, 60},   {StatsPeriod::Days30, -15},
        {StatsPeriod::Days30, 345},   {StatsPeriod::Days30, 840}, {StatsPeriod::Days365, 0},
        {StatsPeriod::Days365, -840},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name =
            std::string(stats_period_text(c.period)) + " at " + std::to_string(c.offset);
        SCOPED_TRACE(name);
        const Uuid account = cat.account("listener " + std::to_string(n++));
        cat.member(library, account);
        const std::int64_t start =
            *window_start(c.period, kSummaryNow, std::int64_t{c.offset} * 60'000);
        // Before the window: long before, a quarter hour, a millisecond; inside it: its first
        // instant, the rest of its first quarter hour, later that day, and the last day.
        for (const std::int64_t at : {start - 40 * kSummaryDay, start - 900'000, start - 1}) {
            cat.play(account, track, at);
        }
        for (const std::int64_t at : {start, start + 899'999, start + 5 * kSummaryHour}) {
            cat.play(account, other, at);
        }
        cat.play(account, track, kSummaryNow - 1);
        const ListeningStats kept = listening_stats(cat.db(), account, c.period, c.offset, 10,
                                                    kSummaryNow, Source::Summaries);
        EXPECT_EQ(describe(kept), describe(listening_stats(cat.db(), account, c.period, c.offset,
                                                           10, kSummaryNow, Source::Rows)));
        ASSERT_FALSE(kept.timeline.empty());
        EXPECT_EQ(kept.timeline.front().plays, 3);
        EXPECT_EQ(kept.timeline.front().listening_ms, 21000);
        EXPECT_EQ(kept.totals.plays, 4);
    }
}

} // namespace
} // namespace tarnwick::services::statistics
