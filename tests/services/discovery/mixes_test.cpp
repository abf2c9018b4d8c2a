#include <gtest/gtest.h>

#include <blake3.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "catalog/albums.hpp"
#include "catalog/derivations.hpp"
#include "catalog/random_writes.hpp"
#include "catalog/reads_fixture.hpp"
#include "catalog/songs.hpp"
#include "library/scan/scan_job.hpp"
#include "services/discovery/mixes.hpp"
#include "services/discovery/search.hpp"
#include "storage/database.hpp"
#include "storage/deferred_indexes.hpp"
#include "storage/migrations.hpp"
#include "storage/plays/play_rollups.hpp"
#include "storage/plays/play_summary.hpp"
#include "util/service_error.hpp"

namespace tarnwick::services::discovery {
namespace {

using reads_test::TrackSpec;
using util::Uuid;

constexpr std::int64_t kDay = 86'400'000;
// Noon UTC on 2025-12-17: far from a day boundary at offset 0.
constexpr std::int64_t kNow = 20'439LL * kDay + kDay / 2;

// The genre offers ("genre|name") and the decades the mixes would offer the account at `now`.
template <typename Database, typename Account>
std::pair<std::vector<std::string>, std::vector<std::string>>
offers_and_decades(Database& db, const Account& account, const MixOptions& options,
                   std::int64_t now) {
    std::pair<std::vector<std::string>, std::vector<std::string>> out;
    auto conn = db.acquire();
    for (const auto& o : genre_candidates(*conn, account, options, now)) {
        out.first.push_back(o.kind.genre + "|" + o.genre.value_or(""));
    }
    for (const auto& o : decade_candidates(*conn, account, options, now)) {
        out.second.push_back(std::to_string(o.kind.decade));
    }
    return out;
}

// The first column of every row `sql` gives, in the statement's order.
template <typename Database>
std::vector<std::string> first_column(Database& db, const std::string& sql) {
    auto conn = db.acquire();
    auto stmt = conn->prepare(sql);
    std::vector<std::string> out;
    while (stmt.step()) {
        out.emplace_back(stmt.row().text(0));
    }
    return out;
}

// The rows a plain statement over the account's plays since `since` gives, each "first|second"
// when it has two columns: what the offers read through the summaries must equal.
template <typename Database, typename Account>
std::vector<std::string> plain_offer_rows(Database& db, const char* sql, const Account& account,
                                          const std::optional<std::string>& filter,
                                          std::int64_t since) {
    auto conn = db.acquire();
    auto stmt = conn->prepare(sql);
    stmt.bind(1, account.to_string());
    stmt.bind(2, filter);
    stmt.bind(3, since);
    std::vector<std::string> out;
    while (stmt.step()) {
        std::string row(stmt.row().text(0));
        if (stmt.row().column_count() > 1) {
            row += "|" + std::string(stmt.row().text(1));
        }
        out.push_back(std::move(row));
    }
    return out;
}

// A track's place in a mix without artists: its id's keyed hash under the day's seed.
Seed keyed(const Seed& seed, const Uuid& id) {
    Seed out{};
    blake3_hasher h;
    blake3_hasher_init_keyed(&h, seed.data());
    blake3_hasher_update(&h, id.bytes.data(), id.bytes.size());
    blake3_hasher_finalize(&h, out.data(), out.size());
    return out;
}

TEST(MixIds, ParseTakesExactlyTheWellFormedIds) {
    struct Case {
        std::string_view text;
        std::optional<std::string> id; // the rendered id, nothing when refused
    };
    const Case cases[] = {
        {"most-played", "most-played"},
        {"never-played", "never-played"},
        {"forgotten-favourites", "forgotten-favourites"},
        {"recently-added", "recently-added"},
        {"Most-Played", std::nullopt},
        {"most_played", std::nullopt},
        {"genre:Hip-Hop", "genre:hip hop"},
        {"genre:  hip   HOP!", "genre:hip hop"},
        {"genre:", std::nullopt},
        {"genre: -!", std::nullopt},
        {"Genre:rock", std::nullopt},
        {"decade:1990", "decade:1990"},
        {"decade:+1990", "decade:1990"},
        {"decade:01990", "decade:1990"},
        {"decade:1000", "decade:1000"},
        {"decade:2990", "decade:2990"},
        {"decade:1995", std::nullopt},
        {"decade:3000", std::nullopt},
        {"decade:990", std::nullopt},
        {"decade:-1990", std::nullopt},
        {"decade:", std::nullopt},
        {"decade:+", std::nullopt},
        {"decade: 1990", std::nullopt},
        {"decade:abc", std::nullopt},
        {"decade:99999999999999999999", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto kind = parse_mix_id(c.text);
        ASSERT_EQ(kind.has_value(), c.id.has_value()) << c.text;
        if (kind) {
            EXPECT_EQ(storage::mixes::mix_id(*kind), *c.id) << c.text;
        }
    }
}

TEST(MixOptionsTest, RangesAreCheckedAndDefaultsApplied) {
    const MixOptions defaults = into_options(json::MixQuery{});
    EXPECT_EQ(defaults.limit, 50);
    EXPECT_EQ(defaults.utc_offset_minutes, 0);
    EXPECT_TRUE(defaults.libraries.empty());
    struct Case {
        std::optional<std::int64_t> limit;
        std::optional<std::int32_t> offset;
        bool valid;
    };
    const Case cases[] = {{1, 840, true},
                          {100, -840, true},
                          {0, std::nullopt, false},
                          {101, std::nullopt, false},
                          {-1, std::nullopt, false},
                          {std::nullopt, 841, false},
                          {std::nullopt, -841, false}};
    for (const auto& c : cases) {
        json::MixQuery query;
        query.limit = c.limit;
        query.utc_offset_minutes = c.offset;
        if (c.valid) {
            EXPECT_NO_THROW(into_options(query));
        } else {
            EXPECT_THROW(into_options(query), util::ServiceError);
        }
    }
}

TEST(MixSeed, HashesTheDocumentedBytesAndDayFloorsAtTheOffset) {
    const Uuid account = *Uuid::parse("00112233-4455-6677-8899-aabbccddeeff");
    // The input spelled out byte by byte: context, account bytes in text order, id, zero, day.
    std::vector<std::uint8_t> input;
    for (char c : std::string_view("tarnwick-mix")) {
        input.push_back(static_cast<std::uint8_t>(c));
    }
    input.push_back(0);
    for (int i = 0; i < 16; ++i) {
        input.push_back(static_cast<std::uint8_t>(i * 0x11));
    }
    for (char c : std::string_view("never-played")) {
        input.push_back(static_cast<std::uint8_t>(c));
    }
    input.push_back(0);
    const std::uint8_t day_le[8] = {0xd7, 0x4f, 0, 0, 0, 0, 0, 0}; // 20439
    input.insert(input.end(), day_le, day_le + 8);
    Seed expected{};
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    blake3_hasher_update(&hasher, input.data(), input.size());
    blake3_hasher_finalize(&hasher, expected.data(), expected.size());

    EXPECT_EQ(mix_seed(account, storage::mixes::MixKind::never_played(), 20439), expected);
    char pivot[9];
    std::snprintf(pivot, sizeof pivot, "%02x%02x%02x%02x", expected[0], expected[1], expected[2],
                  expected[3]);
    EXPECT_EQ(seed_pivot(expected), pivot);

    // A play at 05:00 UTC on 1970-01-01 seen at -600 minutes is still on the previous day.
    EXPECT_EQ(local_day(5 * 3'600'000, -600), -1);
    EXPECT_EQ(local_day(kNow, 0), 20439);
    EXPECT_EQ(local_day(20439LL * kDay + 23 * 3'600'000 + 1'800'000, 60), 20440);
    EXPECT_EQ(local_day(20439LL * kDay + 1'800'000, -60), 20438);
}

MixTrack by(std::string artist) {
    return MixTrack{Uuid::v4(), std::nullopt, std::move(artist)};
}

std::vector<std::string> keys(const std::vector<MixTrack>& tracks) {
    std::vector<std::string> out;
    for (const auto& t : tracks) {
        out.push_back(t.artist_key);
    }
    return out;
}

TEST(SpreadArtists, CapsEachArtistAndSeparatesNeighbours) {
    struct Case {
        std::vector<std::string> artists;
        std::int64_t limit;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        // Cap 2 under 30: the third "a" is skipped, then the order alternates.
        {{"a", "a", "a", "b", "b"}, 25, {"a", "b", "a", "b"}},
        // One artist only: the cap of 5 at limit 50.
        {{"a", "a", "a", "a", "a", "a", "a"}, 50, {"a", "a", "a", "a", "a"}},
        // The limit stops the walk; nothing further is looked at.
        {{"a", "b", "c", "d"}, 1, {"a"}},
        // Cap 3 at 30..39; when only one artist remains, its tracks follow one another.
        {{"a", "a", "a", "a", "b"}, 30, {"a", "b", "a", "a"}},
        {{"a", "b", "b", "c"}, 50, {"a", "b", "c", "b"}},
    };
    for (const auto& c : cases) {
        std::vector<MixTrack> tracks;
        for (const auto& a : c.artists) {
            tracks.push_back(by(a));
        }
        EXPECT_EQ(keys(spread_artists(tracks, c.limit)), c.expected) << c.limit;
    }
}

TEST(SpreadArtists, TakesTheFirstRemainingTrackOfAnotherArtist) {
    std::vector<MixTrack> tracks = {by("a"), by("a"), by("b"), by("c")};
    const auto out = spread_artists(tracks, 50);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].id, tracks[0].id);
    EXPECT_EQ(out[1].id, tracks[2].id);
    EXPECT_EQ(out[2].id, tracks[1].id);
    EXPECT_EQ(out[3].id, tracks[3].id);
}

class MixesTest : public ::testing::Test {
protected:
    MixesTest() {
        me = cat.account("me");
        lib = cat.library("mine", me);
    }

