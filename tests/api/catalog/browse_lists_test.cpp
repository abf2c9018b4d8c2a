#include "api/browse_fixture.hpp"

#include "api/auth/access.hpp"

#include <algorithm>
#include <set>

namespace tarnwick::browse_test {
namespace {

// Two libraries of one owner; a listener of the first; a stranger who is an administrator.
class BrowseLists : public BrowseApi {
protected:
    void SetUp() override {
        owner = cat.account("owner");
        listener = cat.account("listener");
        stranger = cat.account("stranger");
        cat.exec("UPDATE account SET role='admin' WHERE id=?", {stranger.to_string()});
        first = cat.library("First", owner);
        second = cat.library("Second", owner);
        cat.member(first, listener);
        owner_token = token_of(owner);
        listener_token = token_of(listener);
        stranger_token = token_of(stranger);
    }

    std::vector<std::string> ids(const std::string& target, const std::string& token) {
        return members(get_json(target, token));
    }

    Uuid owner, listener, stranger, first, second;
    std::string owner_token, listener_token, stranger_token;
};

TEST_F(BrowseLists, AlbumsPageByTitleAndByYearRangesInEitherDirection) {
    const Uuid b = cat.album(first, "b album", 2005);
    const Uuid a = cat.album(first, "A Album", 1990);
    const Uuid zed = cat.album(first, "Zed");
    const Uuid gone = cat.album(first, "Gone", 2000);
    const Uuid other = cat.album(second, "Other", 1995);
    for (const Uuid& album : {a, b, zed, other}) {
        cat.track(album == other ? second : first, TrackSpec{.title = "t", .album = album});
    }
    cat.track(first, TrackSpec{.title = "t", .album = gone, .available = false});

    const struct {
        std::string query;
        std::vector<Uuid> expected;
    } cases[] = {
        {"", {a, b, other, zed}},
        {"?library_id=" + first.to_string(), {a, b, zed}},
        {"?limit=2&offset=1", {b, other}},
        {"?offset=9", {}},
        {"?sort=byYear", {a, other, b}},
        {"?sort=byYear&from_year=2010&to_year=1992", {b, other}},
        {"?sort=byYear&from_year=1992&to_year=2010", {other, b}},
        {"?sort=byYear&to_year=1995", {a, other}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ids("/api/v2/albums" + c.query, owner_token), texts(c.expected)) << c.query;
    }
    EXPECT_EQ(ids("/api/v2/albums", listener_token), texts({a, b, zed}));
    EXPECT_EQ(ids("/api/v2/albums", stranger_token), texts({}));
    for (const auto& [album, token] : {std::pair{gone, owner_token},
                                       {other, listener_token},
                                       {a, stranger_token},
                                       {Uuid::v4(), owner_token}}) {
        const auto answer = call("GET", "/api/v2/albums/" + album.to_string(), token);
        EXPECT_EQ(answer.status, 404);
        EXPECT_EQ(answer.body, R"({"code":"not_found","message":"Resource not found"})");
    }
}

TEST_F(BrowseLists, AlbumPageListsSongsByTheFilesOwnNumbers) {
    const Uuid album = cat.album(first, "Album", 2001);
    const Uuid second_disc = cat.track(
        first, TrackSpec{.title = "x", .album = album, .track_number = 1, .disc_number = 2});
    const Uuid first_track = cat.track(
        first, TrackSpec{.title = "y", .album = album, .track_number = 1, .disc_number = 1});
    const Uuid renumbered = cat.track(
        first, TrackSpec{.title = "z", .album = album, .track_number = 2, .disc_number = 1});
    // A correction moves the third track first in what it shows, not in the page's order.
    cat.exec("INSERT INTO track_override (track_id, library_id, title, track_number, updated_at) "
             "VALUES (?, ?, 'Corrected', 0, 1)",
             {renumbered.to_string(), first.to_string()});
    const auto page = get_json("/api/v2/albums/" + album.to_string(), listener_token);
    EXPECT_EQ(page.at("id").as_string(), album.to_string());
    EXPECT_EQ(page.at("song_count").as_int64(), 3);
    EXPECT_EQ(members(page.at("songs")), texts({first_track, renumbered, second_disc}));
    EXPECT_EQ(page.at("songs").at(1).at("title").as_string(), "Corrected");
}

TEST_F(BrowseLists, SongOrderingsUseCorrectionsAndTheCallersOwnListening) {
    const Uuid corrected = cat.track(first, TrackSpec{.title = "b", .year = 2001, .created_at = 5});
    const Uuid plain = cat.track(first, TrackSpec{.title = "a", .year = 2000, .created_at = 5});
    const Uuid yearless = cat.track(first, TrackSpec{.title = "C", .created_at = 9});
    cat.track(first, TrackSpec{.title = "0 gone", .year = 2000, .available = false});
    cat.exec("INSERT INTO track_override (track_id, library_id, title, year, updated_at) VALUES "
             "(?, ?, 'Z corrected', 1999, 1)",
             {corrected.to_string(), first.to_string()});
    cat.exec("UPDATE track SET artist_display='beta' WHERE id=?", {corrected.to_string()});
    cat.exec("UPDATE track SET artist_display='Alpha' WHERE id=?", {yearless.to_string()});
    const Uuid genre = cat.genre(first, "Hip-Hop", "hip hop");
    cat.tag(first, corrected, genre);
    cat.tag(first, yearless, genre);
    cat.play(owner, yearless, 100);
    cat.play(owner, yearless, 200);
    cat.play(owner, plain, 300);
    cat.play(owner, corrected, 400, false);
    cat.play(listener, corrected, 500);
    cat.rate(owner, "track", plain, 4);
    cat.rate(owner, "track", corrected, 0);
    cat.rate(listener, "track", yearless, 5);
    cat.star(owner, "track", corrected, 10);
    cat.star(owner, "track", yearless, 20);
    const std::vector<Uuid> same_time = corrected.to_string() < plain.to_string()
                                            ? std::vector{corrected, plain}
                                            : std::vector{plain, corrected};

    const struct {
        std::string query;
        std::vector<Uuid> expected;
    } cases[] = {
        {"", {plain, yearless, corrected}},
        {"?sort=alphabeticalByArtist", {yearless, corrected, plain}},
        {"?sort=newest", {yearless, same_time[0], same_time[1]}},
        {"?sort=highest", {plain}},
        {"?sort=frequent", {yearless, plain}},
        {"?sort=recent", {plain, yearless}},
        {"?sort=starred", {yearless, corrected}},
        {"?sort=byYear", {corrected, plain}},
        {"?sort=byYear&from_year=2000&to_year=1999", {plain, corrected}},
        {"?sort=byYear&from_year=2000", {plain}},
        {"?sort=byGenre&genre=HIP%20HOP", {yearless, corrected}},
        {"?sort=byGenre&genre=!!!", {}},
        {"?sort=newest&genre=x&from_year=3000", {yearless, same_time[0], same_time[1]}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ids("/api/v2/songs" + c.query, owner_token), texts(c.expected)) << c.query;
    }
    // The genre's own route orders by the title in the file.
    EXPECT_EQ(ids("/api/v2/songs/by-genre?genre=hip-hop", owner_token),
              texts({corrected, yearless}));
    EXPECT_EQ(ids("/api/v2/songs/by-genre?genre=hip-hop&offset=1&limit=1", owner_token),
              texts({yearless}));
    EXPECT_EQ(ids("/api/v2/songs?sort=frequent", listener_token), texts({corrected}));
    EXPECT_EQ(ids("/api/v2/songs", stranger_token), texts({}));
}

TEST_F(BrowseLists, RandomSongsFilterOnTheFilesYearAndGenre) {
    const Uuid corrected = cat.track(first, TrackSpec{.title = "b", .year = 2001});
    const Uuid plain = cat.track(first, TrackSpec{.title = "a", .year = 2000});
    const Uuid yearless = cat.track(first, TrackSpec{.title = "c"});
    cat.exec("INSERT INTO track_override (track_id, library_id, year, updated_at) VALUES "
             "(?, ?, 1980, 1)",
             {corrected.to_string(), first.to_string()});
    const Uuid genre = cat.genre(first, "HIP HOP", "hip hop");
    cat.tag(first, plain, genre);
    auto drawn = [&](const std::string& query) {
        auto out = ids("/api/v2/songs/random" + query, owner_token);
        std::sort(out.begin(), out.end());
        return out;
    };
    auto sorted = [](std::vector<Uuid> expected) {
        auto out = texts(expected);
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(drawn(""), sorted({corrected, plain, yearless}));
    EXPECT_EQ(drawn("?from_year=2001"), sorted({corrected}));
    EXPECT_EQ(drawn("?from_year=2001&to_year=1990"), sorted({corrected, plain}));
    EXPECT_EQ(drawn("?to_year=1990"), sorted({}));
    EXPECT_EQ(drawn("?genre=Hip-Hop"), sorted({plain}));
    EXPECT_EQ(drawn("?limit=1").size(), 1u);
}

TEST_F(BrowseLists, GenresMergeAcrossLibrariesUnderTheSmallestName) {
    const Uuid one = cat.track(first, TrackSpec{.title = "one", .album = cat.album(first, "A")});
    const Uuid two = cat.track(first, TrackSpec{.title = "two"});
    const Uuid three = cat.track(second, TrackSpec{.title = "three"});
    const Uuid gone = cat.track(first, TrackSpec{.title = "gone", .available = false});
    const Uuid dashed = cat.genre(first, "Hip-Hop", "hip hop");
    const Uuid spaced = cat.genre(second, "Hip Hop", "hip hop");
    cat.tag(first, one, dashed);
    cat.tag(first, two, dashed);
    cat.tag(second, three, spaced);
    cat.tag(first, gone, cat.genre(first, "Rock", "rock"));
    cat.tag(first, one, cat.genre(first, "ambient", "ambient"));
    cat.tag(first, two, cat.genre(first, "Blues", "blues"));

    const auto all = get_json("/api/v2/genres", owner_token);
    EXPECT_EQ(members(all, "name"), (std::vector<std::string>{"ambient", "Blues", "Hip Hop"}));
    EXPECT_EQ(boost::json::serialize(all.at(2)),
              R"({"name":"Hip Hop","song_count":3,"album_count":1})");
    const auto narrowed = get_json("/api/v2/genres?library_id=" + first.to_string(), owner_token);
    EXPECT_EQ(boost::json::serialize(narrowed.at(2)),
              R"({"name":"Hip-Hop","song_count":2,"album_count":1})");
    EXPECT_EQ(members(get_json("/api/v2/genres", listener_token), "name"),
              (std::vector<std::string>{"ambient", "Blues", "Hip-Hop"}));
    EXPECT_EQ(call("GET", "/api/v2/genres?library_id=" + second.to_string(), listener_token).body,
              "[]");
    EXPECT_EQ(call("GET", "/api/v2/genres", stranger_token).body, "[]");
}

TEST_F(BrowseLists, ArtistIndexOrdersNamesWithoutCaseThenById) {
    const Uuid beta = cat.artist(first, "beta");
    const Uuid upper = cat.artist(first, "Alpha");
    const Uuid lower = cat.artist(first, "alpha");
    const Uuid elsewhere = cat.artist(second, "Alpha");
    cat.exec("INSERT INTO artist_role_stats (artist_id, library_id, role, album_count) VALUES "
             "(?, ?, 'albumartist', 3), (?, ?, 'artist', 1)",
             {beta.to_string(), first.to_string(), beta.to_string(), first.to_string()});
    std::vector<std::string> alphas = texts({upper, lower, elsewhere});
    std::sort(alphas.begin(), alphas.end());
    alphas.push_back(beta.to_string());
    const auto index = get_json("/api/v2/artists", owner_token);
    EXPECT_EQ(members(index), alphas);
    EXPECT_EQ(boost::json::serialize(index.at(3).at("roles")), R"(["albumartist","artist"])");
    EXPECT_EQ(index.at(3).at("album_count").as_int64(), 3);
    EXPECT_EQ(index.at(0).at("album_count").as_int64(), 0);
    EXPECT_EQ(ids("/api/v2/artists?library_id=" + second.to_string(), owner_token),
              texts({elsewhere}));
    EXPECT_EQ(ids("/api/v2/artists?offset=3&limit=5", owner_token), texts({beta}));
    EXPECT_EQ(ids("/api/v2/artists", listener_token).size(), 3u);
}

TEST_F(BrowseLists, ArtistPageAlbumsAppearancesAndTopSongs) {
    const Uuid a = cat.artist(first, "A");
    const Uuid b = cat.artist(first, "B");
    const Uuid shared = cat.album(first, "Shared", 2000, a);
    cat.album_credit(first, shared, a, 0);
    const Uuid own = cat.album(first, "Own", std::nullopt, b);
    cat.album_credit(first, own, b, 0);
    const Uuid duet = cat.track(first, TrackSpec{.title = "Duet", .album = shared});
    cat.credit(first, duet, a, "artist", 0);
    cat.credit(first, duet, b, "artist", 1);
    const Uuid solo = cat.track(first, TrackSpec{.title = "solo", .album = own});
    cat.credit(first, solo, b, "artist", 0);
    const Uuid album_only = cat.track(first, TrackSpec{.title = "Album only", .album = shared});
    const Uuid hidden = cat.track(first, TrackSpec{.title = "hidden", .album = own});
    cat.set_available(hidden, false);
    cat.play(owner, solo, 1);
    cat.play(owner, duet, 2);
    cat.play(owner, duet, 3);
    cat.play(owner, album_only, 4);
    cat.play(owner, album_only, 5);
    cat.play(owner, hidden, 6);
    cat.play(owner, hidden, 7, false);

    const auto page = get_json("/api/v2/artists/" + b.to_string(), owner_token);
    EXPECT_EQ(members(page.at("albums")), texts({own}));
    EXPECT_EQ(members(page.at("appears_on")), texts({shared}));
    EXPECT_EQ(boost::json::serialize(page.at("enrichment")),
              R"({"state":"disabled","bio":null,"image":null,"banner":null,"similar":null})");
    EXPECT_FALSE(page.as_object().contains("banner_hash"));
    EXPECT_FALSE(page.as_object().contains("image_choice"));
    cat.artwork(reads_test::hash_of('f'));
    cat.exec("UPDATE artist SET fanart_hash=? WHERE id=?",
             {reads_test::hash_of('f'), a.to_string()});
    const auto a_page = get_json("/api/v2/artists/" + a.to_string(), listener_token);
    EXPECT_EQ(members(a_page.at("albums")), texts({shared}));
    EXPECT_EQ(a_page.at("appears_on").as_array().size(), 0u);
    EXPECT_EQ(a_page.at("banner_hash").as_string(), reads_test::hash_of('f'));
    EXPECT_EQ(ids("/api/v2/artists/" + b.to_string() + "/albums", listener_token), texts({own}));

    // Album-artist credits count for A; ties by title without case.
    EXPECT_EQ(ids("/api/v2/artists/" + a.to_string() + "/top-songs", owner_token),
              texts({album_only, duet}));
    EXPECT_EQ(ids("/api/v2/artists/" + b.to_string() + "/top-songs?limit=1", owner_token),
              texts({duet}));
    EXPECT_EQ(ids("/api/v2/artists/" + b.to_string() + "/top-songs", listener_token), texts({}));
    for (const std::string suffix : {"", "/albums", "/top-songs"}) {
        for (const auto& [artist, token] :
             {std::pair{b, stranger_token}, std::pair{Uuid::v4(), owner_token}}) {
            const auto answer =
                call("GET", "/api/v2/artists/" + artist.to_string() + suffix, token);
            EXPECT_EQ(answer.status, 404) << suffix;
        }
    }
}

TEST_F(BrowseLists, EntityVisibilityFollowsMembershipAndAvailability) {
    const Uuid artist = cat.artist(second, "Artist");
    const Uuid album = cat.album(first, "Album");
    const Uuid shown = cat.track(first, TrackSpec{.title = "shown", .album = album});
    const Uuid empty_album = cat.album(first, "Empty");
    const Uuid hidden = cat.track(first, TrackSpec{.title = "hidden", .album = empty_album});
    cat.set_available(hidden, false);
    const struct {
        std::string kind;
        Uuid id;
        Uuid account;
        std::optional<util::ServiceError::Kind> refusal;
    } cases[] = {
        {"artist", artist, owner, std::nullopt},
        {"artist", artist, listener, util::ServiceError::Kind::NotFound},
        {"album", album, listener, std::nullopt},
        {"album", album, stranger, util::ServiceError::Kind::NotFound},
        {"album", empty_album, owner, util::ServiceError::Kind::NotFound},
        {"track", shown, listener, std::nullopt},
        {"track", hidden, owner, util::ServiceError::Kind::NotFound},
        {"track", artist, owner, util::ServiceError::Kind::NotFound},
        {"playlist", album, owner, util::ServiceError::Kind::Invalid},
    };
    auto conn = state.db->acquire();
    for (const auto& c : cases) {
        try {
            catalog::can_see_entity(*conn, c.kind, c.id, c.account);
            EXPECT_FALSE(c.refusal) << c.kind;
        } catch (const util::ServiceError& e) {
            EXPECT_EQ(std::optional(e.kind()), c.refusal) << c.kind;
        }
    }
}

} // namespace
} // namespace tarnwick::browse_test
