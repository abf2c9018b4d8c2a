// The genre list against the statement that counts each genre's visible tracks directly, and the
// list remembered between reads only while nothing was committed.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "catalog/read_support.hpp"
#include "catalog/songs.hpp"
#include "reads_fixture.hpp"

namespace tarnwick {
namespace {

using reads_test::Catalogue;
using util::Uuid;

struct Counted {
    std::string name;
    std::int64_t songs = 0;
    std::int64_t albums = 0;
    bool operator==(const Counted&) const = default;
};

class GenreReads : public ::testing::Test {
protected:
    // Every genre row of every library with its links counted as the plain statement does.
    std::vector<Counted> plain(const std::vector<Uuid>& libraries) {
        const auto filter = catalog::library_filter(libraries);
        auto conn = cat.db().acquire();
        auto stmt = conn->prepare(
            "SELECT MIN(g.name), COUNT(DISTINCT t.id), COUNT(DISTINCT t.album_id) FROM genre g "
            "JOIN library_member m ON m.library_id=g.library_id JOIN track_genre tg ON "
            "tg.genre_id=g.id JOIN track t ON t.id=tg.track_id AND t.is_available=1 WHERE "
            "m.user_id=? AND (? IS NULL OR g.library_id IN (SELECT value FROM json_each(?))) "
            "GROUP BY g.canonical_name ORDER BY 1 COLLATE NOCASE");
        stmt.bind(1, bob.to_string()).bind(2, filter).bind(3, filter);
        std::vector<Counted> out;
        for (auto row : stmt.rows()) {
            out.push_back({std::string(row.text(0)), row.integer(1), row.integer(2)});
        }
        return out;
    }
    std::vector<Counted> listed(const std::vector<Uuid>& libraries) {
        std::vector<Counted> out;
        for (const auto& genre : catalog::list_genres(cat.db(), libraries, bob)) {
            out.push_back({genre.name, genre.song_count, genre.album_count});
        }
        return out;
    }

