// Album projection, list types and the album page.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <set>
#include <tuple>

#include "catalog/albums.hpp"
#include "reads_fixture.hpp"
#include "storage/decode.hpp"
#include "storage/rows_test_support.hpp"
#include "util/service_error.hpp"

namespace tarnwick {
namespace {

using reads_test::Catalogue;
using reads_test::ids_of;
using rows_test::service_kind_of;
using util::Uuid;

TEST(AlbumListTypeText, ExactTextsOnly) {
    for (const char* text : {"alphabeticalByName", "alphabeticalByArtist", "newest", "highest",
                             "frequent", "recent", "starred", "random", "byYear", "byGenre"}) {
        EXPECT_EQ(catalog::AlbumListType::from_str(text).text(), text);
    }
    for (const char* text : {"AlphabeticalByName", "bygenre", "newest ", ""}) {
        EXPECT_EQ(service_kind_of([&] { catalog::AlbumListType::from_str(text); }),
                  util::ServiceError::Kind::Invalid)
            << text;
    }
}

TEST(AlbumProjection, IsTheFixedText) {
    EXPECT_EQ(catalog::kAlbumProjection.size(), 1122u);
    EXPECT_TRUE(catalog::kAlbumProjection.ends_with("ta.is_available=1)"));
}

class AlbumReads : public ::testing::Test {
protected:
    explicit AlbumReads(std::size_t pool_size = 4) : cat(pool_size) {}

    void SetUp() override {
        cat.member(lib_a, bob);
        const Uuid zed = cat.artist(lib_a, "Zed");
        const Uuid amy = cat.artist(lib_a, "amy");
        const Uuid bo = cat.artist(lib_a, "Bo");
        beta = cat.album(lib_a, "beta", 2005, zed, 30);
        alpha = cat.album(lib_a, "Alpha", 2000, std::nullopt, 10);
        gamma = cat.album(lib_a, "gamma", 2010, amy, 20);
        delta = cat.album(lib_a, "Delta", std::nullopt, bo, 40);
        for (const Uuid& album : {beta, alpha, gamma, delta}) {
            first_track[album] = cat.track(lib_a, {.title = "t", .album = album});
        }
        foreign = cat.album(lib_b, "Bside", 2001);
        cat.track(lib_b, {.title = "b", .album = foreign});

        cat.rate(bob, "album", beta, 3);
        cat.rate(bob, "album", gamma, 5);
        cat.rate(bob, "album", alpha, 0);
        cat.play(bob, first_track[gamma], 100);
        cat.play(bob, first_track[alpha], 50);
        cat.play(bob, first_track[alpha], 60);
        for (int i = 0; i < 5; ++i) {
            cat.play(bob, first_track[delta], 200 + i, false);
        }
        cat.star(bob, "album", beta, 5);
        cat.star(bob, "album", delta, 9);
        const Uuid hiphop = cat.genre(lib_a, "Hip-Hop", "hip hop");
        cat.tag(lib_a, first_track[gamma], hiphop);
        cat.tag(lib_a, cat.track(lib_a, {.title = "x", .album = delta, .available = false}),
                hiphop);
    }

    std::vector<Uuid> page(const catalog::AlbumListQuery& query, const Uuid& account) {
        return ids_of(catalog::list_albums(cat.db(), account, query));
    }
    std::vector<Uuid> page(const catalog::AlbumListQuery& query) { return page(query, bob); }

