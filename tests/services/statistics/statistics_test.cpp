#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/reads_fixture.hpp"
#include "services/statistics/statistics.hpp"

namespace tarnwick::services::statistics {
namespace {

using namespace std::chrono;
using reads_test::TrackSpec;
using util::Uuid;

constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kHour = 3'600'000;
// 2026-12-15 12:00 UTC.
constexpr std::int64_t kNow = 20'802LL * kDay + 12 * kHour;

std::int64_t ms_of(year_month_day date) {
    return sys_days{date}.time_since_epoch().count() * kDay;
}

TEST(StatsPeriodText, OnlyTheFourExactTexts) {
    for (std::string_view text : {"7d", "30d", "365d", "all"}) {
        ASSERT_TRUE(stats_period_from(text)) << text;
        EXPECT_EQ(stats_period_text(*stats_period_from(text)), text);
    }
    for (std::string_view text : {"7D", "week", "", "30d ", "ALL"}) {
        EXPECT_FALSE(stats_period_from(text)) << text;
    }
}

TEST(StatsWindow, StartsAtLocalMidnightOfTheFirstDay) {
    struct Case {
        StatsPeriod period;
        std::int64_t offset_minutes;
        year_month_day first_day;
    };
    const Case cases[] = {
        {StatsPeriod::Days7, 0, 2026y / December / 9},
        {StatsPeriod::Days30, 0, 2026y / November / 16},
        {StatsPeriod::Days365, 0, 2026y / January / 1},
        // At +720 noon UTC is already midnight of the 16th.
        {StatsPeriod::Days7, 720, 2026y / December / 10},
        // At -840 it is still the evening of the 14th.
        {StatsPeriod::Days30, -840, 2026y / November / 15},
        {StatsPeriod::Days365, 60, 2026y / January / 1},
    };
    for (const auto& c : cases) {
        const std::int64_t offset_ms = c.offset_minutes * 60'000;
        EXPECT_EQ(window_start(c.period, kNow, offset_ms), ms_of(c.first_day) - offset_ms)
            << int(c.period) << " " << c.offset_minutes;
    }
    EXPECT_FALSE(window_start(StatsPeriod::All, kNow, 0));
    // In March the 365-day window reaches back into the previous year's April.
    const std::int64_t march = ms_of(2027y / March / 15);
    EXPECT_EQ(window_start(StatsPeriod::Days365, march, 0), ms_of(2026y / April / 1));
}

TEST(StatsWindow, LocalDateFloorsBeforeTheEpochAndClampsOutsideTheCalendar) {
    EXPECT_EQ(local_date(5 * kHour, -600 * 60'000), 1969y / December / 31);
    EXPECT_EQ(local_date(23 * kHour + kHour / 2, 60 * 60'000), 1970y / January / 2);
    EXPECT_EQ(local_date(std::numeric_limits<std::int64_t>::max(), 1), 1970y / January / 1);
    EXPECT_EQ(local_date(std::numeric_limits<std::int64_t>::min(), -1), 1970y / January / 1);
}

TEST(StatsTimeline, BucketsMergeMonthsAndFillingDropsLaterBuckets) {
    const std::int64_t d = sys_days{2026y / December / 14}.time_since_epoch().count();
    const std::vector<DayRow> rows = {{d - 20, 1, 10}, {d - 19, 2, 20}, {d, 3, 30}, {d + 5, 4, 40}};
    EXPECT_EQ(bucket_timeline(rows, true),
              (std::vector<StatsBucket>{{"2026-11", 3, 30}, {"2026-12", 7, 70}}));
    const auto days = bucket_timeline(rows, false);
    ASSERT_EQ(days.size(), 4u);
    EXPECT_EQ(days[0].label, "2026-11-24");

    const auto week = fill_timeline(StatsPeriod::Days7, kNow, 0, days);
    ASSERT_EQ(week.size(), 7u);
    EXPECT_EQ(week.front(), (StatsBucket{"2026-12-09", 0, 0}));
    EXPECT_EQ(week[5], (StatsBucket{"2026-12-14", 3, 30}));
    EXPECT_EQ(week.back(), (StatsBucket{"2026-12-15", 0, 0})); // the 19th is dropped

    const auto year = fill_timeline(StatsPeriod::Days365, kNow, 0, bucket_timeline(rows, true));
    ASSERT_EQ(year.size(), 12u);
    EXPECT_EQ(year.front().label, "2026-01");
    EXPECT_EQ(year[10], (StatsBucket{"2026-11", 3, 30}));
    EXPECT_EQ(year.back(), (StatsBucket{"2026-12", 7, 70}));
    EXPECT_EQ(fill_timeline(StatsPeriod::All, kNow, 0, {}).size(), 0u);
}

class StatisticsTest : public ::testing::Test {
protected:
    StatisticsTest() {
        me = cat.account("me");
        lib = cat.library("mine", me);
    }

    Uuid track(std::string title, std::int64_t duration_ms = 200'000,
               std::optional<Uuid> album = std::nullopt) {
        TrackSpec spec;
        spec.title = std::move(title);
        spec.duration_ms = duration_ms;
        spec.album = album;
        return cat.track(lib, spec);
    }

    ListeningStats stats(StatsPeriod period = StatsPeriod::Days30, std::int32_t offset = 0,
                         std::int64_t limit = 10) {
        return listening_stats(cat.db(), me, period, offset, limit, kNow);
    }

    reads_test::Catalogue cat;
    Uuid me;
    Uuid lib;
};

TEST_F(StatisticsTest, NoListensGiveZeroesAndEmptyDenseTimelines) {
    const auto month = stats();
    EXPECT_EQ(month.totals.plays, 0);
    EXPECT_TRUE(month.top_tracks.empty());
    EXPECT_FALSE(month.first_play);
    EXPECT_FALSE(month.last_play);
    EXPECT_EQ(month.timeline.size(), 30u);
    EXPECT_FALSE(month.monthly);
    EXPECT_EQ(stats(StatsPeriod::Days365).timeline.size(), 12u);
    const auto all = stats(StatsPeriod::All);
    EXPECT_TRUE(all.timeline.empty());
    EXPECT_FALSE(all.from);
    EXPECT_TRUE(all.monthly);
}

TEST_F(StatisticsTest, TotalsCountFullDurationsOfCountedListensOnly) {
    const Uuid album = cat.album(lib, "Album");
    const Uuid a = track("a", 200'000, album);
    const Uuid b = track("b", 100'000);
    const Uuid hidden = track("hidden");
    const Uuid artist = cat.artist(lib, "Artist");
    cat.credit(lib, a, artist, "artist", 0);
    for (int i = 0; i < 3; ++i) {
        cat.play(me, a, kNow - kDay - i);
    }
    cat.play(me, b, kNow - kDay);
    cat.play(me, b, kNow - kDay, false); // now playing: never a listen
    cat.play(me, hidden, kNow - kDay);   // made unavailable below
    cat.play(me, b, *stats().from - 1);  // one millisecond before the window
    cat.play(me, b, *stats().from);      // exactly at its start
    cat.set_available(hidden, false);

    const auto s = stats();
    EXPECT_EQ(s.totals.plays, 5);
    EXPECT_EQ(s.totals.listening_ms, 3 * 200'000 + 2 * 100'000);
    EXPECT_EQ(s.totals.tracks, 2);
    EXPECT_EQ(s.totals.albums, 1);
    EXPECT_EQ(s.totals.artists, 1);
    ASSERT_EQ(s.top_tracks.size(), 2u);
    EXPECT_EQ(s.top_tracks[0].song.id, a);
    EXPECT_EQ(s.top_tracks[0].plays, 3);
    ASSERT_EQ(s.top_albums.size(), 1u);
    EXPECT_EQ(s.top_albums[0].album.id, album);
    EXPECT_EQ(s.top_albums[0].plays, 3);
    ASSERT_TRUE(s.first_play);
    EXPECT_EQ(s.first_play->song.id, b);
    EXPECT_EQ(s.first_play->played_at, *s.from);

    cat.set_available(hidden, true);
    EXPECT_EQ(stats().totals.plays, 6);
}

TEST_F(StatisticsTest, TopListsBreakTiesByLatestListenThenTitle) {
    const Uuid older = track("older");
    const Uuid newer = track("newer");
    const Uuid beta = track("Beta");
    const Uuid alpha = track("alpha");
    cat.play(me, older, kNow - 3 * kHour);
    cat.play(me, newer, kNow - 2 * kHour);
    cat.play(me, beta, kNow - 5 * kHour);
    cat.play(me, alpha, kNow - 5 * kHour);
    const auto s = stats();
    std::vector<Uuid> order;
    for (const auto& t : s.top_tracks) {
        order.push_back(t.song.id);
    }
    EXPECT_EQ(order, (std::vector<Uuid>{newer, older, alpha, beta}));
    EXPECT_EQ(stats(StatsPeriod::Days30, 0, 1).top_tracks.size(), 1u);
}

TEST_F(StatisticsTest, ArtistsAndGenresGroupByCanonicalNameAcrossLibraries) {
    const Uuid other = cat.account("other");
    const Uuid second = cat.library("second", other);
    cat.member(second, me);
    const Uuid here = cat.artist(lib, "Band");
    const Uuid there = cat.artist(second, "band");
    const Uuid t1 = track("one");
    TrackSpec spec;
    spec.title = "two";
    spec.duration_ms = 1000;
    const Uuid t2 = cat.track(second, spec);
    cat.credit(lib, t1, here, "artist", 0);
    cat.credit(second, t2, there, "artist", 0);
    const Uuid rock1 = cat.genre(lib, "Rock", "rock");
    const Uuid rock2 = cat.genre(second, "ROCK", "rock");
    cat.tag(lib, t1, rock1);
    cat.tag(second, t2, rock2);
    cat.play(me, t1, kNow - kHour);
    cat.play(me, t2, kNow - kHour);
    cat.artwork(reads_test::hash_of('9'));
    const Uuid smaller = here.to_string() < there.to_string() ? here : there;
    cat.exec("INSERT INTO artist_image_choice (artist_id, kind, artwork_hash, source, set_by, "
             "set_at) VALUES (?, 'portrait', ?, 'upload', 'me', 1)",
             {smaller.to_string(), reads_test::hash_of('9')});

    const auto s = stats();
    EXPECT_EQ(s.totals.artists, 1);
    ASSERT_EQ(s.top_artists.size(), 1u);
    EXPECT_EQ(s.top_artists[0].id, smaller);
    EXPECT_EQ(s.top_artists[0].name, "Band");
    EXPECT_EQ(s.top_artists[0].plays, 2);
    EXPECT_EQ(s.top_artists[0].artwork_hash, reads_test::hash_of('9'));
    EXPECT_EQ(s.top_genres, (std::vector<TopGenre>{{"ROCK", 2}}));
}

TEST_F(StatisticsTest, TheTimelineUsesTheListenersDay) {
    const Uuid t = track("t", 1000);
    const std::int64_t dec14 = ms_of(2026y / December / 14);
    cat.play(me, t, dec14 + 23 * kHour + kHour / 2); // 23:30 UTC
    cat.play(me, t, dec14 + kHour / 2);              // 00:30 UTC
    auto label_of_plays = [](const ListeningStats& s) {
        std::vector<std::string> labels;
        for (const auto& b : s.timeline) {
            for (std::int64_t i = 0; i < b.plays; ++i) {
                labels.push_back(b.label);
            }
        }
        return labels;
    };
    EXPECT_EQ(label_of_plays(stats(StatsPeriod::Days7, 0)),
              (std::vector<std::string>{"2026-12-14", "2026-12-14"}));
    EXPECT_EQ(label_of_plays(stats(StatsPeriod::Days7, 60)),
              (std::vector<std::string>{"2026-12-14", "2026-12-15"}));
    EXPECT_EQ(label_of_plays(stats(StatsPeriod::Days7, -60)),
              (std::vector<std::string>{"2026-12-13", "2026-12-14"}));
}

TEST_F(StatisticsTest, AllListsOnlyMonthsWithListensAndFloorsBeforeTheEpoch) {
    const Uuid t = track("t", 1000);
    cat.play(me, t, 5 * kHour); // 1970-01-01 05:00 UTC, at -600 still 1969-12-31
    cat.play(me, t, ms_of(2026y / October / 3));
    cat.play(me, t, ms_of(2026y / October / 20));
    const auto s = stats(StatsPeriod::All, -600);
    EXPECT_EQ(s.timeline, (std::vector<StatsBucket>{{"1969-12", 1, 1000}, {"2026-10", 2, 2000}}));
    ASSERT_TRUE(s.last_play);
    EXPECT_EQ(s.last_play->played_at, ms_of(2026y / October / 20));
}

// The counts are kept between reads until a commit writes a table they read; the songs and
// albums shown with them, with the reader's stars and ratings, are read afresh. After each write
// of the table every period, read twice so that the second read takes what was kept, is the
// answer counted afresh from the plays; and the window of the next day is not the day before's.
TEST_F(StatisticsTest, KeptCountsAreTheFreshCountsAfterEveryWrite) {
    const Uuid album = cat.album(lib, "Album");
    const Uuid a = track("a", 200'000, album);
    const Uuid b = track("b", 100'000, album);
    const Uuid c = track("c", 50'000);
    const Uuid artist = cat.artist(lib, "Artist");
    cat.credit(lib, a, artist, "artist", 0);
    const Uuid rock = cat.genre(lib, "Rock", "rock");
    cat.tag(lib, a, rock);
    cat.play(me, a, kNow - kDay);
    cat.play(me, a, kNow - 2 * kDay);
    cat.play(me, b, kNow - 40 * kDay);
    cat.play(me, c, kNow - kHour);
    const Uuid other = cat.account("other");
    const Uuid second = cat.library("second", other);
    TrackSpec spec;
    spec.title = "elsewhere";
    spec.duration_ms = 1000;
    const Uuid d = cat.track(second, spec);
    cat.play(me, d, kNow - 3 * kHour);

    auto shown = [](const ListeningStats& s) {
        std::string out = std::to_string(s.totals.plays) + " " +
                          std::to_string(s.totals.listening_ms) + " " +
                          std::to_string(s.totals.tracks) + " " + std::to_string(s.totals.albums) +
                          " " + std::to_string(s.totals.artists) + "\n";
        for (const auto& t : s.top_tracks) {
            out += "track " + t.song.title + " " + std::to_string(t.plays) + " star " +
                   std::to_string(t.song.starred_at.value_or(-1)) + " rating " +
                   std::to_string(t.song.user_rating.value_or(-1)) + "\n";
        }
        for (const auto& al : s.top_albums) {
            out += "album " + al.album.title + " " + std::to_string(al.plays) + " star " +
                   std::to_string(al.album.starred_at.value_or(-1)) + "\n";
        }
        for (const auto& ar : s.top_artists) {
            out += "artist " + ar.name + " " + std::to_string(ar.plays) + "\n";
        }
        for (const auto& g : s.top_genres) {
            out += "genre " + g.name + " " + std::to_string(g.plays) + "\n";
        }
        for (const auto& bucket : s.timeline) {
            out +=
                bucket.plays != 0 ? bucket.label + " " + std::to_string(bucket.plays) + "\n" : "";
        }
        for (const auto* moment : {&s.first_play, &s.last_play}) {
            out += *moment ? "moment " + (*moment)->song.title + " star " +
                                 std::to_string((*moment)->song.starred_at.value_or(-1)) + "\n"
                           : "moment none\n";
        }
        return out;
    };
    auto check = [&](const std::string& after, std::int64_t now = kNow) {
        for (const StatsPeriod period :
             {StatsPeriod::Days7, StatsPeriod::Days30, StatsPeriod::Days365, StatsPeriod::All}) {
            const std::string fresh =
                shown(listening_stats(cat.db(), me, period, 0, 10, now, Source::Rows));
            for (int read = 0; read < 2; ++read) {
                EXPECT_EQ(shown(listening_stats(cat.db(), me, period, 0, 10, now)), fresh)
                    << after << ", " << stats_period_text(period) << ", read " << read;
            }
        }
    };
    check("no write");
    const std::vector<std::pair<std::string, std::function<void()>>> writes = {
        {"a play reported", [&] { cat.play(me, b, kNow - kHour / 2); }},
        {"a star on the top track and its album",
         [&] {
             cat.star(me, "track", a, 7);
             cat.star(me, "album", album, 8);
         }},
        {"a rating of the top track", [&] { cat.rate(me, "track", a, 4); }},
        {"the top track unavailable", [&] { cat.set_available(a, false); }},
        {"the top track available again", [&] { cat.set_available(a, true); }},
        {"a member of another library", [&] { cat.member(second, me); }},
        {"the artist renamed",
         [&] {
             cat.exec("UPDATE artist SET name = 'Renamed' WHERE id = ?", {artist.to_string()});
         }},
        {"a genre link removed",
         [&] { cat.exec("DELETE FROM track_genre WHERE track_id = ?", {a.to_string()}); }},
        {"a track retitled",
         [&] { cat.exec("UPDATE track SET title = 'c2' WHERE id = ?", {c.to_string()}); }},
        {"no longer a member of it",
         [&] {
             cat.exec("DELETE FROM library_member WHERE library_id = ? AND user_id = ?",
                      {second.to_string(), me.to_string()});
         }},
    };
    for (const auto& [name, write] : writes) {
        write();
        check(name);
    }
    // The next day's 7-day window has lost the plays of its first day.
    check("a day later", kNow + 5 * kDay + kHour);
}

// The counted listens and each list as plain statements over the play log, the reference the
// statistics must match row for row, ties included: ?1 the account, ?2 the lower bound, ?3 the
// limit (the offset for the days).
#define PLAIN_LISTENED                                                                             \
    "WITH counted AS (SELECT track_id, COUNT(*) AS plays, MAX(played_at) AS last_played FROM "     \
    "play_event WHERE user_id=?1 AND submission=1 AND played_at >= ?2 GROUP BY track_id), "        \
    "listened AS (SELECT c.track_id, c.plays, c.last_played, t.duration_ms, t.album_id, t.title, " \
    "(SELECT tp.artist_id FROM track_participant tp WHERE tp.track_id=t.id AND tp.role='artist' "  \
    "ORDER BY tp.position LIMIT 1) AS artist_id FROM counted c JOIN track t ON t.id=c.track_id "   \
    "JOIN library_member m ON m.library_id=t.library_id AND m.user_id=?1 WHERE "                   \
    "t.is_available=1) "
constexpr const char* kPlainTotals = PLAIN_LISTENED
    "SELECT SUM(l.plays), SUM(l.plays * l.duration_ms), COUNT(*), COUNT(DISTINCT l.album_id), "
    "COUNT(DISTINCT a.canonical_name) FROM listened l LEFT JOIN artist a ON a.id=l.artist_id";
constexpr const char* kPlainTracks = PLAIN_LISTENED
    "SELECT track_id, plays FROM listened ORDER BY plays DESC, last_played DESC, title COLLATE "
    "NOCASE, track_id LIMIT ?3";
constexpr const char* kPlainAlbums = PLAIN_LISTENED
    "SELECT l.album_id, SUM(l.plays) AS plays, MAX(l.last_played) AS latest, al.title AS title "
    "FROM listened l JOIN album al ON al.id=l.album_id GROUP BY l.album_id ORDER BY plays DESC, "
    "latest DESC, title COLLATE NOCASE, l.album_id LIMIT ?3";
constexpr const char* kPlainArtists = PLAIN_LISTENED
    "SELECT g.id, g.name, g.plays FROM (SELECT MIN(a.id) AS id, MIN(a.name) AS name, "
    "SUM(l.plays) AS plays, MAX(l.last_played) AS latest FROM listened l JOIN artist a ON "
    "a.id=l.artist_id GROUP BY a.canonical_name) g ORDER BY g.plays DESC, g.latest DESC, g.name "
    "COLLATE NOCASE, g.id LIMIT ?3";
constexpr const char* kPlainGenres = PLAIN_LISTENED
    "SELECT MIN(g.name) AS name, SUM(l.plays) AS plays, MAX(l.last_played) AS latest FROM "
    "listened l JOIN track_genre tg ON tg.track_id=l.track_id JOIN genre g ON g.id=tg.genre_id "
    "GROUP BY g.canonical_name ORDER BY plays DESC, latest DESC, name COLLATE NOCASE LIMIT ?3";
constexpr const char* kPlainDays =
    "SELECT (x - ((x % 86400000) + 86400000) % 86400000) / 86400000 AS day, COUNT(*), "
    "SUM(duration_ms) FROM (SELECT e.played_at + ?3 AS x, t.duration_ms FROM play_event e JOIN "
    "track t ON t.id=e.track_id JOIN library_member m ON m.library_id=t.library_id AND "
    "m.user_id=?1 WHERE e.user_id=?1 AND e.submission=1 AND e.played_at >= ?2 AND "
    "t.is_available=1) GROUP BY day ORDER BY day";
#undef PLAIN_LISTENED

// The rows of a plain statement, each column as text.
std::vector<std::vector<std::string>> plain(const storage::Database& db, const char* sql,
                                            const Uuid& account, std::int64_t from,
                                            std::int64_t third) {
    auto conn = db.acquire();
    auto stmt = conn->prepare(sql);
    stmt.bind(1, account.to_string());
    stmt.bind(2, from);
    if (std::string_view(sql).find("?3") != std::string_view::npos) {
        stmt.bind(3, third);
    }
    std::vector<std::vector<std::string>> out;
    while (stmt.step()) {
        const auto row = stmt.row();
        std::vector<std::string> columns;
        for (int i = 0; i < row.column_count(); ++i) {
            columns.push_back(row.is_null(i) ? "NULL" : std::string(row.text(i)));
        }
        out.push_back(std::move(columns));
    }
    return out;
}

TEST_F(StatisticsTest, EveryListMatchesThePlainStatementsThroughTies) {
    const Uuid other = cat.account("other");
    const Uuid shared = cat.library("shared", other);
    cat.member(shared, me);
    const Uuid closed = cat.library("closed", other); // not the account's: never counted
    const Uuid band = cat.artist(lib, "Band");
    const Uuid band2 = cat.artist(shared, "band");
    const Uuid solo = cat.artist(lib, "solo");
    const Uuid duo = cat.artist(lib, "Duo");
    const Uuid rock = cat.genre(lib, "Rock", "rock");
    const Uuid rock2 = cat.genre(shared, "rock", "rock");
    const Uuid jazz = cat.genre(lib, "jazz", "jazz");
    const Uuid pop = cat.genre(lib, "Pop", "pop");
    // Titles equal but for case, and equal outright: the id decides.
    const Uuid beta = cat.album(lib, "beta");
    const Uuid alpha = cat.album(lib, "Alpha");
    const Uuid alpha2 = cat.album(lib, "alpha");
    const Uuid gamma = cat.album(shared, "Gamma");
    struct Made {
        Uuid id;
        Uuid library;
    };
    std::vector<Made> tracks;
    auto make = [&](const Uuid& library, std::string title, std::optional<Uuid> album,
                    std::int64_t duration, std::optional<Uuid> artist, std::optional<Uuid> genre) {
        TrackSpec spec;
        spec.title = std::move(title);
        spec.album = album;
        spec.duration_ms = duration;
        const Uuid id = cat.track(library, spec);
        if (artist) {
            cat.credit(library, id, *artist, "artist", 0);
        }
        if (genre) {
            cat.tag(library, id, *genre);
        }
        tracks.push_back({id, library});
        return id;
    };
    const Uuid t1 = make(lib, "same", beta, 1000, band, rock);
    const Uuid t2 = make(lib, "Same", alpha, 2000, solo, jazz);
    const Uuid t3 = make(lib, "same", alpha2, 3000, duo, pop);
    const Uuid t4 = make(shared, "four", gamma, 4000, band2, rock2);
    const Uuid t5 = make(lib, "five", std::nullopt, 5000, std::nullopt, std::nullopt);
    const Uuid hidden = make(lib, "hidden", beta, 6000, solo, jazz);
    const Uuid elsewhere =
        make(closed, "elsewhere", std::nullopt, 7000, std::nullopt, std::nullopt);
    // A second album of an artist who has one already: the distinct albums outnumber the
    // artists, so neither total can stand in for the other.
    const Uuid t6 = make(lib, "six", cat.album(lib, "Delta"), 1500, solo, std::nullopt);
    // A second artist credit after the first: only the first counts.
    cat.credit(lib, t2, band, "artist", 1);
    cat.set_available(hidden, false);

    // Equal plays and equal latest listens across tracks, albums, artists and genres; one
    // listen long before the 30-day window (so that window reads its plays from the log), one
    // before 1970, now-playing reports, plays of hidden and invisible tracks.
    const std::int64_t at = kNow - 2 * kDay;
    for (const Uuid& t : {t1, t2, t3, t4}) {
        cat.play(me, t, at);
        cat.play(me, t, at - kHour);
    }
    cat.play(me, t5, at - kHour); // as many plays, an earlier latest one
    cat.play(me, t5, at - 3 * kDay);
    cat.play(me, t6, at - 4 * kDay);
    cat.play(me, t1, at, false);
    cat.play(me, hidden, at + 1);
    cat.play(me, hidden, at + 2);
    cat.play(me, elsewhere, at + 3);
    cat.play(me, t3, kNow - 200 * kDay);
    cat.play(me, t2, -5 * kHour);
    cat.play(other, t4, at + 5); // another account's listen

    struct Case {
        StatsPeriod period;
        std::int32_t offset;
        std::int64_t limit;
    };
    const Case cases[] = {
        {StatsPeriod::All, 0, 10},    {StatsPeriod::All, -600, 2}, {StatsPeriod::Days30, 0, 10},
        {StatsPeriod::Days30, 60, 3}, {StatsPeriod::Days7, 0, 1},  {StatsPeriod::Days365, 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(stats_period_text(c.period)) + " limit " +
                     std::to_string(c.limit));
        const auto s = stats(c.period, c.offset, c.limit);
        const std::int64_t from = s.from.value_or(std::numeric_limits<std::int64_t>::min());
        const std::int64_t offset_ms = std::int64_t{c.offset} * 60'000;
        const auto& db = cat.db();

        const auto totals = plain(db, kPlainTotals, me, from, c.limit);
        ASSERT_EQ(totals.size(), 1u);
        auto number = [](const std::string& text) { return text == "NULL" ? 0 : std::stoll(text); };
        EXPECT_EQ(s.totals.plays, number(totals[0][0]));
        EXPECT_EQ(s.totals.listening_ms, number(totals[0][1]));
        EXPECT_EQ(s.totals.tracks, number(totals[0][2]));
        EXPECT_EQ(s.totals.albums, number(totals[0][3]));
        EXPECT_EQ(s.totals.artists, number(totals[0][4]));

        std::vector<std::vector<std::string>> got;
        for (const auto& t : s.top_tracks) {
            got.push_back({t.song.id.to_string(), std::to_string(t.plays)});
        }
        EXPECT_EQ(got, plain(db, kPlainTracks, me, from, c.limit));

        got.clear();
        auto expected = plain(db, kPlainAlbums, me, from, c.limit);
        for (auto& row : expected) {
            row.resize(2);
        }
        for (const auto& a : s.top_albums) {
            got.push_back({a.album.id.to_string(), std::to_string(a.plays)});
        }
        EXPECT_EQ(got, expected);

        got.clear();
        for (const auto& a : s.top_artists) {
            got.push_back({a.id.to_string(), a.name, std::to_string(a.plays)});
        }
        EXPECT_EQ(got, plain(db, kPlainArtists, me, from, c.limit));

        got.clear();
        expected = plain(db, kPlainGenres, me, from, c.limit);
        for (auto& row : expected) {
            row.resize(2);
        }
        for (const auto& g : s.top_genres) {
            got.push_back({g.name, std::to_string(g.plays)});
        }
        EXPECT_EQ(got, expected);

        std::vector<DayRow> days;
        for (const auto& row : plain(db, kPlainDays, me, from, offset_ms)) {
            days.push_back({std::stoll(row[0]), std::stoll(row[1]), std::stoll(row[2])});
        }
        EXPECT_EQ(s.timeline,
                  fill_timeline(c.period, kNow, offset_ms, bucket_timeline(days, s.monthly)));
    }
    // The fixture has the ties it is meant to have.
    const auto all = stats(StatsPeriod::All);
    ASSERT_GE(all.top_albums.size(), 2u);
    ASSERT_GE(all.top_tracks.size(), 5u);
    EXPECT_EQ(all.top_albums[0].plays, all.top_albums[1].plays);
    EXPECT_EQ(all.top_tracks[0].plays, all.top_tracks[1].plays);
    EXPECT_EQ(all.top_tracks[2].plays, all.top_tracks[4].plays);
}

} // namespace
} // namespace tarnwick::services::statistics