    Uuid track(std::string title, std::int64_t created_at = 1,
               std::optional<std::int64_t> year = std::nullopt,
               std::optional<std::string> artwork = std::nullopt) {
        TrackSpec spec;
        spec.title = std::move(title);
        spec.created_at = created_at;
        spec.year = year;
        spec.artwork = std::move(artwork);
        return cat.track(lib, spec);
    }

    std::vector<Uuid> build(const storage::mixes::MixKind& kind, MixOptions options = {},
                            std::int64_t now = kNow) {
        auto conn = cat.db().acquire();
        std::vector<Uuid> out;
        for (const auto& t : build_mixes(*conn, me, kind, options, now)) {
            out.push_back(t.id);
        }
        return out;
    }

    static std::set<std::string> as_set(const std::vector<Uuid>& ids) {
        std::set<std::string> out;
        for (const auto& id : ids) {
            out.insert(id.to_string());
        }
        return out;
    }

    reads_test::Catalogue cat;
    Uuid me;
    Uuid lib;
};

TEST_F(MixesTest, ListensDecideMostAndNeverPlayed) {
    const Uuid once = track("once");
    const Uuid twice = track("twice");
    const Uuid only_now_playing = track("now playing only");
    const Uuid never = track("never");
    cat.play(me, once, kNow - 10);
    cat.play(me, twice, kNow - 50);
    cat.play(me, twice, kNow - 40);
    cat.play(me, only_now_playing, kNow - 5, false);

    EXPECT_EQ(build(storage::mixes::MixKind::most_played()), (std::vector<Uuid>{twice, once}));
    EXPECT_EQ(as_set(build(storage::mixes::MixKind::never_played())),
              as_set({only_now_playing, never}));
}

TEST_F(MixesTest, MostPlayedTiesGoToTheLatestListen) {
    const Uuid earlier = track("earlier");
    const Uuid later = track("later");
    cat.play(me, earlier, kNow - 100);
    cat.play(me, later, kNow - 50);
    EXPECT_EQ(build(storage::mixes::MixKind::most_played()), (std::vector<Uuid>{later, earlier}));
}

TEST_F(MixesTest, ForgottenFavouritesNeedAnOldStarAndNoRecentListen) {
    const std::int64_t d30 = 30 * kDay;
    const std::int64_t d90 = 90 * kDay;
    const Uuid forgotten = track("forgotten");
    const Uuid exactly_30 = track("starred exactly 30 days ago");
    const Uuid heard_at_90 = track("heard exactly 90 days ago");
    const Uuid heard_before_90 = track("heard 91 days ago");
    cat.star(me, "track", forgotten, kNow - d30 - 1);
    cat.star(me, "track", exactly_30, kNow - d30);
    cat.star(me, "track", heard_at_90, kNow - d90 * 2);
    cat.play(me, heard_at_90, kNow - d90);
    cat.star(me, "track", heard_before_90, kNow - d90 * 2);
    cat.play(me, heard_before_90, kNow - d90 - kDay);
    EXPECT_EQ(as_set(build(storage::mixes::MixKind::forgotten_favourites())),
              as_set({forgotten, heard_before_90}));
}

TEST_F(MixesTest, RecentlyAddedIsNewestFirstWithinThirtyDays) {
    const Uuid old_one = track("old", kNow - 30 * kDay - 1);
    const Uuid edge = track("edge", kNow - 30 * kDay);
    const Uuid newest = track("newest", kNow - 1);
    (void)old_one;
    EXPECT_EQ(build(storage::mixes::MixKind::recently_added()), (std::vector<Uuid>{newest, edge}));
}

TEST_F(MixesTest, TheSeededOrderHoldsForADayAndMovesWithIt) {
    std::vector<Uuid> all;
    for (int i = 0; i < 12; ++i) {
        all.push_back(track("t" + std::to_string(i)));
    }
    MixOptions options;
    const auto today = build(storage::mixes::MixKind::never_played(), options);
    EXPECT_EQ(today, build(storage::mixes::MixKind::never_played(), options, kNow + 3'600'000));
    EXPECT_EQ(as_set(today), as_set(all));

    // Every track its own artist: the order is the keyed hash order under today's seed.
    const Seed seed = mix_seed(me, storage::mixes::MixKind::never_played(), local_day(kNow, 0));
    auto expected = all;
    std::sort(expected.begin(), expected.end(),
              [&](const Uuid& a, const Uuid& b) { return keyed(seed, a) < keyed(seed, b); });
    EXPECT_EQ(today, expected);

    // The next local day reorders; an offset that reaches it does too.
    const auto tomorrow = build(storage::mixes::MixKind::never_played(), options, kNow + kDay);
    EXPECT_NE(today, tomorrow);
    options.utc_offset_minutes = 840; // noon UTC is 02:00 of the next local day
    EXPECT_EQ(build(storage::mixes::MixKind::never_played(), options, kNow), tomorrow);
}

TEST_F(MixesTest, VisibilityAndTheLibraryFilterApply) {
    const Uuid mine = track("mine");
    const Uuid gone = track("gone");
    cat.set_available(gone, false);
    const Uuid other_owner = cat.account("other");
    const Uuid foreign = cat.library("theirs", other_owner);
    const Uuid shared = cat.library("shared", other_owner);
    cat.member(shared, me);
    TrackSpec spec;
    spec.title = "foreign";
    cat.track(foreign, spec);
    spec.title = "shared";
    const Uuid in_shared = cat.track(shared, spec);

    EXPECT_EQ(as_set(build(storage::mixes::MixKind::never_played())), as_set({mine, in_shared}));
    MixOptions only_shared;
    only_shared.libraries = {shared};
    EXPECT_EQ(build(storage::mixes::MixKind::never_played(), only_shared),
              (std::vector<Uuid>{in_shared}));
    MixOptions not_mine;
    not_mine.libraries = {foreign};
    EXPECT_TRUE(build(storage::mixes::MixKind::never_played(), not_mine).empty());
}

TEST_F(MixesTest, ArtistKeysFallBackToDisplayThenId) {
    const Uuid artist = cat.artist(lib, "Same");
    std::vector<Uuid> credited;
    for (int i = 0; i < 4; ++i) {
        credited.push_back(track("credited " + std::to_string(i)));
        cat.credit(lib, credited.back(), artist, "artist", 0);
    }
    std::vector<Uuid> displayed;
    for (int i = 0; i < 3; ++i) {
        displayed.push_back(track("displayed " + std::to_string(i)));
        cat.exec("UPDATE track SET artist_display='Shown' WHERE id=?",
                 {displayed.back().to_string()});
    }
    const Uuid bare_a = track("bare a");
    const Uuid bare_b = track("bare b");
    MixOptions options;
    options.limit = 20; // cap 2 per artist key
    const auto out = build(storage::mixes::MixKind::never_played(), options);
    auto count_of = [&](const std::vector<Uuid>& group) {
        return std::count_if(out.begin(), out.end(), [&](const Uuid& id) {
            return std::find(group.begin(), group.end(), id) != group.end();
        });
    };
    EXPECT_EQ(count_of(credited), 2);
    EXPECT_EQ(count_of(displayed), 2);
    EXPECT_EQ(count_of({bare_a, bare_b}), 2); // each its own artist
}

TEST_F(MixesTest, ListingOffersNonEmptyMixesInOrder) {
    const Uuid other_owner = cat.account("other");
    const Uuid second = cat.library("second", other_owner);
    cat.member(second, me);
    const Uuid rock_a = cat.genre(lib, "Rock", "rock");
    const Uuid hiphop_a = cat.genre(lib, "Hip-Hop", "hip hop");
    const Uuid hiphop_b = cat.genre(second, "Hip Hop", "hip hop");
    const Uuid t1 = track("one", 1, 1994, reads_test::hash_of('1'));
    const Uuid t2 = track("two", 1, 1995, reads_test::hash_of('1'));
    const Uuid t3 = track("three", 1, 2001, reads_test::hash_of('2'));
    TrackSpec spec;
    spec.title = "four";
    spec.year = 999;
    const Uuid t4 = cat.track(second, spec);
    cat.tag(lib, t1, rock_a);
    cat.tag(lib, t2, hiphop_a);
    cat.tag(lib, t3, hiphop_a);
    cat.tag(second, t4, hiphop_b);
    cat.play(me, t1, kNow - kDay);

    const auto listed = list_mixes(cat.db(), me, MixOptions{}, kNow);
    std::vector<std::string> ids;
    for (const auto& m : listed) {
        ids.push_back(m.id);
    }
    // Rock has the listen; hip hop has more tracks; the 1990s decade has the listen.
    EXPECT_EQ(ids, (std::vector<std::string>{"most-played", "never-played", "genre:rock",
                                             "genre:hip hop", "decade:1990", "decade:2000"}));
    EXPECT_EQ(listed[3].genre, "Hip Hop");
    EXPECT_EQ(listed[3].track_count, 3);
    EXPECT_EQ(listed[4].decade, 1990);
    EXPECT_EQ(listed[1].artwork_hashes.size(), 2u); // distinct covers only
    EXPECT_EQ(listed[0].kind, "most_played");
}

// The candidates as plain statements over every visible track, the reference the mixes must
// match: ?1 the account, ?2 the library filter, then each kind's own parameters.
#define PLAIN_VISIBLE                                                                              \
    "SELECT t.id FROM track t JOIN library_member m ON m.library_id=t.library_id AND "             \
    "m.user_id=?1 WHERE t.is_available=1 AND (?2 IS NULL OR t.library_id IN (SELECT value FROM "   \
    "json_each(?2)))"
// ?3 the star cut-off, ?4 the listen cut-off.
// A library filter as the mixes take it, and as the plain statements bind it (a JSON array).
struct Filter {
    std::vector<Uuid> libraries;
    std::optional<std::string> json;
};

constexpr const char* kPlainForgotten =
    PLAIN_VISIBLE " AND EXISTS (SELECT 1 FROM user_star s WHERE s.user_id=?1 AND "
                  "s.entity_type='track' AND s.entity_id=t.id AND s.starred_at < ?3) AND NOT "
                  "EXISTS (SELECT 1 FROM play_event e WHERE e.user_id=?1 AND e.submission=1 AND "
                  "e.track_id=t.id AND e.played_at >= ?4)";
// ?3 the cut-off.
constexpr const char* kPlainRecent =
    PLAIN_VISIBLE " AND t.created_at >= ?3 ORDER BY t.created_at DESC, t.id";
// ?3 the canonical genre name.
constexpr const char* kPlainGenre =
    PLAIN_VISIBLE " AND EXISTS (SELECT 1 FROM track_genre tg JOIN genre g ON g.id=tg.genre_id "
                  "WHERE tg.track_id=t.id AND g.canonical_name=?3)";
// ?3 the listen cut-off: (canonical, name) of the three genres offered.
constexpr const char* kPlainOffers =
    "WITH visible AS (" PLAIN_VISIBLE "), pairs AS (SELECT g.canonical_name AS canonical, g.name "
    "AS name, v.id AS track_id FROM visible v JOIN track_genre tg ON tg.track_id=v.id JOIN genre "
    "g ON g.id=tg.genre_id WHERE g.canonical_name <> ''), tracks AS (SELECT DISTINCT canonical, "
    "track_id FROM pairs), listens AS (SELECT track_id, COUNT(*) AS n FROM play_event WHERE "
    "user_id=?1 AND submission=1 AND played_at >= ?3 GROUP BY track_id), named AS (SELECT "
    "canonical, MIN(name) AS name FROM pairs GROUP BY canonical), counted AS (SELECT "
    "x.canonical, COALESCE(SUM(l.n), 0) AS plays, COUNT(*) AS tracks FROM tracks x LEFT JOIN "
    "listens l ON l.track_id=x.track_id GROUP BY x.canonical) SELECT n.canonical, n.name FROM "
    "named n JOIN counted c ON c.canonical=n.canonical ORDER BY c.plays DESC, c.tracks DESC, "
    "n.name COLLATE NOCASE, n.canonical LIMIT 3";
// ?3 the decade's first year.
constexpr const char* kPlainDecade = PLAIN_VISIBLE " AND t.year BETWEEN ?3 AND ?3 + 9";
// ?3 the listen cut-off: the two decades offered.
constexpr const char* kPlainDecades =
    "WITH visible AS (SELECT t.id, t.year FROM track t JOIN library_member m ON "
    "m.library_id=t.library_id AND m.user_id=?1 WHERE t.is_available=1 AND (?2 IS NULL OR "
    "t.library_id IN (SELECT value FROM json_each(?2))) AND t.year BETWEEN 1000 AND 2999), "
    "listens AS (SELECT track_id, COUNT(*) AS n FROM play_event WHERE user_id=?1 AND "
    "submission=1 AND played_at >= ?3 GROUP BY track_id) SELECT (v.year / 10) * 10 AS decade "
    "FROM visible v LEFT JOIN listens l ON l.track_id=v.id GROUP BY decade ORDER BY "
    "COALESCE(SUM(l.n), 0) DESC, COUNT(*) DESC, decade DESC LIMIT 2";
// Never played: no submitted listen of the account.
constexpr const char* kPlainNever =
    PLAIN_VISIBLE " AND NOT EXISTS (SELECT 1 FROM play_event e WHERE e.user_id=?1 AND "
                  "e.submission=1 AND e.track_id=t.id)";
#undef PLAIN_VISIBLE

TEST_F(MixesTest, CandidatesMatchThePlainStatementsOverEveryVisibleTrack) {
    const Uuid other = cat.account("other");
    const Uuid shared = cat.library("shared", other);
    cat.member(shared, me);
    const Uuid closed = cat.library("closed", other); // not the account's
    struct Genre {
        Uuid library;
        const char* name;
        const char* canonical;
    };
    const Genre genres[] = {
        {lib, "Rock", "rock"},    {shared, "ROCK", "rock"}, {closed, "rock", "rock"},
        {lib, "jazz", "jazz"},    {shared, "Jazz", "jazz"}, {lib, "Pop", "pop"},
        {closed, "Folk", "folk"}, {shared, "Folk", "folk"}, {lib, "Blues", "blues"},
    };
    std::vector<Uuid> genre_ids;
    for (const auto& g : genres) {
        genre_ids.push_back(cat.genre(g.library, g.name, g.canonical));
    }
    // Tracks in each library, some unavailable, added at various times, each tagged with some
    // of its own library's genres, some starred long ago or lately, some heard within 90 days.
    const Uuid libraries[] = {lib, shared, closed};
    for (int i = 0; i < 60; ++i) {
        const Uuid library = libraries[i % 3];
        TrackSpec spec;
        spec.title = "t" + std::to_string(i);
        spec.created_at = kNow - (i % 7) * 9 * kDay;
        spec.available = i % 5 != 4;
        if (i % 11 != 0) {
            spec.year = i % 13 == 5 ? 999 : 1975 + (i % 4) * 6; // 1975, 1981, 1987, 1993
        }
        const Uuid t = cat.track(library, spec);
        for (std::size_t g = 0; g < std::size(genres); ++g) {
            if (genres[g].library == library && (i + static_cast<int>(g)) % 3 != 0) {
                cat.tag(library, t, genre_ids[g]);
            }
        }
        if (i % 4 == 0) {
            cat.star(me, "track", t, kNow - (i % 8 == 0 ? 40 : 10) * kDay);
        }
        if (i % 6 == 1) {
            cat.play(me, t, kNow - (i % 12 == 1 ? 5 : 120) * kDay);
        }
        if (i % 9 == 2) {
            cat.play(me, t, kNow - kDay);
            cat.play(me, t, kNow - kDay, false);
        }
        if (i % 10 == 3) {
            cat.star(other, "track", t, kNow - 50 * kDay);
            cat.play(other, t, kNow - kDay);
        }
    }
    // Genres (and a decade) that would lead the offers if unavailable or invisible tracks and
    // their listens counted.
    for (int i = 0; i < 30; ++i) {
        TrackSpec spec;
        spec.title = "extra" + std::to_string(i);
        spec.available = i >= 15;
        spec.year = 2001;
        const Uuid library = i < 15 ? lib : closed;
        const Uuid t = cat.track(library, spec);
        cat.tag(library, t, genre_ids[i < 15 ? 8 : 6]); // Blues, the closed library's Folk
        cat.play(me, t, kNow - 2 * kDay);
    }

    auto plain = [&](const char* sql, const std::optional<std::string>& filter,
                     std::vector<std::string> rest) {
        auto conn = cat.db().acquire();
        auto stmt = conn->prepare(sql);
        stmt.bind(1, me.to_string());
        stmt.bind(2, filter);
        for (std::size_t i = 0; i < rest.size(); ++i) {
            stmt.bind(static_cast<int>(i + 3), rest[i]);
        }
        std::vector<std::string> out;
        while (stmt.step()) {
            std::string row(stmt.row().text(0));
            if (stmt.row().column_count() > 1) {
                row += "|" + std::string(stmt.row().text(1));
            }
            out.push_back(std::move(row));
        }
        return out;
    };
    auto texts = [](const std::vector<Uuid>& ids) {
        std::vector<std::string> out;
        for (const auto& id : ids) {
            out.push_back(id.to_string());
        }
        return out;
    };
    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };

