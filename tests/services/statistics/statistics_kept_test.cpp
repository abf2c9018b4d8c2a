// The windows' kept counts against the counts made afresh from the plays: after random plays
// (the account's, another's, now-playing reports, listens logged late with an old time), deleted
// and changed plays, tracks made unavailable and available, a membership removed and given back,
// credits and genre links changed, and time moving past the windows' first days, every window's
// statistics read through the kept counts equal the ones counted from the rows (each window a kind
// of the kept answers' harness, storage/kept_answers_harness.hpp).

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "catalog/reads_fixture.hpp"
#include "services/statistics/statistics.hpp"
#include "services/statistics/statistics_kept.hpp"
#include "services/statistics/stats_description.hpp"
#include "storage/kept_answers_harness.hpp"

namespace tarnwick::services::statistics {
namespace {

using reads_test::TrackSpec;
using stats_test::describe;
using util::Uuid;

constexpr std::int64_t kKeptDay = 86'400'000;
constexpr std::int64_t kKeptHour = 3'600'000;
// 2026-12-15 12:00 UTC.
constexpr std::int64_t kKeptNow = 20'802LL * kKeptDay + 12 * kKeptHour;

class KeptWindows : public ::testing::Test {
protected:
    void SetUp() override {
        me = cat.account("me");
        other = cat.account("other");
        mine = cat.library("mine", me);
        shared = cat.library("shared", other);
        cat.member(shared, me);
        for (const Uuid& library : {mine, shared}) {
            Library l{library, {}, {}, {}};
            // Names equal but for case: grouped by canonical name, shown by the smallest.
            for (const char* name : {"Band", "band", "Solo"}) {
                l.artists.push_back(cat.artist(library, name));
            }
            for (const char* title : {"Alpha", "alpha", "Beta"}) {
                l.albums.push_back(cat.album(library, title));
            }
            for (const char* genre : {"Rock", "Jazz"}) {
                std::string canonical = genre;
                canonical[0] = static_cast<char>(canonical[0] - 'A' + 'a');
                l.genres.push_back(cat.genre(library, genre, canonical));
            }
            libs.push_back(std::move(l));
        }
        for (int i = 0; i < 24; ++i) {
            add_track();
        }
    }

    struct Library {
        Uuid id;
        std::vector<Uuid> artists, albums, genres;
    };
    struct Track {
        Uuid id;
        std::size_t lib;
    };

    template <class List>
    auto& pick(List& list) {
        return list[std::uniform_int_distribution<std::size_t>(0, list.size() - 1)(rng)];
    }
    bool chance(int percent) { return std::uniform_int_distribution<int>(0, 99)(rng) < percent; }

    void add_track() {
        const std::size_t l = std::uniform_int_distribution<std::size_t>(0, 1)(rng);
        TrackSpec spec;
        spec.title = chance(50) ? "same" : "Same";
        spec.album = chance(85) ? std::optional(pick(libs[l].albums)) : std::nullopt;
        spec.duration_ms = std::uniform_int_distribution<std::int64_t>(0, 4)(rng) * 1000;
        const Uuid id = cat.track(libs[l].id, spec);
        if (chance(80)) {
            cat.credit(libs[l].id, id, pick(libs[l].artists), "artist", 0);
        }
        if (chance(70)) {
            cat.tag(libs[l].id, id, pick(libs[l].genres));
        }
        tracks.push_back({id, l});
    }

    // A listen at one of a few times (ties of plays and latest listens come up often): mostly
    // within the last weeks, some up to two years back, so every window has plays before it.
    std::int64_t listen_time() {
        if (chance(70)) {
            return now - std::uniform_int_distribution<std::int64_t>(1, 60)(rng) * 11 * kKeptHour;
        }
        return now - std::uniform_int_distribution<std::int64_t>(1, 700)(rng) * kKeptDay;
    }

    // Each window's statistics as one kind of the kept answers' harness: read through the kept
    // counts, and counted afresh from the rows.
    std::vector<kept_test::KeptKind> window_kinds() {
        struct Case {
            StatsPeriod period;
            std::int32_t offset;
            std::int64_t limit;
        };
        // Whole quarter hours and not; the limit cuts through ties.
        const Case cases[] = {
            {StatsPeriod::Days7, 0, 3},    {StatsPeriod::Days7, 60, 50},
            {StatsPeriod::Days30, -15, 2}, {StatsPeriod::Days30, 7, 50},
            {StatsPeriod::Days365, 0, 4},  {StatsPeriod::Days365, -840, 50},
        };
        std::vector<kept_test::KeptKind> kinds;
        for (const Case& c : cases) {
            kinds.push_back({std::string(stats_period_text(c.period)) + " at " +
                                 std::to_string(c.offset) + " limit " + std::to_string(c.limit),
                             {storage::VerifiedKind::StatisticsWindow},
                             [this, c] {
                                 return describe(listening_stats(cat.db(), me, c.period, c.offset,
                                                                 c.limit, now));
                             },
                             [this, c] {
                                 return describe(listening_stats(cat.db(), me, c.period, c.offset,
                                                                 c.limit, now, Source::Rows));
                             }});
        }
        return kinds;
    }