    Catalogue cat;
    Uuid alice = cat.account("alice");
    Uuid bob = cat.account("bob");
    Uuid lib_a = cat.library("A", alice);
    Uuid lib_b = cat.library("B", alice);
    Uuid alpha, beta, gamma, delta, foreign;
    std::map<Uuid, Uuid, bool (*)(const Uuid&, const Uuid&)> first_track{
        [](const Uuid& x, const Uuid& y) { return x.bytes < y.bytes; }};
};

TEST_F(AlbumReads, EachListTypeOrdersAndFilters) {
    struct Case {
        catalog::AlbumListType type;
        std::vector<Uuid> expected;
    };
    const std::vector<Case> cases = {
        {catalog::AlbumListType::AlphabeticalByName, {alpha, beta, delta, gamma}},
        {catalog::AlbumListType::AlphabeticalByArtist, {alpha, gamma, delta, beta}},
        {catalog::AlbumListType::Newest, {delta, beta, gamma, alpha}},
        {catalog::AlbumListType::Highest, {gamma, beta}},
        {catalog::AlbumListType::Frequent, {alpha, gamma}},
        {catalog::AlbumListType::Recent, {gamma, alpha}},
        {catalog::AlbumListType::Starred, {delta, beta}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(page({.list_type = c.type, .limit = 50}), c.expected) << c.type.text();
    }
    auto random = page({.list_type = catalog::AlbumListType::Random, .limit = 50});
    EXPECT_EQ(random.size(), 4u);
}

// The frequent list sums the account's plays over every track of an album, available or not,
// and orders albums with equal sums by title, then id.
TEST_F(AlbumReads, FrequentSumsEveryTrackOfAnAlbumAndBreaksTiesByTitleThenId) {
    cat.play(bob, first_track[beta], 300);
    cat.play(bob, cat.track(lib_a, {.title = "b2", .album = beta}), 301);
    const Uuid unavailable = cat.track(lib_a, {.title = "b3", .album = beta, .available = false});
    cat.play(bob, unavailable, 302);
    cat.play(bob, unavailable, 303);
    const Uuid twin = cat.album(lib_a, "ALPHA", 2000, std::nullopt, 10);
    const Uuid twin_track = cat.track(lib_a, {.title = "t", .album = twin});
    cat.play(bob, twin_track, 310);
    cat.play(bob, twin_track, 311);
    // Another account's plays (the library's owner) count for nobody else.
    for (int i = 0; i < 5; ++i) {
        cat.play(alice, first_track[gamma], 400 + i);
    }

    const auto [first_twin, second_twin] = std::minmax(
        alpha, twin, [](const Uuid& x, const Uuid& y) { return x.to_string() < y.to_string(); });
    const std::vector<std::pair<Uuid, std::int64_t>> expected{
        {beta, 4}, {first_twin, 2}, {second_twin, 2}, {gamma, 1}};
    // The whole list, and pages of one: a page's albums are chosen by the sums before their
    // rows are read.
    for (const std::int64_t limit : {50, 1}) {
        std::vector<std::pair<Uuid, std::int64_t>> got;
        for (std::int64_t offset = 0; offset < 5; offset += limit) {
            for (const auto& album :
                 catalog::list_albums(cat.db(), bob,
                                      {.list_type = catalog::AlbumListType::Frequent,
                                      .offset = offset,
                                      .limit = limit})) {
                got.emplace_back(album.id, album.play_count);
            }
        }
        EXPECT_EQ(got, expected) << "pages of " << limit;
    }
}

// Many albums whose sums tie come by title (NOCASE), then id, before those played less; albums
// the account cannot see, without an available track or outside the library filter never come,
// however much they were played; every page is the same slice of the whole list.
TEST_F(AlbumReads, FrequentTiesComeByTitleThenIdAndHiddenAlbumsNever) {
    const Uuid lib_c = cat.library("C", alice);
    cat.member(lib_c, bob);
    const char* titles[] = {"Same", "same", "SAME", "Other", "other", "b", "A"};
    std::vector<std::tuple<std::string, std::string, Uuid, bool>> tied;
    for (int i = 0; i < 40; ++i) {
        const bool in_c = i % 2 == 1;
        const std::string title = std::string(titles[i % 7]) + (i % 3 == 0 ? "" : " x");
        const Uuid album = cat.album(in_c ? lib_c : lib_a, title, 2001);
        const Uuid track = cat.track(in_c ? lib_c : lib_a, {.title = "t", .album = album});
        for (int play = 0; play < 3; ++play) {
            cat.play(bob, track, 1000 + i * 10 + play);
        }
        std::string folded = title;
        std::transform(folded.begin(), folded.end(), folded.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        tied.emplace_back(folded, album.to_string(), album, in_c);
    }
    std::sort(tied.begin(), tied.end(), [](const auto& x, const auto& y) {
        return std::tie(std::get<0>(x), std::get<1>(x)) < std::tie(std::get<0>(y), std::get<1>(y));
    });
    const Uuid gone = cat.album(lib_a, "Gone", 2001);
    const Uuid gone_track = cat.track(lib_a, {.title = "t", .album = gone, .available = false});
    const Uuid foreign_track = cat.track(lib_b, {.title = "t", .album = foreign});
    for (int play = 0; play < 9; ++play) {
        cat.play(bob, gone_track, 5000 + play);
        cat.play(bob, foreign_track, 6000 + play);
    }

    const std::vector<Uuid> only_c = {lib_c};
    for (const auto& libraries : {std::vector<Uuid>{}, only_c}) {
        std::vector<Uuid> expected;
        for (const auto& [folded, text, album, in_c] : tied) {
            if (libraries.empty() || in_c) {
                expected.push_back(album);
            }
        }
        if (libraries.empty()) {
            expected.push_back(alpha); // two plays
            expected.push_back(gamma); // one
        }
        const catalog::AlbumListType frequent = catalog::AlbumListType::Frequent;
        EXPECT_EQ(page({.list_type = frequent, .library_ids = libraries, .limit = -1}), expected);
        for (std::size_t offset = 0; offset < expected.size() + 7; offset += 7) {
            const auto from = expected.begin() + std::min(offset, expected.size());
            const auto to = expected.begin() + std::min(offset + 7, expected.size());
            EXPECT_EQ(page({.list_type = frequent,
                            .library_ids = libraries,
                            .offset = static_cast<std::int64_t>(offset),
                            .limit = 7}),
                      std::vector<Uuid>(from, to))
                << offset;
        }
    }
}

TEST_F(AlbumReads, ByYearAndByGenre) {
    const catalog::AlbumListType by_year = catalog::AlbumListType::ByYear;
    EXPECT_EQ(page({.list_type = by_year, .from_year = 2000, .to_year = 2010, .limit = 50}),
              (std::vector<Uuid>{alpha, beta, gamma}));
    EXPECT_EQ(page({.list_type = by_year, .from_year = 2010, .to_year = 2000, .limit = 50}),
              (std::vector<Uuid>{gamma, beta, alpha}));
    EXPECT_EQ(page({.list_type = by_year, .from_year = 2005, .limit = 50}),
              (std::vector<Uuid>{beta, gamma}));
    EXPECT_EQ(page({.list_type = by_year, .limit = 50}), (std::vector<Uuid>{alpha, beta, gamma}));

    // The genre matches by canonical name; a genre only on unavailable tracks lists nothing.
    EXPECT_EQ(page({.list_type = catalog::AlbumListType::ByGenre, .genre = "hip hop", .limit = 50}),
              std::vector<Uuid>{gamma});
    EXPECT_EQ(
        service_kind_of([&] { page({.list_type = catalog::AlbumListType::ByGenre, .limit = 50}); }),
        util::ServiceError::Kind::Invalid);
    // The genre matters only to byGenre.
    EXPECT_EQ(
        page({.list_type = catalog::AlbumListType::Starred, .genre = "none", .limit = 50}).size(),
        2u);
}

TEST_F(AlbumReads, LimitAndOffsetAreBoundAsGiven) {
    const catalog::AlbumListType by_name = catalog::AlbumListType::AlphabeticalByName;
    EXPECT_EQ(page({.list_type = by_name, .offset = 1, .limit = 2}),
              (std::vector<Uuid>{beta, delta}));
    EXPECT_EQ(page({.list_type = by_name, .offset = 3, .limit = -1}), std::vector<Uuid>{gamma});
}

TEST_F(AlbumReads, PagesOfOneJoinIntoTheWholeListWithTheirCounts) {
    // A title equal to another but for case: the two are told apart by their ids alone.
    const Uuid twin = cat.album(lib_a, "ALPHA", 2000, std::nullopt, 10);
    cat.play(bob, cat.track(lib_a, {.title = "t", .album = twin}), 70);
    const catalog::AlbumListType types[] = {
        catalog::AlbumListType::AlphabeticalByName,
        catalog::AlbumListType::AlphabeticalByArtist,
        catalog::AlbumListType::Newest,
        catalog::AlbumListType::Highest,
        catalog::AlbumListType::Frequent,
        catalog::AlbumListType::Recent,
        catalog::AlbumListType::Starred,
        catalog::AlbumListType::ByYear,
    };
    auto key = [](const storage::rows::AlbumItem& a) {
        return std::tuple(a.id.to_string(), a.title, a.play_count, a.last_played_at, a.song_count,
                          a.duration_ms, a.user_rating, a.starred_at);
    };
    for (const catalog::AlbumListType type : types) {
        const auto whole = catalog::list_albums(cat.db(), bob, {.list_type = type, .limit = 50});
        std::vector<decltype(key(whole.front()))> joined;
        for (std::int64_t offset = 0; offset <= static_cast<std::int64_t>(whole.size()); ++offset) {
            for (const auto& album : catalog::list_albums(
                     cat.db(), bob, {.list_type = type, .offset = offset, .limit = 1})) {
                joined.push_back(key(album));
            }
        }
        std::vector<decltype(key(whole.front()))> expected;
        for (const auto& album : whole) {
            expected.push_back(key(album));
        }
        EXPECT_EQ(joined, expected) << type.text();
    }
}

// A random first page is drawn album by album: over many draws every album the list shows turns
// up, each page holds distinct albums, and nothing else ever does (another library's, one whose
// tracks are all unavailable, one outside the library filter). A page larger than the visible
// albums holds each of them once.
TEST_F(AlbumReads, RandomDrawsReachEveryVisibleAlbumAndNothingElse) {
    const Uuid lib_c = cat.library("C", alice);
    cat.member(lib_c, bob);
    const Uuid gone = cat.album(lib_a, "Gone", 2001);
    cat.track(lib_a, {.title = "t", .album = gone, .available = false});
    const Uuid other = cat.album(lib_c, "Other", 2001);
    cat.track(lib_c, {.title = "t", .album = other});
    const std::vector<Uuid> only_a = {lib_a};
    struct Case {
        std::vector<Uuid> libraries;
        std::set<std::string> expected;
    };
    const auto texts = [](std::initializer_list<Uuid> ids) {
        std::set<std::string> out;
        for (const Uuid& id : ids) {
            out.insert(id.to_string());
        }
        return out;
    };
    for (const Case& c : {Case{{}, texts({alpha, beta, gamma, delta, other})},
                          Case{only_a, texts({alpha, beta, gamma, delta})}}) {
        std::set<std::string> seen;
        for (int run = 0; run < 100; ++run) {
            const auto two = page({.list_type = catalog::AlbumListType::Random,
                                   .library_ids = c.libraries,
                                   .limit = 2});
            ASSERT_EQ(two.size(), 2u);
            EXPECT_NE(two[0], two[1]);
            for (const Uuid& id : two) {
                EXPECT_TRUE(c.expected.contains(id.to_string())) << id.to_string();
                seen.insert(id.to_string());
            }
        }
        EXPECT_EQ(seen, c.expected);
        std::set<std::string> whole;
        for (const Uuid& id : page({.list_type = catalog::AlbumListType::Random,
                              .library_ids = c.libraries,
                              .limit = 50})) {
            EXPECT_TRUE(whole.insert(id.to_string()).second) << id.to_string();
        }
        EXPECT_EQ(whole, c.expected);
        // A later page holds as many distinct albums as are left after its offset, each one
        // the list shows; over many draws one past the first still reaches every album.
        const auto visible = static_cast<std::int64_t>(c.expected.size());
        struct Window {
            std::int64_t offset;
            std::int64_t limit;
        };
        for (const Window w : {Window{1, 2}, Window{visible - 2, 2}, Window{visible - 1, 2},
                               Window{visible, 2}, Window{visible + 3, 1}}) {
            SCOPED_TRACE("offset " + std::to_string(w.offset));
            std::set<std::string> reached;
            for (int run = 0; run < 100; ++run) {
                const auto got = page({.list_type = catalog::AlbumListType::Random,
                                       .library_ids = c.libraries,
                                       .offset = w.offset,
                                       .limit = w.limit});
                ASSERT_EQ(static_cast<std::int64_t>(got.size()),
                          std::clamp<std::int64_t>(visible - w.offset, 0, w.limit));
                std::set<std::string> distinct;
                for (const Uuid& id : got) {
                    EXPECT_TRUE(c.expected.contains(id.to_string())) << id.to_string();
                    EXPECT_TRUE(distinct.insert(id.to_string()).second) << id.to_string();
                    reached.insert(id.to_string());
                }
            }
            if (w.offset + w.limit <= visible) {
                EXPECT_EQ(reached, c.expected);
            }
        }
    }
}

// The recent list is chosen from a walk of the plays newest first: albums the account may not
// see or that have no available track are passed over, albums last played at the same time are
// all weighed, and any page is the same slice of the whole list.
TEST_F(AlbumReads, RecentPagesPassOverHiddenAlbumsAndKeepTies) {
    const Uuid tie_b = cat.album(lib_a, "Tie B", 2001);
    const Uuid tie_a = cat.album(lib_a, "tie a", 2001);
    const Uuid tie_c = cat.album(lib_a, "Tie C", 2001);
    const Uuid gone = cat.album(lib_a, "Gone", 2001);
    for (const Uuid& album : {tie_b, tie_a, tie_c}) {
        cat.play(bob, cat.track(lib_a, {.title = "t", .album = album}), 500);
    }
    // An earlier play of another of its tracks, reported after: the album keeps its latest.
    cat.play(bob, cat.track(lib_a, {.title = "t", .album = tie_b}), 100);
    cat.play(bob, cat.track(lib_a, {.title = "t", .album = gone, .available = false}), 900);
    cat.play(bob, cat.track(lib_b, {.title = "t", .album = foreign}), 800);
    cat.play(bob, first_track[alpha], 500, false); // not submitted: no play
    const catalog::AlbumListType recent = catalog::AlbumListType::Recent;
    const auto whole = page({.list_type = recent, .limit = -1});
    ASSERT_GE(whole.size(), 3u);
    EXPECT_EQ(std::vector<Uuid>(whole.begin(), whole.begin() + 3),
              (std::vector<Uuid>{tie_a, tie_b, tie_c}));
    EXPECT_EQ(std::count(whole.begin(), whole.end(), gone), 0);
    EXPECT_EQ(std::count(whole.begin(), whole.end(), foreign), 0);
    for (const std::int64_t size : {1, 2}) {
        std::vector<Uuid> joined;
        for (std::int64_t offset = 0; offset < static_cast<std::int64_t>(whole.size());
             offset += size) {
            const auto part = page({.list_type = recent, .offset = offset, .limit = size});
            joined.insert(joined.end(), part.begin(), part.end());
        }
        EXPECT_EQ(joined, whole) << size;
    }
    const std::vector<Uuid> only_b = {lib_b};
    EXPECT_TRUE(page({.list_type = recent, .library_ids = only_b, .limit = 50}).empty());
}

// The orders walked along an album index, and the starred and rated lists found from the stars
// and ratings, choose the same pages as sorting every album the account sees: titles, artists,
// times, years, stars and ratings that tie, missing artists and years, albums of other libraries
// and albums without an available track, a library filter, deep pages.
TEST_F(AlbumReads, WalkedAndStarDrivenListsChooseThePagesTheFullSortChooses) {
    const Uuid lib_c = cat.library("C", alice);
    cat.member(lib_c, bob);
    const char* titles[] = {"Same", "same", "SAME", "Other", "other"};
    const Uuid libraries[] = {lib_a, lib_b, lib_c};
    // Names equal but for case across the libraries.
    const char* names[3][3] = {{"Xan", "yul", "Wim"}, {"XAN", "Yul", "wim"}, {"xan", "YUL", "WIM"}};
    std::vector<std::vector<Uuid>> artists(3);
    for (int l = 0; l < 3; ++l) {
        for (const char* name : names[l]) {
            artists[l].push_back(cat.artist(libraries[l], name));
        }
    }
    for (int i = 0; i < 36; ++i) {
        const Uuid library = libraries[i % 3];
        std::optional<Uuid> artist;
        if (i % 5 != 0) {
            artist = artists[i % 3][i % 2];
        }
        const Uuid album =
            cat.album(library, titles[i % 5],
                      i % 7 == 0 ? std::nullopt : std::optional<std::int64_t>(1990 + i % 3), artist,
                      100 + i % 4);
        cat.track(library, {.title = "t", .album = album, .available = i % 6 != 5});
        if (i % 4 != 1) {
            cat.star(bob, "album", album, 7 + i % 3);
            cat.rate(bob, "album", album, i % 3);
        } else {
            cat.star(alice, "album", album, 50); // another account's
            cat.rate(alice, "album", album, 5);
        }
    }
    struct Case {
        catalog::AlbumListType type;
        const char* order;
        std::optional<std::int64_t> from_year;
        const char* where = "1";
    };
    const Case cases[] = {
        {catalog::AlbumListType::AlphabeticalByName, "title COLLATE NOCASE, id", std::nullopt},
        {catalog::AlbumListType::AlphabeticalByArtist,
         "COALESCE(album_artist_name, '') COLLATE NOCASE, title COLLATE NOCASE, id", std::nullopt},
        {catalog::AlbumListType::Newest, "created_at DESC, id", std::nullopt},
        {catalog::AlbumListType::ByYear, "year, title COLLATE NOCASE, id", 1991},
        {catalog::AlbumListType::Starred, "starred_at DESC, title COLLATE NOCASE, id", std::nullopt,
         "starred_at IS NOT NULL"},
        {catalog::AlbumListType::Highest, "user_rating DESC, title COLLATE NOCASE, id",
         std::nullopt, "user_rating > 0"},
    };
    for (const auto& c : cases) {
        for (const bool filtered : {false, true}) {
            SCOPED_TRACE(std::string(c.type.text()) + (filtered ? " in library C" : ""));
            std::vector<std::string> expected;
            {
                auto conn = cat.db().acquire();
                auto stmt = conn->prepare(
                    std::string("SELECT id FROM (SELECT al.id, al.title, al.album_artist_name, "
                                "al.created_at, al.year, us.starred_at, ur.rating AS user_rating "
                                "FROM album al JOIN library_member m ON "
                                "m.library_id=al.library_id LEFT JOIN user_star us ON "
                                "us.user_id=m.user_id AND us.entity_type='album' AND "
                                "us.entity_id=al.id LEFT JOIN user_rating ur ON "
                                "ur.user_id=m.user_id AND ur.entity_type='album' AND "
                                "ur.entity_id=al.id WHERE m.user_id=?1 AND EXISTS (SELECT "
                                "1 FROM track ta WHERE ta.album_id=al.id AND ta.is_available=1) "
                                "AND (?2 IS NULL OR al.library_id=?2) AND (?3 IS NULL OR "
                                "(al.year IS NOT NULL AND al.year >= ?3))) WHERE ") +
                    c.where + " ORDER BY " + c.order);
                stmt.bind(1, bob.to_string());
                stmt.bind(2, filtered ? std::optional(lib_c.to_string()) : std::nullopt);
                stmt.bind(3, c.from_year);
                while (stmt.step()) {
                    expected.emplace_back(stmt.row().text(0));
                }
            }
            ASSERT_GE(expected.size(), 4u);
            catalog::AlbumListQuery query{.list_type = c.type, .from_year = c.from_year};
            if (filtered) {
                query.library_ids = {lib_c};
            }
            for (const std::int64_t size : {1, 3, 50}) {
                std::vector<std::string> joined;
                for (std::int64_t offset = 0; offset < static_cast<std::int64_t>(expected.size());
                     offset += size) {
                    query.offset = offset;
                    query.limit = size;
                    for (const Uuid& id : page(query)) {
                        joined.push_back(id.to_string());
                    }
                }
                EXPECT_EQ(joined, expected) << size;
            }
        }
    }
}

TEST_F(AlbumReads, OtherLibrariesStayHidden) {
    const std::vector<Uuid> only_b = {lib_b};
    EXPECT_TRUE(page({.library_ids = only_b, .limit = 50}).empty());
    EXPECT_EQ(page({.library_ids = only_b, .limit = 50}, alice), std::vector<Uuid>{foreign});
    EXPECT_EQ(page({.limit = 50}, alice).size(), 5u);
    EXPECT_EQ(service_kind_of([&] { catalog::album_with_tracks(cat.db(), bob, foreign); }),
              util::ServiceError::Kind::NotFound);
    const Uuid nobody = cat.account("nobody");
    EXPECT_TRUE(page({.limit = 50}, nobody).empty());
}

TEST_F(AlbumReads, AlbumWithoutAvailableTrackDisappearsAndReturns) {
    const auto before = catalog::album_with_tracks(cat.db(), bob, beta).album;
    cat.set_available(first_track[beta], false);
    EXPECT_EQ(page({.limit = 50}), (std::vector<Uuid>{alpha, delta, gamma}));
    EXPECT_EQ(service_kind_of([&] { catalog::album_with_tracks(cat.db(), bob, beta); }),
              util::ServiceError::Kind::NotFound);
    cat.set_available(first_track[beta], true);
    const auto after = catalog::album_with_tracks(cat.db(), bob, beta).album;
    EXPECT_EQ(after.id, before.id);
    EXPECT_EQ(after.title, before.title);
    EXPECT_EQ(after.artist, "Zed");
    EXPECT_EQ(after.user_rating, 3);
    EXPECT_EQ(after.starred_at, 5);
}

TEST_F(AlbumReads, CountsPlaysOfUnavailableTracksButNotTheirLength) {
    const Uuid gone = cat.track(
        lib_a, {.title = "gone", .album = alpha, .duration_ms = 5000, .available = false});
    cat.track(lib_a, {.title = "more", .album = alpha, .duration_ms = 2500});
    cat.play(bob, gone, 70);
    const storage::rows::AlbumItem album = catalog::album_with_tracks(cat.db(), bob, alpha).album;
    EXPECT_EQ(album.play_count, 3);
    EXPECT_EQ(album.last_played_at, 70);
    EXPECT_EQ(album.song_count, 2);
    EXPECT_EQ(album.duration_ms, 3500);
}

// A page deep in the name order is a slice of the whole order, which is kept between reads: it
// must be the page the walk of the order answers (the whole list read from the start, sliced)
// after each write that moves, hides or shows an album, for every window and library filter,
// and read twice between writes so that the second comes from what was kept.
TEST_F(AlbumReads, DeepNamePagesAreTheWholeOrderSlicedAfterEveryWrite) {
    // 1,100 more albums of one track each, their titles in pairs equal but for case (told apart
    // by id), half in each of two libraries; bob sees the first.
    const Uuid lib_c = cat.library("C", alice);
    cat.member(lib_c, bob);
    cat.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1100) "
             "INSERT INTO album (id, library_id, title, canonical_title, created_at, updated_at) "
             "SELECT printf('a0000000-0000-4000-8000-%012d', i), CASE i % 2 WHEN 0 THEN ?1 ELSE "
             "?2 END, CASE i % 3 WHEN 0 THEN 'ALBUM ' ELSE 'album ' END || ((i * 7919) % 550), "
             "'album ' || ((i * 7919) % 550), 1, 1 FROM n",
             {lib_a.to_string(), lib_c.to_string()});
    cat.exec("INSERT INTO track (id, library_id, album_id, relative_path, file_size, "
             "file_modified_at, quick_hash, full_hash, title, duration_ms, is_available, "
             "created_at, updated_at) SELECT 'c' || substr(id, 2), library_id, id, "
             "substr(id, 25) || '.flac', 100, 1, ?1, ?1, 't', 1000, 1, 1, 1 FROM album WHERE id "
             "LIKE 'a0000000-%'",
             {reads_test::hash_of('a')});
    const std::string deep = "a0000000-0000-4000-8000-000000000777";
    const std::string deep_track = "c" + deep.substr(1);
    auto key = [](const storage::rows::AlbumItem& a) {
        return std::tuple(a.id.to_string(), a.title, a.library_id.to_string(), a.song_count,
                          a.duration_ms, a.play_count, a.user_rating, a.starred_at);
    };
    using Keys = std::vector<decltype(key(std::declval<storage::rows::AlbumItem>()))>;
    auto keys = [&](const std::vector<storage::rows::AlbumItem>& albums) {
        Keys out;
        for (const auto& album : albums) {
            out.push_back(key(album));
        }
        return out;
    };
    const catalog::AlbumListType by_name = catalog::AlbumListType::AlphabeticalByName;
    auto check = [&](const std::string& after) {
        for (const std::vector<Uuid>& libraries : {std::vector<Uuid>{}, std::vector<Uuid>{lib_c}}) {
            const Keys whole = keys(catalog::list_albums(
                cat.db(), bob, {.list_type = by_name, .library_ids = libraries, .limit = -1}));
            for (const auto& [offset, limit] : std::vector<std::pair<std::int64_t, std::int64_t>>{
                     {1000, 50}, {1000, 500}, {1090, -1}, {549, 3}, {5000, 10}}) {
                const std::size_t first = std::min<std::size_t>(offset, whole.size());
                const std::size_t last =
                    limit < 0 ? whole.size() : std::min<std::size_t>(first + limit, whole.size());
                const Keys expected(whole.begin() + first, whole.begin() + last);
                for (int read = 0; read < 2; ++read) {
                    EXPECT_EQ(keys(catalog::list_albums(cat.db(), bob,
                                                        {.list_type = by_name,
                                                         .library_ids = libraries,
                                                         .offset = offset,
                                                         .limit = limit})),
                              expected)
                        << after << ", " << libraries.size() << " libraries named, offset "
                        << offset << ", limit " << limit << ", read " << read;
                }
            }
        }
    };
    check("no write");
    const std::vector<std::pair<std::string, std::function<void()>>> writes = {
        {"a deep album renamed to the front",
         [&] { cat.exec("UPDATE album SET title = 'AAA' WHERE id = ?", {deep}); }},
        {"its only track unavailable",
         [&] { cat.exec("UPDATE track SET is_available = 0 WHERE id = ?", {deep_track}); }},
        {"its track available again",
         [&] { cat.exec("UPDATE track SET is_available = 1 WHERE id = ?", {deep_track}); }},
        {"a star and a play on it",
         [&] {
             cat.star(bob, "album", storage::decode_uuid(deep), 7);
             cat.play(bob, storage::decode_uuid(deep_track), 70);
         }},
        {"bob a member of another library", [&] { cat.member(lib_b, bob); }},
        {"bob no longer a member of one",
         [&] {
             cat.exec("DELETE FROM library_member WHERE library_id = ? AND user_id = ?",
                      {lib_c.to_string(), bob.to_string()});
         }},
        {"an album added at the end",
         [&] { cat.track(lib_a, {.title = "t", .album = cat.album(lib_a, "zzz")}); }},
    };
    for (const auto& [name, write] : writes) {
        write();
        check(name);
    }
}

// A genre's page is a slice of the genre's whole album order, which is kept between reads: it
// must be the page a plain statement chooses (the visible albums holding an available track
// linked to the genre, in the name order) with the album rows as the name list shows them, after
// each write that moves, hides or shows an album or changes what its row shows, for every window
// and library filter, and read twice between writes so that the second comes from what was kept.
TEST_F(AlbumReads, GenrePagesAreTheAlbumsTheirStatementChoosesAfterEveryWrite) {
    const Uuid lib_c = cat.library("C", alice);
    cat.member(lib_c, bob);
    const Uuid jazz_a = cat.genre(lib_a, "Jazz", "jazz");
    const Uuid jazz_c = cat.genre(lib_c, "JAZZ", "jazz");
    const Uuid blues = cat.genre(lib_a, "Blues", "blues");
    // Twelve albums, their titles in pairs equal but for case, in two libraries; each has two
    // tracks, the first linked to jazz unless the album is every fourth, the second to blues.
    std::vector<Uuid> albums;
    std::vector<std::pair<Uuid, Uuid>> tracks;
    for (int i = 0; i < 12; ++i) {
        const Uuid library = i % 3 == 0 ? lib_c : lib_a;
        const std::string title = std::string(i % 2 ? "Side " : "side ") + std::to_string(i % 5);
        albums.push_back(cat.album(library, title));
        tracks.emplace_back(cat.track(library, {.title = "one", .album = albums.back()}),
                            cat.track(library, {.title = "two", .album = albums.back()}));
        if (i % 4 != 3) {
            cat.tag(library, tracks.back().first, library == lib_c ? jazz_c : jazz_a);
        }
        if (library == lib_a) {
            cat.tag(library, tracks.back().second, blues);
        }
    }
    auto chosen = [&](const std::vector<Uuid>& libraries) {
        auto conn = cat.db().acquire();
        auto stmt = conn->prepare(
            "SELECT al.id FROM album al JOIN library_member m ON m.library_id = al.library_id "
            "WHERE m.user_id = ?1 AND (?2 IS NULL OR al.library_id = ?2) AND EXISTS (SELECT 1 "
            "FROM track t JOIN track_genre tg ON tg.track_id = t.id JOIN genre g ON g.id = "
            "tg.genre_id WHERE t.album_id = al.id AND t.is_available = 1 AND g.canonical_name = "
            "'jazz') ORDER BY al.title COLLATE NOCASE, al.id");
        stmt.bind(1, bob.to_string())
            .bind(2, libraries.empty() ? std::nullopt : std::optional(libraries[0].to_string()));
        std::vector<std::string> out;
        for (storage::Row row : stmt.rows()) {
            out.emplace_back(row.text(0));
        }
        return out;
    };
    auto key = [](const storage::rows::AlbumItem& a) {
        return std::tuple(a.id.to_string(), a.title, a.library_id.to_string(), a.song_count,
                          a.duration_ms, a.play_count, a.user_rating, a.starred_at);
    };
    using Keys = std::vector<decltype(key(std::declval<storage::rows::AlbumItem>()))>;
    auto keys = [&](const std::vector<storage::rows::AlbumItem>& list) {
        Keys out;
        for (const auto& album : list) {
            out.push_back(key(album));
        }
        return out;
    };
    const catalog::AlbumListType by_genre = catalog::AlbumListType::ByGenre;
    auto check = [&](const std::string& after) {
        for (const std::vector<Uuid>& libraries : {std::vector<Uuid>{}, std::vector<Uuid>{lib_a}}) {
            // Every album row as the name list shows it, to look the chosen ones up in.
            std::map<std::string, decltype(key(std::declval<storage::rows::AlbumItem>()))> rows;
            for (const auto& album : catalog::list_albums(
                     cat.db(), bob,
                     {.list_type = catalog::AlbumListType::AlphabeticalByName, .limit = -1})) {
                rows.emplace(album.id.to_string(), key(album));
            }
            const std::vector<std::string> whole = chosen(libraries);
            for (const auto& [offset, limit] : std::vector<std::pair<std::int64_t, std::int64_t>>{
                     {0, 50}, {0, 3}, {2, 4}, {5, -1}, {-3, 2}, {0, 0}, {40, 5}}) {
                const std::size_t first =
                    std::min<std::size_t>(std::max<std::int64_t>(offset, 0), whole.size());
                const std::size_t last =
                    limit < 0 ? whole.size() : std::min<std::size_t>(first + limit, whole.size());
                Keys expected;
                for (std::size_t i = first; i < last; ++i) {
                    expected.push_back(rows.at(whole[i]));
                }
                for (const char* genre : {"jazz", "Jazz"}) {
                    for (int read = 0; read < 2; ++read) {
                        EXPECT_EQ(keys(catalog::list_albums(cat.db(), bob,
                                                            {.list_type = by_genre,
                                                             .library_ids = libraries,
                                                             .genre = genre,
                                                             .offset = offset,
                                                             .limit = limit})),
                                  expected)
                            << after << ", " << libraries.size() << " libraries named, offset "
                            << offset << ", limit " << limit << ", genre " << genre << ", read "
                            << read;
                    }
                }
            }
        }
    };
    check("no write");
    const std::vector<std::pair<std::string, std::function<void()>>> writes = {
        {"a star and a rating",
         [&] {
             cat.star(bob, "album", albums[1], 5);
             cat.rate(bob, "album", albums[2], 4);
         }},
        {"a play", [&] { cat.play(bob, tracks[4].first, 50); }},
        {"an album renamed to the front",
         [&] { cat.exec("UPDATE album SET title = 'AAA' WHERE id = ?", {albums[6].to_string()}); }},
        {"a link added to an album without one", [&] { cat.tag(lib_a, tracks[7].second, jazz_a); }},
        {"a link removed",
         [&] {
             cat.exec("DELETE FROM track_genre WHERE track_id = ?", {tracks[2].first.to_string()});
         }},
        {"an album's linked track unavailable", [&] { cat.set_available(tracks[5].first, false); }},
        {"its other track unavailable, the album's length changed",
         [&] { cat.set_available(tracks[8].second, false); }},
        {"a track added to a listed album",
         [&] { cat.track(lib_a, {.title = "three", .album = albums[1]}); }},
        {"a membership ended",
         [&] {
             cat.exec("DELETE FROM library_member WHERE library_id = ? AND user_id = ?",
                      {lib_c.to_string(), bob.to_string()});
         }},
    };
    for (const auto& [name, write] : writes) {
        write();
        check(name);
    }
}

class AlbumPage : public AlbumReads {
protected:
    AlbumPage() : AlbumReads(1) {} // every read must give one connection back before the next
};

TEST_F(AlbumPage, SongsByDiscThenTrackWithMissingNumbersLast) {
    const Uuid album = cat.album(lib_a, "Set");
    const Uuid no_disc = cat.track(lib_a, {.title = "a", .album = album, .track_number = 1});
    const Uuid d2t1 =
        cat.track(lib_a, {.title = "b", .album = album, .track_number = 1, .disc_number = 2});
    const Uuid d1_none = cat.track(lib_a, {.title = "c", .album = album, .disc_number = 1});
    const Uuid d1t2 =
        cat.track(lib_a, {.title = "d", .album = album, .track_number = 2, .disc_number = 1});
    const Uuid d1t1 =
        cat.track(lib_a, {.title = "e", .album = album, .track_number = 1, .disc_number = 1});
    // A corrected disc number is shown but does not move the song.
    cat.exec("INSERT INTO track_override (track_id, library_id, disc_number, updated_at) VALUES "
             "(?, ?, 9, 1)",
             {d1t1.to_string(), lib_a.to_string()});
    const auto detail = catalog::album_with_tracks(cat.db(), bob, album);
    EXPECT_EQ(ids_of(detail.songs), (std::vector<Uuid>{d1t1, d1t2, d1_none, d2t1, no_disc}));
    EXPECT_EQ(detail.songs[0].disc, 9);
    EXPECT_EQ(detail.album.song_count, 5);
    EXPECT_EQ(page({.limit = 1}).size(), 1u);
}

} // namespace
} // namespace tarnwick