    const Filter filters[] = {
        {{}, std::nullopt},
        {{shared}, "[\"" + shared.to_string() + "\"]"},
        {{closed}, "[\"" + closed.to_string() + "\"]"},
    };
    const std::string star_cut = std::to_string(kNow - 30 * kDay);
    const std::string listen_cut = std::to_string(kNow - 90 * kDay);
    auto every_mix_matches = [&] {
        for (const auto& f : filters) {
            SCOPED_TRACE(f.json.value_or("every library"));
            MixOptions options;
            options.libraries = f.libraries;
            options.limit = 100; // every candidate, each its own artist

            std::vector<std::string> offered;
            {
                auto conn = cat.db().acquire();
                for (const auto& o : genre_candidates(*conn, me, options, kNow)) {
                    offered.push_back(o.kind.genre + "|" + o.genre.value_or(""));
                }
            }
            EXPECT_EQ(offered, plain(kPlainOffers, f.json, {listen_cut}));

            for (const char* canonical : {"rock", "jazz", "folk", "pop"}) {
                EXPECT_EQ(
                    sorted(texts(build(storage::mixes::MixKind::of_genre(canonical), options))),
                    sorted(plain(kPlainGenre, f.json, {canonical})))
                    << canonical;
            }
            std::vector<std::string> decades;
            {
                auto conn = cat.db().acquire();
                for (const auto& o : decade_candidates(*conn, me, options, kNow)) {
                    decades.push_back(std::to_string(o.kind.decade));
                }
            }
            EXPECT_EQ(decades, plain(kPlainDecades, f.json, {listen_cut}));
            for (std::int64_t decade : {1970, 1980, 1990, 2000}) {
                EXPECT_EQ(sorted(texts(build(storage::mixes::MixKind::of_decade(decade), options))),
                          sorted(plain(kPlainDecade, f.json, {std::to_string(decade)})))
                    << decade;
            }
            EXPECT_EQ(
                sorted(texts(build(storage::mixes::MixKind::forgotten_favourites(), options))),
                sorted(plain(kPlainForgotten, f.json, {star_cut, listen_cut})));
            EXPECT_EQ(texts(build(storage::mixes::MixKind::recently_added(), options)),
                      plain(kPlainRecent, f.json, {std::to_string(kNow - 30 * kDay)}));
        }
    };
    every_mix_matches();
    // Albums of two genres, for the readers below that walk a genre's tracks to their albums.
    for (int i = 0; i < 6; ++i) {
        const Uuid library = i < 4 ? lib : shared;
        const Uuid album = cat.album(library, "album" + std::to_string(i % 3));
        const Uuid t = cat.track(library, {.title = "on album " + std::to_string(i),
                                           .album = album,
                                           .year = 1981 + i % 2,
                                           .available = i != 5});
        cat.tag(library, t, genre_ids[i < 4 ? 0 : 1]); // lib's Rock, shared's ROCK
        cat.tag(library, t, genre_ids[i < 4 ? 3 : 4]); // the jazz rows
    }
    // The other readers that name one of the deferrable indexes with INDEXED BY (the genre
    // list, a genre's albums, the song walk of a listing, the year derivation), each answer as
    // one text: they must answer the same while the indexes are gone, from other plans.
    const auto every_reader = [&] {
        // Writes that change no answer move the album and genre tables' counters, so that the
        // genre list and a genre's album order, both remembered, are read again rather than
        // kept from before the drop.
        cat.exec("UPDATE album SET title = title");
        cat.exec("UPDATE genre SET name = name");
        std::vector<std::string> out;
        for (const auto& g : catalog::list_genres(cat.db(), {}, me)) {
            out.push_back("genre " + g.name + " " + std::to_string(g.song_count) + " " +
                          std::to_string(g.album_count));
        }
        for (const char* canonical : {"rock", "jazz"}) {
            catalog::AlbumListQuery query;
            query.list_type = catalog::AlbumListType::ByGenre;
            query.genre = canonical;
            query.limit = 100;
            for (const auto& album : catalog::list_albums(cat.db(), me, query)) {
                out.push_back(std::string("album of ") + canonical + " " + album.title);
            }
        }
        SearchPages pages;
        pages.songs.limit = 500;
        for (const auto& song : list_everything(cat.db(), me, {}, pages).songs) {
            out.push_back("song " + song.title);
        }
        cat.exec("DELETE FROM library_year_tracks", {});
        {
            auto guard = storage::write_lock(cat.db());
            auto tx = storage::begin_immediate(cat.db());
            for (const Uuid& library : {lib, shared, closed}) {
                catalog::rederive_library(*tx, library);
            }
            tx.commit();
        }
        const auto years = first_column(
            cat.db(), "SELECT year || ' ' || tracks FROM library_year_tracks ORDER BY library_id, "
                      "year");
        EXPECT_FALSE(years.empty());
        for (const auto& line : years) {
            out.push_back("year " + line);
        }
        return out;
    };
    const auto readers_before = every_reader();
    for (const char* expected :
         {"album of rock album0", "album of jazz album2", "song on album 3"}) {
        EXPECT_NE(std::find(readers_before.begin(), readers_before.end(), expected),
                  readers_before.end())
            << expected;
    }
    // While a large first scan has dropped the track indexes only readers use, every mix
    // answers the same from other plans: none of its statements may name one of them.
    {
        auto guard = storage::write_lock(cat.db());
        auto tx = storage::begin_immediate(cat.db());
        ASSERT_EQ(storage::defer_indexes(*tx, library::scan::deferrable_track_indexes),
                  library::scan::deferrable_track_indexes.size());
        tx.commit();
    }
    {
        SCOPED_TRACE("the scan's deferred indexes dropped");
        every_mix_matches();
        EXPECT_EQ(every_reader(), readers_before);
    }
    // The fixture offers what it is meant to: more than three genres, forgotten favourites.
    MixOptions options;
    options.limit = 100;
    EXPECT_FALSE(build(storage::mixes::MixKind::forgotten_favourites(), options).empty());
    EXPECT_GE(build(storage::mixes::MixKind::recently_added(), options).size(), 2u);
}

