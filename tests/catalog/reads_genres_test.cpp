// The genre list against the statement that counts each genre's visible tracks directly.

#include <gtest/gtest.h>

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
        for (const auto& genre : songs::list_genres(cat.db(), libraries, bob)) {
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

} // namespace
} // namespace tarnwick