    Catalogue cat;
    Uuid owner = cat.account("owner");
    Uuid bob = cat.account("bob");
    Uuid lib_a = cat.library("A", owner);
    Uuid lib_b = cat.library("B", owner);
    Uuid hidden = cat.library("hidden", owner);
};

TEST_F(GenreReads, CountsEqualThePlainStatementsAcrossLibrariesAlbumsAndHiddenTracks) {
    cat.member(lib_a, bob);
    cat.member(lib_b, bob);
    // One canonical name in three libraries under three spellings; two names equal but for
    // case under two canonical names (their order is the sort's own); a genre with only an
    // unavailable track; one only in the hidden library.
    const Uuid jazz_a = cat.genre(lib_a, "jazz", "jazz");
    const Uuid jazz_b = cat.genre(lib_b, "Jazz", "jazz");
    const Uuid jazz_h = cat.genre(hidden, "JAZZ", "jazz");
    const Uuid folk_a = cat.genre(lib_a, "Folk", "folk");
    const Uuid folk2_b = cat.genre(lib_b, "FOLK", "folk 2");
    const Uuid gone_a = cat.genre(lib_a, "Gone", "gone");
    const Uuid secret_h = cat.genre(hidden, "Secret", "secret");
    const Uuid album_a1 = cat.album(lib_a, "One");
    const Uuid album_a2 = cat.album(lib_a, "Two");
    const Uuid album_b = cat.album(lib_b, "Three");
    const Uuid album_h = cat.album(hidden, "Four");
    struct Link {
        Uuid library;
        std::optional<Uuid> album;
        bool available;
        std::vector<Uuid> genres;
    };
    const std::vector<Link> links = {
        {lib_a, album_a1, true, {jazz_a, folk_a}},
        {lib_a, album_a1, true, {jazz_a}},
        {lib_a, album_a2, true, {jazz_a}},
        {lib_a, std::nullopt, true, {jazz_a, folk_a}},
        {lib_a, album_a2, false, {jazz_a, gone_a}},
        {lib_a, album_a2, false, {gone_a}},
        {lib_b, album_b, true, {jazz_b, folk2_b}},
        {lib_b, std::nullopt, true, {folk2_b}},
        {lib_b, album_b, true, {}},
        {hidden, album_h, true, {jazz_h, secret_h}},
    };
    int n = 0;
    for (const auto& link : links) {
        const Uuid track = cat.track(
            link.library,
            {.title = "t" + std::to_string(n++), .album = link.album, .available = link.available});
        for (const auto& genre : link.genres) {
            cat.tag(link.library, track, genre);
        }
    }
    const std::vector<Uuid> only_a{lib_a};
    const std::vector<Uuid> only_hidden{hidden};
    for (const auto& libraries : {std::vector<Uuid>{}, only_a, only_hidden}) {
        EXPECT_EQ(listed(libraries), plain(libraries));
    }
    const std::vector<Counted> expected = {{"Folk", 2, 1}, {"FOLK", 2, 1}, {"Jazz", 5, 3}};
    EXPECT_EQ(listed({}), expected);
}

// Names whose order under NOCASE differs from their byte order and from an order that folds to
// upper case ('_' lies between the upper- and the lower-case letters), letters outside ASCII that
// NOCASE does not fold, and a name that is a prefix of another.
TEST_F(GenreReads, NamesSortAsTheStatementSortsThem) {
    cat.member(lib_a, bob);
    const std::vector<std::string> names = {"zed",
                                            "_under",
                                            "Zebra",
                                            "\xc3\x89"
                                            "clair",
                                            "eclair",
                                            "Eclairs",
                                            "apple",
                                            "APPLE pie",
                                            "B",
                                            "a"};
    int n = 0;
    for (const auto& name : names) {
        const Uuid genre = cat.genre(lib_a, name, "canonical " + std::to_string(n));
        const Uuid track = cat.track(lib_a, {.title = "t" + std::to_string(n++)});
        cat.tag(lib_a, track, genre);
    }
    const auto listed_names = [&] {
        std::vector<std::string> out;
        for (const auto& genre : listed({})) {
            out.push_back(genre.name);
        }
        return out;
    };
    const std::vector<std::string> expected = {"_under",
                                               "a",
                                               "apple",
                                               "APPLE pie",
                                               "B",
                                               "eclair",
                                               "Eclairs",
                                               "Zebra",
                                               "zed",
                                               "\xc3\x89"
                                               "clair"};
    EXPECT_EQ(listed_names(), expected);
    EXPECT_EQ(listed({}), plain({}));
}

// The list is remembered between reads, so every commit that changes an answer must be seen by
// the next read, and one account's or one filter's list never answers another's.
TEST_F(GenreReads, EveryCommitIsSeenAndListsAreKeptApartByAccountAndFilter) {
    cat.member(lib_a, bob);
    cat.member(lib_b, bob);
    const Uuid rock_a = cat.genre(lib_a, "Rock", "rock");
    const Uuid rock_b = cat.genre(lib_b, "rock", "rock");
    const Uuid album = cat.album(lib_a, "One");
    const Uuid first = cat.track(lib_a, {.title = "first", .album = album});
    const Uuid second = cat.track(lib_a, {.title = "second"});
    const Uuid third = cat.track(lib_b, {.title = "third"});
    cat.tag(lib_a, first, rock_a);
    cat.tag(lib_a, second, rock_a);
    cat.tag(lib_b, third, rock_b);
    const Uuid carol = cat.account("carol");
    cat.member(lib_b, carol);
    const auto of = [&](const Uuid& account, const std::vector<Uuid>& libraries) {
        std::vector<Counted> out;
        for (const auto& genre : catalog::list_genres(cat.db(), libraries, account)) {
            out.push_back({genre.name, genre.song_count, genre.album_count});
        }
        return out;
    };
    using Expected = std::vector<Counted>;
    struct Step {
        const char* what;
        std::function<void()> change;
        Expected bob_all;
        Expected bob_b;
        Expected carol_all;
    };
    const std::vector<Step> steps = {
        {"nothing changed", [] {}, {{"Rock", 3, 1}}, {{"rock", 1, 0}}, {{"rock", 1, 0}}},
        {"a track became unavailable",
         [&] { cat.exec("UPDATE track SET is_available=0 WHERE id=?", {first.to_string()}); },
         {{"Rock", 2, 0}},
         {{"rock", 1, 0}},
         {{"rock", 1, 0}}},
        {"a genre was renamed",
         [&] { cat.exec("UPDATE genre SET name='ROCK' WHERE id=?", {rock_b.to_string()}); },
         {{"ROCK", 2, 0}},
         {{"ROCK", 1, 0}},
         {{"ROCK", 1, 0}}},
        {"carol joined the first library",
         [&] { cat.member(lib_a, carol); },
         {{"ROCK", 2, 0}},
         {{"ROCK", 1, 0}},
         {{"ROCK", 2, 0}}},
        {"a link was removed",
         [&] { cat.exec("DELETE FROM track_genre WHERE track_id=?", {third.to_string()}); },
         {{"Rock", 1, 0}},
         {},
         {{"Rock", 1, 0}}},
    };
    const std::vector<Uuid> only_b{lib_b};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        // Each asked twice: the second answer may be the remembered one.
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(of(bob, {}), step.bob_all);
            EXPECT_EQ(of(bob, only_b), step.bob_b);
            EXPECT_EQ(of(carol, {}), step.carol_all);
        }
    }
}

// Ids of another length than the usual 36 characters (written by hand, say) are counted by the
// single statement, with the same answer.
TEST_F(GenreReads, IdsOfAnotherLengthAreCountedAsTheStatementCountsThem) {
    cat.member(lib_a, bob);
    const Uuid album = cat.album(lib_a, "One");
    const Uuid track = cat.track(lib_a, {.title = "t", .album = album});
    cat.exec("INSERT INTO genre (id, library_id, name, canonical_name, created_at) VALUES "
             "('short', ?, 'Odd', 'odd', 1)",
             {lib_a.to_string()});
    cat.exec("INSERT INTO track_genre (track_id, genre_id, library_id) VALUES (?, 'short', ?)",
             {track.to_string(), lib_a.to_string()});
    const Uuid genre = cat.genre(lib_a, "Even", "even");
    cat.tag(lib_a, track, genre);
    const std::vector<Counted> expected = {{"Even", 1, 1}, {"Odd", 1, 1}};
    EXPECT_EQ(listed({}), expected);
    EXPECT_EQ(listed({}), plain({}));
}

} // namespace
} // namespace tarnwick