// Never played is found empty without a walk when every visible library that owes nothing has
// as many available tracks (by its derived year counts and its tracks without a year) as the
// account has played of them: each step below makes or ends one never-played track in one of the
// ways the counts see it, and never played is the plain statement's set throughout (and the one
// named), derived or owed, with and without the library filter.
TEST_F(MixesTest, NeverPlayedIsEmptyExactlyWhenEveryVisibleTrackWasHeard) {
    const Uuid other = cat.account("other");
    const Uuid shared = cat.library("shared", other);
    cat.member(shared, me);
    const Uuid closed = cat.library("closed", other); // not the account's
    const Uuid a = track("a", 1, 1990);
    const Uuid b = track("b", 1, std::nullopt);
    const Uuid hidden = cat.track(lib, {.title = "hidden", .year = 1991, .available = false});
    const Uuid s = cat.track(shared, {.title = "s", .year = 2004});
    cat.track(closed, {.title = "closed, never heard", .year = 1990});
    for (const Uuid& t : {a, b, s}) {
        cat.play(me, t, kNow - 100 * kDay);
    }
    cat.play(me, a, kNow - kDay, false); // not a listen
    const auto run = [&](const std::string& sql, std::vector<std::optional<std::string>> args) {
        auto conn = cat.db().acquire();
        auto stmt = conn->prepare(sql);
        for (std::size_t i = 0; i < args.size(); ++i) {
            stmt.bind(static_cast<int>(i + 1), args[i]);
        }
        stmt.run();
    };
    const auto derive = [&] {
        for (const Uuid& library : {lib, shared, closed}) {
            auto guard = storage::write_lock(cat.db());
            auto tx = storage::begin_immediate(cat.db());
            const auto owed = catalog::owed_derivations(*tx, library);
            catalog::rederive_library(*tx, library);
            catalog::settle_derivations(*tx, library, owed);
            tx.commit();
        }
    };
    const auto owe = [&](const Uuid& library) {
        auto guard = storage::write_lock(cat.db());
        auto tx = storage::begin_immediate(cat.db());
        catalog::mark_derivations_owed(*tx, library);
        tx.commit();
    };
    const auto unplay = [&](const Uuid& t) {
        run("DELETE FROM play_event WHERE user_id = ? AND track_id = ?",
            {me.to_string(), t.to_string()});
        auto conn = cat.db().acquire();
        storage::plays::recount_track_plays(*conn, me.to_string(), t.to_string());
        storage::plays::recount_album_plays(*conn, me.to_string(), t.to_string());
    };
    std::optional<Uuid> added;
    struct Step {
        const char* what;
        std::function<void()> write;
        std::set<std::string> never; // titles
    };
    const Step steps[] = {
        {"every visible track heard", [] {}, {}},
        {"the listens of a track deleted", [&] { unplay(a); }, {"a"}},
        {"heard again", [&] { cat.play(me, a, kNow - kDay); }, {}},
        {"an unheard track made available",
         [&] {
             run("UPDATE track SET is_available = 1 WHERE id = ?", {hidden.to_string()});
             owe(lib);
         },
         {"hidden"}},
        {"the same, derived", derive, {"hidden"}},
        {"heard", [&] { cat.play(me, hidden, kNow - kDay); }, {}},
        {"a track without a year added in the shared library",
         [&] {
             added = cat.track(shared, {.title = "added"});
             owe(shared);
         },
         {"added"}},
        {"the same, derived", derive, {"added"}},
        {"a heard track's year cleared, derived",
         [&] {
             run("UPDATE track SET year = NULL WHERE id = ?", {a.to_string()});
             owe(lib);
             derive();
         },
         {"added"}},
        {"heard", [&] { cat.play(me, *added, kNow - kDay); }, {}},
        {"the listens of a track without a year deleted", [&] { unplay(b); }, {"b"}},
        {"that track made unavailable, derived",
         [&] {
             run("UPDATE track SET is_available = 0 WHERE id = ?", {b.to_string()});
             owe(lib);
             derive();
         },
         {}},
        {"a heard track deleted, then a track of the shared library unheard",
         [&] {
             run("DELETE FROM track WHERE id = ?", {s.to_string()});
             owe(shared);
             derive();
             unplay(*added);
         },
         {"added"}},
    };
    derive();
    const std::string shared_only = "[\"" + shared.to_string() + "\"]";
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.write();
        for (const std::optional<std::string>& filter :
             {std::optional<std::string>(), std::optional(shared_only)}) {
            SCOPED_TRACE(filter.value_or("every library"));
            MixOptions options;
            if (filter) {
                options.libraries = {shared};
            }
            std::set<std::string> plain;
            {
                auto conn = cat.db().acquire();
                auto stmt = conn->prepare(kPlainNever);
                stmt.bind(1, me.to_string());
                stmt.bind(2, filter);
                while (stmt.step()) {
                    plain.emplace(stmt.row().text(0));
                }
            }
            EXPECT_EQ(as_set(build(storage::mixes::MixKind::never_played(), options)), plain);
            std::set<std::string> titles;
            {
                auto conn = cat.db().acquire();
                for (const auto& id : plain) {
                    auto stmt = conn->prepare("SELECT title FROM track WHERE id = ?");
                    stmt.bind(1, id);
                    stmt.step();
                    titles.emplace(stmt.row().text(0));
                }
            }
            std::set<std::string> expected;
            for (const auto& title : step.never) {
                if (!filter || title == std::string("added")) {
                    expected.insert(title);
                }
            }
            EXPECT_EQ(titles, expected);
        }
    }
}