    void expect_kept_equal_fresh(const std::string& when) {
        kept_test::KeptAnswers(cat.db(), window_kinds()).expect_kept_equal_fresh(when);
    }

    // The first play of the account's on the track, if any.
    std::optional<std::int64_t> a_play_of(const Uuid& track) {
        auto conn = cat.db().acquire();
        auto stmt =
            conn->prepare("SELECT id FROM play_event WHERE track_id = ? ORDER BY id LIMIT 1");
        stmt.bind(1, track.to_string());
        return stmt.scalar_int();
    }

    void recount(const std::string& user, const std::string& track) {
        auto conn = cat.db().acquire();
        storage::plays::recount_track_plays(*conn, user, track);
        storage::plays::recount_album_plays(*conn, user, track);
    }

    std::mt19937 rng{20261220};
    reads_test::Catalogue cat;
    Uuid me, other, mine, shared;
    std::vector<Library> libs;
    std::vector<Track> tracks;
    std::int64_t now = kKeptNow;
};

TEST_F(KeptWindows, EqualTheFreshCountsThroughRandomWritesAndTime) {
    for (int i = 0; i < 150; ++i) {
        cat.play(me, pick(tracks).id, listen_time());
    }
    expect_kept_equal_fresh("after the first plays");
    ASSERT_GT(kept_bytes(cat.db()), 0u) << "the windows were not kept";

    for (int round = 0; round < 40; ++round) {
        std::string done;
        for (int step = 0; step < 4; ++step) {
            Track& t = pick(tracks);
            const std::string id = t.id.to_string();
            switch (std::uniform_int_distribution<int>(0, 11)(rng)) {
            case 0:
            case 1:
            case 2:
                done += " play";
                cat.play(me, t.id,
                         now - std::uniform_int_distribution<std::int64_t>(0, 3)(rng) * kKeptHour);
                break;
            case 3:
                done += " other's play, now-playing, late old listen";
                cat.play(other, t.id, now - kKeptHour);
                cat.play(me, t.id, now - kKeptHour, false);
                cat.play(me, t.id, now - 500 * kKeptDay);
                break;
            case 4:
                if (const auto play = a_play_of(t.id)) {
                    done += " play deleted";
                    std::string user;
                    {
                        auto conn = cat.db().acquire();
                        auto stmt = conn->prepare("SELECT user_id FROM play_event WHERE id = ?");
                        stmt.bind(1, *play);
                        user = *stmt.scalar_text();
                    }
                    cat.exec("DELETE FROM play_event WHERE id = ?", {std::to_string(*play)});
                    recount(user, id);
                }
                break;
            case 5:
                done += " availability";
                cat.set_available(t.id, chance(50));
                break;
            case 6:
                done += " membership";
                cat.set_member(shared, me, !chance(50));
                break;
            case 7:
                done += " credits";
                cat.exec("DELETE FROM track_participant WHERE track_id = ?", {id});
                if (chance(70)) {
                    cat.credit(libs[t.lib].id, t.id, pick(libs[t.lib].artists), "artist", 0);
                }
                break;
            case 8:
                done += " genre links";
                if (chance(50)) {
                    cat.exec(
                        "INSERT INTO track_genre (track_id, genre_id, library_id) VALUES (?, "
                        "?, ?) ON CONFLICT DO NOTHING",
                        {id, pick(libs[t.lib].genres).to_string(), libs[t.lib].id.to_string()});
                } else {
                    cat.exec("DELETE FROM track_genre WHERE track_id = ?", {id});
                }
                break;
            case 9:
                done += " length";
                cat.exec("UPDATE track SET duration_ms = ? WHERE id = ?",
                         {std::to_string(std::uniform_int_distribution<int>(0, 9)(rng) * 700), id});
                break;
            default:
                // Past the windows' first days: plays leave them, and at times the next month
                // begins.
                done += " later";
                now += std::uniform_int_distribution<std::int64_t>(1, 80)(rng) * kKeptHour;
                break;
            }
        }
        expect_kept_equal_fresh("round " + std::to_string(round) + ":" + done);
    }
    kept_test::KeptAnswers(cat.db(), window_kinds()).expect_every_kind_found();
}

// Writes that change the play log other than by new plays, each where the count of plays logged
// since alone would not tell: a deleted play with a new one in the same transaction, a play moved
// to another time or track, a play logged under an id below the last one seen.
TEST_F(KeptWindows, TellEveryChangeOfThePlayLogFromNewPlays) {
    const Uuid a = tracks[0].id;
    const Uuid b = tracks[1].id;
    cat.set_available(a, true);
    cat.set_available(b, true);
    cat.exec("DELETE FROM track_participant WHERE track_id IN (?, ?)",
             {a.to_string(), b.to_string()});
    for (int i = 0; i < 3; ++i) {
        cat.play(me, a, now - (i + 1) * kKeptHour);
    }
    cat.play(me, b, now - 2 * kKeptDay);
    cat.play(me, b, now - 400 * kKeptDay); // every window has a play before it
    auto newest_of = [&](const Uuid& track) {
        auto conn = cat.db().acquire();
        auto stmt = conn->prepare("SELECT MAX(id) FROM play_event WHERE track_id = ?");
        stmt.bind(1, track.to_string());
        return std::to_string(*stmt.scalar_int());
    };
    const std::string ua = me.to_string();
    const std::vector<std::pair<std::string, std::function<void()>>> writes = {
        {"a play deleted and another logged in one transaction",
         [&] {
             auto conn = cat.db().acquire();
             conn->exec("BEGIN IMMEDIATE");
             conn->prepare("DELETE FROM play_event WHERE id = ?")
                 .bind(1, static_cast<std::int64_t>(std::stoll(newest_of(a))))
                 .run();
             conn->prepare("INSERT INTO play_event (user_id, track_id, submission, played_at) "
                           "VALUES (?, ?, 1, ?)")
                 .bind(1, ua)
                 .bind(2, b.to_string())
                 .bind(3, now - 5 * kKeptHour)
                 .run();
             conn->exec("COMMIT");
         }},
        {"a play moved out of the window",
         [&] {
             cat.exec("UPDATE play_event SET played_at = ? WHERE id = ?",
                      {std::to_string(now - 300 * kKeptDay), newest_of(a)});
         }},
        {"a play moved to another track",
         [&] {
             cat.exec("UPDATE play_event SET track_id = ? WHERE id = ?",
                      {b.to_string(), newest_of(a)});
         }},
        {"a play logged below the last id seen",
         [&] {
             cat.exec("INSERT INTO play_event (id, user_id, track_id, submission, played_at) "
                      "VALUES ((SELECT MIN(id) FROM play_event) - 1, ?, ?, 1, ?)",
                      {ua, a.to_string(), std::to_string(now - kKeptHour)});
         }},
    };
    expect_kept_equal_fresh("before the writes");
    for (const auto& [name, write] : writes) {
        write();
        recount(ua, a.to_string());
        recount(ua, b.to_string());
        expect_kept_equal_fresh(name);
    }
}

// The counts over all time carried forward by the plays since, against the counts from the
// plays, read after each few writes: mostly plays (the account's now and late with an old time,
// of tracks never played, of new albums and artists, unavailable or in a library it is not a
// member of, another account's, now-playing reports), now and then a write of another kind, each at
// whole quarter-hour offsets and list lengths that cut through ties.
TEST_F(KeptWindows, CarryTheCountsOverAllTimeByThePlaysSince) {
    const Uuid theirs = cat.library("theirs", other);
    Library hidden{theirs, {cat.artist(theirs, "Band")}, {cat.album(theirs, "Alpha")}, {}};
    TrackSpec spec;
    spec.title = "hidden";
    spec.album = hidden.albums[0];
    spec.duration_ms = 3000;
    const Uuid unseen = cat.track(theirs, spec);
    cat.credit(theirs, unseen, hidden.artists[0], "artist", 0);
    for (int i = 0; i < 80; ++i) {
        cat.play(me, pick(tracks).id, listen_time());
    }
    // A track of a new album by a new artist, and one by an artist of the same name in a
    // library the account is not a member of: played together, the second counts nowhere, and
    // the first is its album's and its artist group's first play or not.
    struct Pair {
        Uuid seen, unseen;
    };
    std::vector<Pair> pairs;
    auto new_pair = [&] {
        const std::size_t l = std::uniform_int_distribution<std::size_t>(0, 1)(rng);
        const std::string name = "Newcomer " + std::to_string(pairs.size());
        TrackSpec one;
        one.title = name;
        one.album = cat.album(libs[l].id, name);
        one.duration_ms = 2000;
        const Uuid seen = cat.track(libs[l].id, one);
        cat.credit(libs[l].id, seen, cat.artist(libs[l].id, name), "artist", 0);
        TrackSpec two = one;
        two.album = cat.album(theirs, name);
        const Uuid unseen_pair = cat.track(theirs, two);
        cat.credit(theirs, unseen_pair, cat.artist(theirs, name), "artist", 0);
        pairs.push_back({seen, unseen_pair});
    };
    new_pair();
    struct Case {
        std::int32_t offset;
        std::int64_t limit;
    };
    const Case cases[] = {{0, 2}, {0, 50}, {60, 3}, {-840, 50}, {345, 4}};
    auto expect_carried = [&](const std::string& when) {
        SCOPED_TRACE(when);
        for (const Case& c : cases) {
            SCOPED_TRACE("at " + std::to_string(c.offset) + " limit " + std::to_string(c.limit));
            EXPECT_EQ(
                describe(listening_stats(cat.db(), me, StatsPeriod::All, c.offset, c.limit, now)),
                describe(listening_stats(cat.db(), me, StatsPeriod::All, c.offset, c.limit, now,
                                         Source::Rows)));
        }
    };
    expect_carried("after the first plays");
    for (int round = 0; round < 60; ++round) {
        std::string done;
        for (int step = std::uniform_int_distribution<int>(1, 3)(rng); step > 0; --step) {
            Track& t = pick(tracks);
            switch (std::uniform_int_distribution<int>(0, 10)(rng)) {
            case 0:
            case 1:
            case 2:
                done += " play";
                cat.play(me, t.id,
                         now - std::uniform_int_distribution<std::int64_t>(0, 3)(rng) * kKeptHour);
                break;
            case 3:
                done += " late old listen";
                cat.play(me, t.id,
                         now -
                             std::uniform_int_distribution<std::int64_t>(700, 900)(rng) * kKeptDay);
                break;
            case 4:
                done += " a new track's first play";
                add_track();
                cat.play(me, tracks.back().id, now - kKeptHour);
                break;
            case 5:
                done += " unseen and unavailable plays";
                cat.play(me, unseen, now - kKeptHour);
                cat.set_available(t.id, false);
                cat.play(me, t.id, now - 2 * kKeptHour);
                break;
            case 6:
                done += " other's play, now-playing";
                cat.play(other, t.id, now - kKeptHour);
                cat.play(me, t.id, now - kKeptHour, false);
                break;
            case 10: {
                // A new pair's first plays come in a later round, with nothing else written.
                if (chance(30)) {
                    done += " a new pair";
                    new_pair();
                    break;
                }
                done += " a pair's plays";
                const Pair& p = pick(pairs);
                cat.play(me, p.unseen, now - kKeptHour);
                cat.play(me, p.seen, now - kKeptHour);
                break;
            }
            case 7:
                done += " availability";
                cat.set_available(t.id, true);
                break;
            case 8:
                done += " membership";
                cat.set_member(shared, me, !chance(50));
                break;
            default:
                done += " credits";
                cat.exec("DELETE FROM track_participant WHERE track_id = ?", {t.id.to_string()});
                if (chance(70)) {
                    cat.credit(libs[t.lib].id, t.id, pick(libs[t.lib].artists), "artist", 0);
                }
                break;
            }
        }
        expect_carried("round " + std::to_string(round) + ":" + done);
    }
}

// A name the window's first count never read (no counted track had a genre) is read with the
// play of a track that has one; a later rename of it is seen all the same.
TEST_F(KeptWindows, SeeChangesToNamesReadOnlyAfterTheFirstCount) {
    const Uuid tagged = tracks[0].id;
    const Uuid plain = tracks[1].id;
    const Library& lib = libs[tracks[0].lib];
    cat.exec("DELETE FROM track_genre");
    cat.set_available(tagged, true);
    cat.set_available(plain, true);
    const Uuid genre = cat.genre(lib.id, "Blues", "blues");
    cat.tag(lib.id, tagged, genre);
    cat.play(me, plain, now - kKeptHour);
    cat.play(me, plain, now - 400 * kKeptDay);
    expect_kept_equal_fresh("no counted track with a genre");
    cat.play(me, tagged, now - 2 * kKeptHour);
    expect_kept_equal_fresh("a track with a genre played");
    cat.exec("UPDATE genre SET name = 'Blues Renamed' WHERE id = ?", {genre.to_string()});
    expect_kept_equal_fresh("the genre renamed");
}

} // namespace
} // namespace tarnwick::services::statistics