TEST_F(MixesTest, OffersCountOnlyVisibleTracksWhenListensTie) {
    // No listens in the window: the offers are ranked by visible tracks, then by name (genres) or
    // the later decade. Unavailable tracks and another library's tracks of the same name would
    // change the order if they counted.
    const Uuid other = cat.account("other");
    const Uuid closed = cat.library("closed", other);
    const Uuid a = cat.genre(lib, "Alpha", "alpha");
    const Uuid b = cat.genre(lib, "Beta", "beta");
    const Uuid c = cat.genre(lib, "Gamma", "gamma");
    const Uuid c_closed = cat.genre(closed, "Gamma", "gamma");
    const Uuid d = cat.genre(lib, "Delta", "delta");
    auto add = [&](const Uuid& library, const Uuid& genre, std::int64_t year, bool available,
                   int count) {
        for (int i = 0; i < count; ++i) {
            TrackSpec spec;
            spec.title = "x";
            spec.year = year;
            spec.available = available;
            const Uuid t = cat.track(library, spec);
            cat.tag(library, t, genre);
            cat.play(me, t, kNow - 200 * kDay); // outside the window
        }
    };
    add(lib, a, 1981, true, 3);
    add(lib, b, 1992, true, 2);
    add(lib, b, 1993, false, 3);
    add(lib, c, 1974, true, 2);
    add(closed, c_closed, 1995, true, 3);
    add(lib, d, 1970, true, 1);
    auto conn = cat.db().acquire();
    std::vector<std::string> genres;
    for (const auto& o : genre_candidates(*conn, me, {}, kNow)) {
        genres.push_back(o.kind.genre + "|" + o.genre.value_or(""));
    }
    EXPECT_EQ(genres, (std::vector<std::string>{"alpha|Alpha", "beta|Beta", "gamma|Gamma"}));
    std::vector<std::int64_t> decades;
    for (const auto& o : decade_candidates(*conn, me, {}, kNow)) {
        decades.push_back(o.kind.decade);
    }
    // 1980s and 1970s: 3 visible tracks each, the later first; the 1990s: 2 visible, not 8.
    EXPECT_EQ(decades, (std::vector<std::int64_t>{1980, 1970}));
    // A listen in the window of another library's track changes nothing; one of a visible
    // track leads.
    auto offered_decades = [&] {
        std::vector<std::int64_t> out;
        for (const auto& o : decade_candidates(*conn, me, {}, kNow)) {
            out.push_back(o.kind.decade);
        }
        return out;
    };
    cat.play(me, cat.track(closed, TrackSpec{.title = "y", .year = 1992}), kNow - kDay);
    EXPECT_EQ(offered_decades(), (std::vector<std::int64_t>{1980, 1970}));
    cat.play(me, cat.track(lib, TrackSpec{.title = "z", .year = 1999}), kNow - kDay);
    EXPECT_EQ(offered_decades(), (std::vector<std::int64_t>{1990, 1980}));
}

// Never played as the plain statement chooses it: every visible track without a listen, in the
// rotation at the day's pivot, the first 2000.
constexpr const char* kPlainNeverPlayed =
    "SELECT t.id FROM track t JOIN library_member m ON m.library_id=t.library_id AND "
    "m.user_id=?1 WHERE t.is_available=1 AND (?2 IS NULL OR t.library_id IN (SELECT value FROM "
    "json_each(?2))) AND NOT EXISTS (SELECT 1 FROM play_event e WHERE e.user_id=?1 AND "
    "e.submission=1 AND e.track_id=t.id) ORDER BY (t.id < ?3), t.id LIMIT 2000";
// A genre (?4 its canonical name) likewise: every visible track linked to a genre row of that
// name, in the rotation, the first 2000.
constexpr const char* kPlainGenreRotation =
    "SELECT t.id FROM track t JOIN library_member m ON m.library_id=t.library_id AND "
    "m.user_id=?1 WHERE t.is_available=1 AND (?2 IS NULL OR t.library_id IN (SELECT value FROM "
    "json_each(?2))) AND EXISTS (SELECT 1 FROM track_genre tg JOIN genre g ON g.id=tg.genre_id "
    "WHERE tg.track_id=t.id AND g.canonical_name=?4) ORDER BY (t.id < ?3), t.id LIMIT 2000";

TEST_F(MixesTest, RotationsAtThePivotAreCutAtTheCandidateCap) {
    const Uuid other = cat.account("other");
    const Uuid shared = cat.library("shared", other);
    cat.member(shared, me);
    const Uuid closed = cat.library("closed", other);
    // 3,600 tracks whose ids spread over the pivot's range: a tenth in a library not the
    // account's, a seventh unavailable, a fifth heard by the account, others heard by another
    // account only or only reported as now playing; about 2,200 visible and never heard, so the
    // cap cuts the rotation. One statement, as the fixture's single inserts would take long.
    cat.exec("WITH RECURSIVE s(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM s WHERE n < 3599) "
             "INSERT INTO track (id, library_id, relative_path, file_size, file_modified_at, "
             "quick_hash, full_hash, title, duration_ms, is_available, created_at, updated_at) "
             "SELECT printf('%08x-0000-4000-8000-%012x', (n * 2654435761) % 4294967296, n), "
             "CASE WHEN n % 10 = 9 THEN ?3 WHEN n % 3 = 0 THEN ?2 ELSE ?1 END, n || '.flac', 100, "
             "1, printf('%064x', n), printf('%064x', n), 't' || n, 1000, n % 7 <> 3, 1, 1 FROM s",
             {lib.to_string(), shared.to_string(), closed.to_string()});
    cat.exec("INSERT INTO play_event (user_id, track_id, submission, played_at) SELECT ?1, id, 1, "
             "?3 FROM track WHERE rowid % 5 = 1 UNION ALL SELECT ?2, id, 1, ?3 FROM track WHERE "
             "rowid % 11 = 2 UNION ALL SELECT ?1, id, 0, ?3 FROM track WHERE rowid % 13 = 4",
             {me.to_string(), other.to_string(), std::to_string(kNow - kDay)});
    cat.exec("INSERT INTO play_summary (user_id, track_id, play_count, last_played_at) SELECT "
             "user_id, track_id, COUNT(*), MAX(played_at) FROM play_event WHERE submission = 1 "
             "GROUP BY user_id, track_id");
    // Four in five tracks carry their library's genre of the name "rock" (spelt differently in
    // each library), the others a genre "jazz": about 2,200 visible rock tracks.
    cat.genre(lib, "Rock", "rock");
    cat.genre(shared, "ROCK", "rock");
    cat.genre(closed, "rock", "rock");
    cat.genre(lib, "Jazz", "jazz");
    cat.exec("INSERT INTO track_genre (track_id, genre_id, library_id) SELECT t.id, g.id, "
             "t.library_id FROM track t JOIN genre g ON g.library_id=t.library_id AND "
             "g.canonical_name = CASE WHEN t.rowid % 5 = 0 THEN 'jazz' ELSE 'rock' END");

    const Filter filters[] = {
        {{}, std::nullopt},
        {{shared}, "[\"" + shared.to_string() + "\"]"},
    };
    struct Case {
        storage::mixes::MixKind kind;
        const char* plain;
    };
    const Case cases[] = {
        {storage::mixes::MixKind::never_played(), kPlainNeverPlayed},
        {storage::mixes::MixKind::of_genre("rock"), kPlainGenreRotation},
    };
    for (const auto& c : cases) {
        // Three days in a row, whatever pivots the account's seeds give them, and the first day
        // after them whose pivot lies in the upper half of the id range. The account's id is
        // random, so any given day may have its pivot so low that the ids at or past it alone
        // fill the cap; in the upper half they are about half the candidates, fewer than the
        // cap, and the rotation is cut with ids from both sides. A day's pivot lies there with
        // even odds, so 64 days find one all but surely.
        std::vector<std::int64_t> days = {0, 1, 2};
        for (std::int64_t day = 3; day < 3 + 64; ++day) {
            if (seed_pivot(mix_seed(me, c.kind, local_day(kNow + day * kDay, 0))) >= "80000000") {
                days.push_back(day);
                break;
            }
        }
        ASSERT_EQ(days.size(), 4u)
            << storage::mixes::mix_id(c.kind) << ": no pivot in the upper half";
        bool cut_with_both_sides = false;
        for (const auto& f : filters) {
            for (const std::int64_t day : days) {
                SCOPED_TRACE(storage::mixes::mix_id(c.kind) + " " +
                             f.json.value_or("every library") + " day " + std::to_string(day));
                const std::int64_t now = kNow + day * kDay;
                const Seed seed = mix_seed(me, c.kind, local_day(now, 0));
                const std::string pivot = seed_pivot(seed);
                std::vector<Uuid> expected;
                {
                    auto conn = cat.db().acquire();
                    auto stmt = conn->prepare(c.plain);
                    stmt.bind(1, me.to_string()).bind(2, f.json).bind(3, pivot);
                    if (c.kind.type == storage::mixes::MixKind::Type::Genre) {
                        stmt.bind(4, c.kind.genre);
                    }
                    while (stmt.step()) {
                        expected.push_back(*Uuid::parse(stmt.row().text(0)));
                    }
                }
                const auto below =
                    std::count_if(expected.begin(), expected.end(),
                                  [&](const Uuid& id) { return id.to_string() < pivot; });
                if (expected.size() == 2000 && below > 0 &&
                    below < static_cast<std::ptrdiff_t>(expected.size())) {
                    cut_with_both_sides = true;
                }
                // No artists: each track is its own artist, so the mix is the candidates in the
                // keyed hash order of the day's seed.
                std::stable_sort(
                    expected.begin(), expected.end(),
                    [&](const Uuid& a, const Uuid& b) { return keyed(seed, a) < keyed(seed, b); });
                MixOptions options;
                options.libraries = f.libraries;
                options.limit = 5000; // every candidate
                EXPECT_EQ(build(c.kind, options, now), expected);
            }
        }
        // The fixture reaches what it is meant to: a cut rotation taking ids from both sides.
        EXPECT_TRUE(cut_with_both_sides) << storage::mixes::mix_id(c.kind);
    }
}

TEST_F(MixesTest, TheSpreadWalksAsFarIntoTheCandidatesAsTheArtistCapsNeed) {
    // 400 tracks of the 1990s: nine in ten by one artist, the rest by twenty others two each
    // (a few credited second behind the first artist's name, or with no credit at all); some
    // covers. Filling a mix past the first artist's cap walks deep into the candidates.
    const Uuid lead = cat.artist(lib, "Lead");
    std::vector<Uuid> others;
    for (int i = 0; i < 20; ++i) {
        others.push_back(cat.artist(lib, "Other " + std::to_string(i)));
    }
    for (int i = 0; i < 400; ++i) {
        TrackSpec spec;
        spec.title = "t" + std::to_string(i);
        spec.year = 1990 + i % 10;
        if (i % 7 == 0) {
            spec.artwork = reads_test::hash_of(static_cast<char>('1' + i % 3));
        }
        const Uuid t = cat.track(lib, spec);
        if (i % 10 != 3) {
            cat.credit(lib, t, lead, "artist", 0);
        } else if (i % 40 == 13) {
            cat.credit(lib, t, lead, "artist", 1);
            cat.credit(lib, t, others[static_cast<std::size_t>(i / 10 % 20)], "artist", 0);
        } else if (i % 40 != 23) {
            cat.credit(lib, t, others[static_cast<std::size_t>(i / 10 % 20)], "artist", 0);
        }
    }
    // The mix as the plain statements give it: every candidate's details, the detailed ones in
    // the seeded order, spread.
    const storage::mixes::MixKind kind = storage::mixes::MixKind::of_decade(1990);
    const Seed seed = mix_seed(me, kind, local_day(kNow, 0));
    std::vector<MixTrack> ordered;
    {
        auto conn = cat.db().acquire();
        auto stmt = conn->prepare(
            "SELECT t.id, t.artwork_hash, COALESCE((SELECT a.canonical_name FROM "
            "track_participant tp JOIN artist a ON a.id=tp.artist_id WHERE tp.track_id=t.id AND "
            "tp.role='artist' ORDER BY tp.position LIMIT 1), t.artist_display, t.id) FROM track t "
            "WHERE t.year BETWEEN 1990 AND 1999");
        while (stmt.step()) {
            const auto row = stmt.row();
            ordered.push_back(
                {*Uuid::parse(row.text(0)),
                 row.is_null(1) ? std::nullopt : std::optional<std::string>(row.text(1)),
                 std::string(row.text(2))});
        }
    }
    std::stable_sort(ordered.begin(), ordered.end(), [&](const MixTrack& a, const MixTrack& b) {
        return keyed(seed, a.id) < keyed(seed, b.id);
    });
    ASSERT_EQ(ordered.size(), 400u);
    auto described = [](const std::vector<MixTrack>& tracks) {
        std::vector<std::string> out;
        for (const auto& t : tracks) {
            out.push_back(t.id.to_string() + " " + t.artwork_hash.value_or("-") + " " +
                          t.artist_key);
        }
        return out;
    };
    for (const std::int64_t limit : {1, 3, 10, 30, 45, 100}) {
        SCOPED_TRACE(limit);
        MixOptions options;
        options.limit = limit;
        auto conn = cat.db().acquire();
        EXPECT_EQ(described(build_mixes(*conn, me, kind, options, kNow)),
                  described(spread_artists(ordered, limit)));
    }
}

// Most played and recently added keep their statements' order, and are read from their first
// candidates on: a mix that the artist caps keep from filling there reads on to the cap, and is
// the mix every candidate gives either way. 400 tracks, nine in ten by one artist, each heard once
// and added within the month, the later the lower its number.
TEST_F(MixesTest, OrderedMixesReadPastTheirFirstCandidatesWhenTheArtistCapsNeed) {
    const Uuid lead = cat.artist(lib, "Lead");
    std::vector<Uuid> others;
    for (int i = 0; i < 40; ++i) {
        others.push_back(cat.artist(lib, "Other " + std::to_string(i)));
    }
    for (int i = 0; i < 400; ++i) {
        TrackSpec spec;
        spec.title = "t" + std::to_string(i);
        spec.created_at = kNow - (i + 1) * 60'000;
        const Uuid t = cat.track(lib, spec);
        if (i % 10 != 3) {
            cat.credit(lib, t, lead, "artist", 0);
        } else if (i % 40 != 23) {
            cat.credit(lib, t, others[static_cast<std::size_t>(i / 10)], "artist", 0);
        }
        cat.play(me, t, kNow - (i + 1) * 60'000);
    }
    const auto ordered = [&](const char* order) {
        std::vector<MixTrack> out;
        auto conn = cat.db().acquire();
        auto stmt = conn->prepare(
            std::string("SELECT t.id, t.artwork_hash, COALESCE((SELECT a.canonical_name FROM "
                        "track_participant tp JOIN artist a ON a.id=tp.artist_id WHERE "
                        "tp.track_id=t.id AND tp.role='artist' ORDER BY tp.position LIMIT 1), "
                        "t.artist_display, t.id) FROM track t JOIN play_summary p ON "
                        "p.track_id=t.id AND p.user_id='") +
            me.to_string() + "' ORDER BY " + order);
        while (stmt.step()) {
            const auto row = stmt.row();
            out.push_back({*Uuid::parse(row.text(0)),
                           row.is_null(1) ? std::nullopt : std::optional<std::string>(row.text(1)),
                           std::string(row.text(2))});
        }
        return out;
    };
    const struct {
        storage::mixes::MixKind kind;
        std::vector<MixTrack> candidates;
    } kinds[] = {
        {storage::mixes::MixKind::most_played(),
         ordered("p.play_count DESC, p.last_played_at DESC, t.id")},
        {storage::mixes::MixKind::recently_added(), ordered("t.created_at DESC, t.id")},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(storage::mixes::mix_id(k.kind));
        ASSERT_EQ(k.candidates.size(), 400u);
        for (const std::int64_t limit : {1, 10, 30, 45, 100}) {
            SCOPED_TRACE(limit);
            MixOptions options;
            options.limit = limit;
            auto conn = cat.db().acquire();
            std::vector<std::string> built;
            for (const auto& t : build_mixes(*conn, me, k.kind, options, kNow)) {
                built.push_back(t.id.to_string() + " " + t.artist_key);
            }
            std::vector<std::string> expected;
            for (const auto& t : spread_artists(k.candidates, limit)) {
                expected.push_back(t.id.to_string() + " " + t.artist_key);
            }
            EXPECT_EQ(built, expected);
        }
    }
}

TEST_F(MixesTest, LoadMixAnswersNotFoundForUnknownGenresAndEmptyMixes) {
    const Uuid rock = cat.genre(lib, "Rock", "rock");
    const Uuid t = track("rock song");
    cat.tag(lib, t, rock);
    const auto found = load_mix(cat.db(), me, "genre:ROCK", MixOptions{}, kNow);
    EXPECT_EQ(found.summary.id, "genre:rock");
    EXPECT_EQ(found.summary.genre, "Rock");
    ASSERT_EQ(found.songs.size(), 1u);
    EXPECT_EQ(found.songs[0].id, t);

    for (std::string_view id : {"genre:jazz", "most-played", "Most-Played", "decade:1990"}) {
        try {
            load_mix(cat.db(), me, id, MixOptions{}, kNow);
            ADD_FAILURE() << id;
        } catch (const util::ServiceError& e) {
            EXPECT_EQ(e.kind(), util::ServiceError::Kind::NotFound) << id;
        }
    }
}

// The counts of available tracks per year and per genre row that a library's derivation keeps,
// which the offers read for a library that owes nothing, against the track rows: after the
// derivation, after random writes to availability, years, genre links and tracks (each counted
// as owed, as the writers count theirs), after the next derivation, and after the rebuild the
// migration makes. The offers equal the plain statements' throughout.
TEST_F(MixesTest, DerivedTrackCountsGiveTheOffersTheTrackRowsGive) {
    std::mt19937 random(20261224);
    const auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    const Uuid other = cat.account("other");
    const Uuid shared = cat.library("shared", other);
    cat.member(shared, me);
    const Uuid closed = cat.library("closed", other); // not the account's
    const Uuid libraries[] = {lib, shared, closed};
    std::vector<std::pair<Uuid, Uuid>> genres; // (library, genre row)
    const char* const names[] = {"Rock", "Jazz", "Pop", "Folk"};
    for (const auto& library : libraries) {
        for (const char* name : names) {
            std::string canonical = name;
            std::transform(canonical.begin(), canonical.end(), canonical.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            genres.emplace_back(library, cat.genre(library, name, canonical));
        }
    }
    const std::optional<std::int64_t> years[] = {std::nullopt, 999, 1975, 1979, 1984, 1998, 2003};
    std::vector<std::pair<Uuid, Uuid>> tracks; // (library, track)
    const auto add_track = [&](const Uuid& library) {
        TrackSpec spec;
        spec.title = "t" + std::to_string(tracks.size());
        spec.year = years[pick(std::size(years))];
        spec.available = pick(5) != 0;
        const Uuid t = cat.track(library, spec);
        for (const auto& [in, genre] : genres) {
            if (in == library && pick(3) == 0) {
                cat.tag(library, t, genre);
            }
        }
        // Few listens in the window, so that the offers mostly rank by their visible tracks.
        if (pick(3) == 0) {
            const std::int64_t days_ago =
                pick(12) == 0 ? 10 : 91 + static_cast<std::int64_t>(pick(9));
            cat.play(me, t, kNow - days_ago * kDay);
        }
        tracks.emplace_back(library, t);
    };
    for (int i = 0; i < 90; ++i) {
        add_track(libraries[static_cast<std::size_t>(i) % 3]);
    }

    const auto lines = [&](const std::string& sql) { return first_column(cat.db(), sql); };
    const auto derive = [&] { reads_test::derive_libraries(cat, libraries); };
    const auto plain = [&](const char* sql, const std::optional<std::string>& filter) {
        return plain_offer_rows(cat.db(), sql, me, filter, kNow - 90 * kDay);
    };
    const Filter filters[] = {
        {{}, std::nullopt},
        {{shared}, "[\"" + shared.to_string() + "\"]"},
    };
    const auto check = [&](const std::string& when, bool derived) {
        SCOPED_TRACE(when);
        EXPECT_EQ(lines("SELECT COUNT(*) FROM library WHERE derivations_owed <> 0"),
                  std::vector<std::string>{derived ? "0" : "3"});
        if (derived) {
            EXPECT_EQ(lines("SELECT library_id || ' ' || year || ' ' || tracks FROM "
                            "library_year_tracks ORDER BY library_id, year"),
                      lines("SELECT library_id || ' ' || year || ' ' || COUNT(*) FROM track WHERE "
                            "is_available = 1 AND year IS NOT NULL GROUP BY library_id, year ORDER "
                            "BY library_id, year"));
            EXPECT_EQ(lines("SELECT genre_id || ' ' || library_id || ' ' || tracks FROM "
                            "genre_tracks ORDER BY genre_id"),
                      lines("SELECT tg.genre_id || ' ' || tg.library_id || ' ' || COUNT(*) FROM "
                            "track_genre tg JOIN track t ON t.id = tg.track_id WHERE "
                            "t.is_available = 1 GROUP BY tg.genre_id ORDER BY tg.genre_id"));
        }
        for (const auto& f : filters) {
            SCOPED_TRACE(f.json.value_or("every library"));
            MixOptions options;
            options.libraries = f.libraries;
            const auto [offered, decades] = offers_and_decades(cat.db(), me, options, kNow);
            EXPECT_EQ(offered, plain(kPlainOffers, f.json));
            EXPECT_EQ(decades, plain(kPlainDecades, f.json));
        }
    };

    derive();
    ASSERT_GT(std::stoi(lines("SELECT COUNT(*) FROM library_year_tracks")[0]), 8);
    ASSERT_GT(std::stoi(lines("SELECT COUNT(*) FROM genre_tracks")[0]), 8);
    check("after the first derivation", true);
    reads_test::RandomWrites writes(cat, random, tracks, genres, years, add_track);
    for (int round = 0; round < 8; ++round) {
        for (int i = 0; i < 8; ++i) {
            writes.write_one();
        }
        reads_test::owe_derivations(cat, libraries);
        check("round " + std::to_string(round) + ", owed", false);
        derive();
        check("round " + std::to_string(round) + ", derived", true);
    }

    // The migration's rebuild from the track rows gives the same counts.
    const auto before = lines("SELECT library_id || ' ' || year || ' ' || tracks FROM "
                              "library_year_tracks ORDER BY library_id, year");
    const auto migrations = storage::embedded_migrations();
    const auto step = std::find_if(migrations.begin(), migrations.end(),
                                   [](const auto& m) { return m.version == 20261224010000; });
    ASSERT_NE(step, migrations.end());
    {
        auto conn = cat.db().acquire();
        conn->exec("DROP TABLE library_year_tracks; DROP TABLE genre_tracks");
        conn->exec(std::string(step->sql));
    }
    EXPECT_EQ(lines("SELECT library_id || ' ' || year || ' ' || tracks FROM library_year_tracks "
                    "ORDER BY library_id, year"),
              before);
    check("after the rebuild", true);
}

// The plays per account and day that the offers read for whole days of their window (per library
// and year, per genre row) against the play log and the track rows: on a generated catalogue of
// two accounts and three libraries (one not the account's), after random plays, deletions of a
// track's plays, moved plays and the common track and genre link writes, with each library owing
// and derived, and after the migration's rebuild. The offers equal the plain statements' at a
// window that starts at midnight and at ones that start within a day.
TEST_F(MixesTest, ListeningDaysGiveTheOffersThePlayLogGives) {
    std::mt19937 random(20261229);
    const auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    const Uuid other = cat.account("other");
    const Uuid shared = cat.library("shared", other);
    cat.member(shared, me);
    const Uuid closed = cat.library("closed", other); // not the account's
    const Uuid libraries[] = {lib, shared, closed};
    const Uuid listeners[] = {me, other};
    reads_test::InLibrary genres;
    for (const auto& library : libraries) {
        for (const char* name : {"Rock", "Jazz", "Pop", "Folk", "Soul", "Funk", "Ska", "Dub"}) {
            std::string canonical = name;
            std::transform(canonical.begin(), canonical.end(), canonical.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            genres.emplace_back(library, cat.genre(library, name, canonical));
        }
    }
    // Plays at any minute, half of them within three days of the windows' start (so that each
    // day's plays there can change the order of the offers), the rest up to a day after now.
    const auto some_time = [&] {
        const std::int64_t minute = static_cast<std::int64_t>(pick(24 * 60)) * 60'000;
        if (pick(2) == 0) {
            return kNow - 93 * kDay + static_cast<std::int64_t>(pick(6)) * kDay + minute;
        }
        return kNow - 95 * kDay + static_cast<std::int64_t>(pick(96)) * kDay + minute;
    };
    const auto play = [&](const Uuid& t) {
        cat.play(listeners[pick(2)], t, some_time(), pick(6) != 0);
    };
    const std::optional<std::int64_t> years[] = {std::nullopt, 999, 1975, 1979, 1984, 1998, 2003};
    reads_test::InLibrary tracks;
    const auto add_track = [&](const Uuid& library) {
        TrackSpec spec;
        spec.title = "t" + std::to_string(tracks.size());
        spec.year = years[pick(std::size(years))];
        spec.available = pick(5) != 0;
        const Uuid t = cat.track(library, spec);
        for (const auto& [in, genre] : genres) {
            if (in == library && pick(3) == 0) {
                cat.tag(library, t, genre);
            }
        }
        for (std::size_t n = pick(4); n > 0; --n) {
            play(t);
        }
        tracks.emplace_back(library, t);
    };
    for (int i = 0; i < 90; ++i) {
        add_track(libraries[static_cast<std::size_t>(i) % 3]);
    }

    const auto lines = [&](const std::string& sql) { return first_column(cat.db(), sql); };
    const char* const kDays =
        "SELECT 'y ' || user_id || ' ' || day || ' ' || library_id || ' ' || year || ' ' || plays "
        "FROM mix_year_day UNION ALL SELECT 'g ' || user_id || ' ' || day || ' ' || genre_id || "
        "' ' || library_id || ' ' || plays FROM mix_genre_day ORDER BY 1";
    const char* const kDaysFromRows =
        "WITH heard AS (SELECT e.user_id, e.played_at / 86400000 - (e.played_at % 86400000 < 0) "
        "AS day, t.id, t.library_id, t.year FROM play_event e JOIN track t ON t.id = e.track_id "
        "WHERE e.submission = 1 AND t.is_available = 1) SELECT 'y ' || user_id || ' ' || day || "
        "' ' || library_id || ' ' || year || ' ' || COUNT(*) FROM heard WHERE year IS NOT NULL "
        "GROUP BY user_id, day, library_id, year UNION ALL SELECT 'g ' || h.user_id || ' ' || "
        "h.day || ' ' || tg.genre_id || ' ' || tg.library_id || ' ' || COUNT(*) FROM heard h "
        "JOIN track_genre tg ON tg.track_id = h.id GROUP BY h.user_id, h.day, tg.genre_id ORDER "
        "BY 1";
    const auto plain = [&](const char* sql, const std::optional<std::string>& filter,
                           std::int64_t now) {
        return plain_offer_rows(cat.db(), sql, me, filter, now - 90 * kDay);
    };
    const Filter filters[] = {
        {{}, std::nullopt},
        {{shared}, "[\"" + shared.to_string() + "\"]"},
    };
    const std::int64_t midnight = kNow - kNow % kDay;
    const std::int64_t nows[] = {midnight, midnight + 1, kNow, midnight + kDay - 1};
    std::size_t ranked_by_plays = 0;
    const auto check = [&](const std::string& when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(lines(kDays), lines(kDaysFromRows));
        for (const std::int64_t now : nows) {
            SCOPED_TRACE(now - midnight);
            for (const auto& f : filters) {
                SCOPED_TRACE(f.json.value_or("every library"));
                MixOptions options;
                options.libraries = f.libraries;
                const auto [offered, decades] = offers_and_decades(cat.db(), me, options, now);
                EXPECT_EQ(offered, plain(kPlainOffers, f.json, now));
                EXPECT_EQ(decades, plain(kPlainDecades, f.json, now));
            }
        }
        // The window's listens decide the order here, not the track counts alone.
        const auto heard =
            lines("SELECT COUNT(*) FROM play_event WHERE user_id = '" + me.to_string() +
                  "' AND submission = 1 AND played_at >= " + std::to_string(kNow - 90 * kDay));
        ranked_by_plays += std::stoi(heard.at(0)) > 20 ? 1 : 0;
    };

    check("as generated");
    // Beside the common writes: plays added, the plays of a track deleted (its summary
    // recounted), a play moved to another time or account.
    reads_test::RandomWrites writes(cat, random, tracks, genres, years, add_track);
    const auto own = [&](std::size_t kind, std::size_t at) {
        const Uuid& t = tracks[at].second;
        switch (kind) {
        case 0:
            play(t);
            break;
        case 1: {
            const Uuid& who = listeners[pick(2)];
            cat.exec("DELETE FROM play_event WHERE user_id = ? AND track_id = ?",
                     {who.to_string(), t.to_string()});
            auto conn = cat.db().acquire();
            storage::plays::recount_track_plays(*conn, who.to_string(), t.to_string());
            storage::plays::recount_album_plays(*conn, who.to_string(), t.to_string());
            break;
        }
        default:
            cat.exec("UPDATE play_event SET played_at = ?, user_id = ? WHERE rowid IN (SELECT "
                     "rowid FROM play_event WHERE track_id = ? LIMIT 1)",
                     {std::to_string(some_time()), listeners[pick(2)].to_string(), t.to_string()});
            break;
        }
    };
    for (int round = 0; round < 8; ++round) {
        for (int i = 0; i < 10; ++i) {
            writes.write_one(3, own);
        }
        reads_test::owe_derivations(cat, libraries);
        check("round " + std::to_string(round) + ", owed");
        reads_test::derive_libraries(cat, libraries);
        check("round " + std::to_string(round) + ", derived");
    }
    EXPECT_GT(ranked_by_plays, 10u);

    // The migration's rebuild from the play log gives the same rows.
    const auto before = lines(kDays);
    const auto migrations = storage::embedded_migrations();
    const auto step = std::find_if(migrations.begin(), migrations.end(),
                                   [](const auto& m) { return m.version == 20261229000001; });
    ASSERT_NE(step, migrations.end());
    {
        auto conn = cat.db().acquire();
        for (const auto& name : lines("SELECT name FROM sqlite_master WHERE type = 'trigger' AND "
                                      "name LIKE 'mix\\_%' ESCAPE '\\'")) {
            conn->exec("DROP TRIGGER " + name);
        }
        conn->exec("DROP TABLE mix_year_day; DROP TABLE mix_genre_day");
        conn->exec(std::string(step->sql));
    }
    EXPECT_EQ(lines(kDays), before);
    check("after the rebuild");
}

} // namespace
} // namespace tarnwick::services::discovery
