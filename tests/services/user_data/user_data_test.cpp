// Stars, ratings and bookmarks as journalled user data: the claim of the operation id before
// the entity is judged, one event per fresh write, and lists that only hide.
#include "services/user_data/bookmarks.hpp"
#include "services/user_data/episodes.hpp"
#include "services/user_data/favorites.hpp"

#include "catalog/reads_fixture.hpp"
#include "storage/sync/sync_signals.hpp"
#include "util/service_error.hpp"
#include "util/service_error_support.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tarnwick {
namespace {

using reads_test::Catalogue;
using reads_test::TrackSpec;
using testing::failure_of;
using util::Uuid;
using Kind = util::ServiceError::Kind;

// Alice's library holds tracks a and b, the album of a, an artist, track x (unavailable) on
// album dark (no available track); Bob's library holds track z.
class UserData : public ::testing::Test {
protected:
    void SetUp() override {
        alice = cat.account("alice");
        bob = cat.account("bob");
        library = cat.library("Music", alice);
        artist = cat.artist(library, "Them");
        album = cat.album(library, "Record");
        dark = cat.album(library, "Dark");
        a = cat.track(library, TrackSpec{.title = "A", .album = album});
        b = cat.track(library, TrackSpec{.title = "B"});
        x = cat.track(library, TrackSpec{.title = "X", .album = dark, .available = false});
        bobs = cat.library("Bob's", bob);
        z = cat.track(bobs, TrackSpec{.title = "Z"});
        state.db = std::make_shared<storage::Database>(cat.db());
        state.sync_notices = std::make_shared<storage::sync::SyncNotices>();
    }

    services::user_data::Operation op(const Uuid& id = Uuid::v4()) {
        return {alice, id, std::nullopt};
    }

    // One star write in its own frame, as the routes run it.
    void star(const std::string& kind, const Uuid& id, bool starred, const Uuid& op_id) {
        services::user_data::frame(state, alice, [&](storage::Connection& tx) {
            return std::vector{services::user_data::set_starred(tx, op(op_id), kind, id, starred)};
        });
    }
    void star(const std::string& kind, const Uuid& id, bool starred = true) {
        star(kind, id, starred, Uuid::v4());
    }

    std::int64_t count(const std::string& sql) {
        auto conn = cat.db().acquire();
        return conn->prepare(sql).scalar_int().value_or(-1);
    }
    std::string text(const std::string& sql) {
        auto conn = cat.db().acquire();
        return conn->prepare(sql).scalar_text().value_or("<null>");
    }
    std::string last_event() {
        return text("SELECT entity_type || ' ' || entity_id || ' ' || action || ' ' || "
                    "payload_json FROM sync_event ORDER BY cursor DESC LIMIT 1");
    }

    // A live podcast episode (episodes belong to no library).
    Uuid episode(const std::string& status = "new") {
        const Uuid channel = Uuid::v4();
        const Uuid id = Uuid::v4();
        cat.exec("INSERT INTO podcast_channel (id, feed_url, title, status, created_at, "
                 "updated_at) VALUES (?, ?, 'Pod', 'completed', 1, 1)",
                 {channel.to_string(), "https://feed.test/" + channel.to_string()});
        cat.exec("INSERT INTO podcast_episode (id, channel_id, guid, title, enclosure_url, status, "
                 "created_at, updated_at) VALUES (?, ?, 'g', 'Ep', 'https://feed.test/e.mp3', ?, "
                 "1, 1)",
                 {id.to_string(), channel.to_string(), status});
        return id;
    }

    Catalogue cat;
    services::ServiceState state;
    Uuid alice, bob, library, bobs, artist, album, dark, a, b, x, z;
};

TEST_F(UserData, AStarRepeatedWithItsOperationIdAppliesOnce) {
    auto signals = state.sync_notices->subscribe();
    const Uuid id = Uuid::v4();
    star("track", a, true, id);
    const std::string at = text("SELECT starred_at FROM user_star");
    EXPECT_EQ(last_event(), "favorite " + a.to_string() + R"( upsert {"entity_id":")" +
                                a.to_string() + R"(","entity_type":"track","starred":true})");
    ASSERT_TRUE(signals.try_recv().has_value());

    star("track", a, true, id);
    EXPECT_EQ(count("SELECT COUNT(*) FROM user_star"), 1);
    EXPECT_EQ(text("SELECT starred_at FROM user_star"), at);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_event"), 1);
    EXPECT_FALSE(signals.try_recv().has_value()) << "a replay announces nothing";

    // The replay is decided before the entity is looked at: gone from view, still 204.
    cat.set_available(a, false);
    star("track", a, true, id);
    // The same id for another intent, or first used by a rating, is a conflict.
    EXPECT_EQ(failure_of([&] { star("track", a, false, id); }), Kind::Conflict);
    EXPECT_EQ(failure_of([&] { star("track", b, true, id); }), Kind::Conflict);
    EXPECT_EQ(failure_of([&] { star("album", a, true, id); }), Kind::Conflict);
    // The kind is judged after the claim: a used id with an unknown kind is a conflict too.
    EXPECT_EQ(failure_of([&] { star("playlist", a, true, id); }), Kind::Conflict);
    const Uuid rated = Uuid::v4();
    services::user_data::save_rating(state, op(rated), "track", b, 3);
    EXPECT_EQ(failure_of([&] { star("track", b, true, rated); }), Kind::Conflict);
}

TEST_F(UserData, WritesNeedTheEntityInViewAndRefusalsLeaveNoClaim) {
    cat.set_available(b, false);
    const struct {
        std::string kind;
        Uuid id;
        std::optional<Kind> failure;
    } cases[] = {
        {"track", a, std::nullopt},       {"album", album, std::nullopt},
        {"artist", artist, std::nullopt}, {"track", b, Kind::NotFound}, // unavailable
        {"track", z, Kind::NotFound},                                   // another account's library
        {"album", dark, Kind::NotFound},                                // no available track
        {"artist", a, Kind::NotFound},                                  // an id of another kind
        {"Track", a, Kind::Invalid}, // kinds are compared exactly
        {"playlist", a, Kind::Invalid},
    };
    for (const auto& c : cases) {
        for (const bool starred : {true, false}) {
            const Uuid id = Uuid::v4();
            EXPECT_EQ(failure_of([&] { star(c.kind, c.id, starred, id); }), c.failure)
                << c.kind << " " << starred;
            EXPECT_EQ(failure_of([&] {
                          services::user_data::save_rating(state, op(), c.kind, c.id,
                                                           starred ? 4 : 0);
                      }),
                      c.failure)
                << c.kind;
            if (c.failure) {
                // Nothing claimed: the same operation id serves a later, valid write.
                star("track", a, true, id);
            }
        }
    }
    // An unstar of an unstarred, visible entity is still one event.
    star("artist", artist, false);
    EXPECT_EQ(last_event(), "favorite " + artist.to_string() + R"( delete {"entity_id":")" +
                                artist.to_string() +
                                R"(","entity_type":"artist","starred":false})");
}

TEST_F(UserData, OneFrameAppliesSeveralStarsEachUnderItsOwnOperation) {
    auto signals = state.sync_notices->subscribe();
    const Uuid first = Uuid::v4();
    star("track", a, true, first);
    ASSERT_TRUE(signals.try_recv().has_value());
    const auto receipts = services::user_data::frame(state, alice, [&](storage::Connection& tx) {
        return std::vector{services::user_data::set_starred(tx, op(first), "track", a, true),
                           services::user_data::set_starred(tx, op(), "album", album, true),
                           services::user_data::set_starred(tx, op(), "artist", artist, true)};
    });
    ASSERT_EQ(receipts.size(), 3u);
    EXPECT_TRUE(receipts[0].replayed);
    EXPECT_FALSE(receipts[1].replayed || receipts[2].replayed);
    EXPECT_EQ(count("SELECT COUNT(*) FROM user_star"), 3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_event"), 3);
    EXPECT_EQ(signals.try_recv()->cursor, receipts[1].cursor);
    EXPECT_EQ(signals.try_recv()->cursor, receipts[2].cursor);
    EXPECT_FALSE(signals.try_recv().has_value());
    // One refusal abandons the whole frame.
    EXPECT_EQ(failure_of([&] {
                  services::user_data::frame(state, alice, [&](storage::Connection& tx) {
                      return std::vector{
                          services::user_data::set_starred(tx, op(), "track", b, false),
                          services::user_data::set_starred(tx, op(), "track", z, true)};
                  });
              }),
              Kind::NotFound);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_event"), 3);
}

TEST_F(UserData, StarAndRatingListsTestMembershipOnly) {
    cat.star(alice, "track", a, 10);
    cat.star(alice, "album", dark, 30);
    cat.star(alice, "track", x, 20);
    cat.star(alice, "track", z, 40); // Bob's library: hidden, kept
    cat.rate(alice, "track", x, 2);
    cat.rate(alice, "artist", artist, 5);
    cat.rate(alice, "album", album, 1);
    cat.rate(alice, "track", z, 4);
    auto conn = cat.db().acquire();
    const auto stars = services::user_data::read_starred(*conn, alice);
    ASSERT_EQ(stars.size(), 3u);
    EXPECT_EQ(stars[0].entity_id, dark);
    EXPECT_EQ(stars[1].entity_id, x);
    EXPECT_EQ(stars[2].entity_id, a);
    // Equal times: album before artist before track.
    const auto ratings = services::user_data::read_ratings(*conn, alice);
    ASSERT_EQ(ratings.size(), 3u);
    EXPECT_EQ(ratings[0].entity_type, "album");
    EXPECT_EQ(ratings[1].entity_type, "artist");
    EXPECT_EQ(ratings[2].entity_id, x);
    // Hidden, not deleted: a membership brings the star back.
    cat.member(bobs, alice);
    EXPECT_EQ(services::user_data::read_starred(*conn, alice).front().entity_id, z);
    EXPECT_EQ(count("SELECT COUNT(*) FROM user_star"), 4);
}

TEST_F(UserData, AnUntypedIdResolvesOnlyToOneKindInTheAccountsLibraries) {
    // An album and an artist sharing one id are ambiguous.
    const Uuid twin = Uuid::v4();
    cat.exec("INSERT INTO artist (id, library_id, name, canonical_name, created_at, updated_at) "
             "VALUES (?, ?, 'Twin', 'twin', 1, 1)",
             {twin.to_string(), library.to_string()});
    cat.exec("INSERT INTO album (id, library_id, title, canonical_title, created_at, updated_at) "
             "VALUES (?, ?, 'Twin', 'twin', 1, 1)",
             {twin.to_string(), library.to_string()});
    const struct {
        Uuid id;
        std::optional<std::string> kind;
    } cases[] = {
        {a, "track"},         {x, "track"},      {dark, "album"},
        {artist, "artist"},   {z, std::nullopt}, {Uuid::v4(), std::nullopt},
        {twin, std::nullopt},
    };
    auto conn = cat.db().acquire();
    for (const auto& c : cases) {
        EXPECT_EQ(services::user_data::resolve_entity_type(*conn, c.id, alice), c.kind)
            << c.id.to_string();
    }
}

TEST_F(UserData, RatingsHoldZeroToFiveAndZeroClears) {
    for (const std::int64_t refused :
         {std::int64_t{-1}, std::int64_t{6}, std::numeric_limits<std::int64_t>::min()}) {
        const Uuid id = Uuid::v4();
        EXPECT_EQ(failure_of([&] {
                      services::user_data::save_rating(state, op(id), "track", a, refused);
                  }),
                  Kind::Invalid);
        services::user_data::save_rating(state, op(id), "track", a,
                                         5); // the id stayed free
    }
    EXPECT_EQ(count("SELECT rating FROM user_rating"), 5);
    EXPECT_EQ(last_event(), "rating " + a.to_string() + R"( upsert {"entity_id":")" +
                                a.to_string() + R"(","entity_type":"track","rating":5})");

    // Clearing a rating that is not there is journalled like any clearing.
    services::user_data::save_rating(state, op(), "artist", artist, 0);
    EXPECT_EQ(last_event(), "rating " + artist.to_string() + R"( delete {"entity_id":")" +
                                artist.to_string() + R"(","entity_type":"artist","rating":0})");
    const Uuid id = Uuid::v4();
    services::user_data::save_rating(state, op(id), "track", a, 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM user_rating"), 0);
    EXPECT_EQ(failure_of([&] { services::user_data::save_rating(state, op(id), "track", a, 1); }),
              Kind::Conflict);
    const auto events = count("SELECT COUNT(*) FROM sync_event");
    cat.set_available(a, false);
    services::user_data::save_rating(state, op(id), "track", a,
                                     0); // a replay: no test, no event
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_event"), events);
}

TEST_F(UserData, ABookmarkSaveReplacesAndKeepsItsCreationTime) {
    services::user_data::save_bookmark(state, op(), a, 1000, "x");
    cat.exec("UPDATE bookmark SET created_at = 7, updated_at = 7");
    services::user_data::save_bookmark(state, op(), a, 2000, std::nullopt);
    EXPECT_EQ(text("SELECT position_ms || ' ' || COALESCE(comment, 'null') || ' ' || created_at "
                   "|| ' ' || (updated_at > 7) FROM bookmark"),
              "2000 null 7 1");
    EXPECT_EQ(last_event(), "bookmark " + a.to_string() +
                                R"( upsert {"comment":null,"position_ms":2000,"track_id":")" +
                                a.to_string() + "\"}");
    // Comments are kept verbatim, the empty one included.
    services::user_data::save_bookmark(state, op(), a, 0, "");
    EXPECT_EQ(text("SELECT '[' || comment || ']' FROM bookmark"), "[]");

    services::user_data::remove_bookmark(state, op(), a);
    services::user_data::remove_bookmark(state, op(), a);
    EXPECT_EQ(count("SELECT COUNT(*) FROM bookmark"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_event WHERE action = 'delete'"), 2);
    EXPECT_EQ(last_event(),
              "bookmark " + a.to_string() + R"( delete {"track_id":")" + a.to_string() + "\"}");

    const Uuid id = Uuid::v4();
    services::user_data::save_bookmark(state, op(id), b, 5, "c");
    services::user_data::save_bookmark(state, op(id), b, 5, "c");
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_event WHERE entity_id = '" + b.to_string() + "'"),
              1);
    for (const auto& other : std::vector<std::function<void()>>{
             [&] { services::user_data::save_bookmark(state, op(id), b, 6, "c"); },
             [&] { services::user_data::save_bookmark(state, op(id), b, 5, std::nullopt); },
             [&] { services::user_data::save_bookmark(state, op(id), a, 5, "c"); },
             [&] { services::user_data::remove_bookmark(state, op(id), b); },
         }) {
        EXPECT_EQ(failure_of(other), Kind::Conflict);
    }
    for (const Uuid& hidden : {x, z, Uuid::v4()}) {
        EXPECT_EQ(
            failure_of([&] { services::user_data::save_bookmark(state, op(), hidden, 1, {}); }),
            Kind::NotFound);
        EXPECT_EQ(failure_of([&] { services::user_data::remove_bookmark(state, op(), hidden); }),
                  Kind::NotFound);
    }
    EXPECT_EQ(failure_of([&] { services::user_data::save_bookmark(state, op(), a, -1, {}); }),
              Kind::Invalid);
}

TEST_F(UserData, EpisodeBookmarksAreOneStatementWithoutJournal) {
    const Uuid live = episode();
    const Uuid gone = episode("deleted");
    const auto events = count("SELECT COUNT(*) FROM sync_event");
    services::user_data::save_bookmark(state, op(), live, 300, "ep");
    cat.exec("UPDATE podcast_bookmark SET created_at = 7");
    services::user_data::save_bookmark(state, op(), live, 400, std::nullopt);
    EXPECT_EQ(text("SELECT position_ms || ' ' || COALESCE(comment, 'null') || ' ' || created_at "
                   "FROM podcast_bookmark"),
              "400 null 7");
    EXPECT_EQ(failure_of([&] { services::user_data::save_bookmark(state, op(), live, -1, {}); }),
              Kind::Invalid);
    // A deleted episode is no episode: the track branch answers NotFound.
    EXPECT_EQ(failure_of([&] { services::user_data::save_bookmark(state, op(), gone, 1, {}); }),
              Kind::NotFound);
    auto conn = cat.db().acquire();
    EXPECT_TRUE(services::user_data::read_bookmarks(*conn, alice).empty());
    services::user_data::remove_bookmark(state, op(), live);
    services::user_data::remove_bookmark(state, op(), live);
    EXPECT_EQ(count("SELECT COUNT(*) FROM podcast_bookmark"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_event"), events);
}

TEST_F(UserData, BookmarksListNewestFirstWithWholeSongsAndHideWhatIsOutOfView) {
    cat.credit(library, a, artist, "artist", 0);
    cat.exec("INSERT INTO track_clip (track_id, library_id, relative_path, format, origin, "
             "byte_size, modified_at) VALUES (?, ?, 'a.mp4', 'mp4', 'sibling', 99, 1)",
             {a.to_string(), library.to_string()});
    services::user_data::save_bookmark(state, op(), a, 1, "first");
    services::user_data::save_bookmark(state, op(), b, 2, std::nullopt);
    const Uuid c = cat.track(library, TrackSpec{.title = "C"});
    services::user_data::save_bookmark(state, op(), c, 3, std::nullopt);
    cat.exec("UPDATE bookmark SET updated_at = 5 WHERE track_id <> ?", {b.to_string()});
    cat.exec("UPDATE bookmark SET updated_at = 9 WHERE track_id = ?", {b.to_string()});

    auto read = [&] { return services::user_data::load_bookmarks(cat.db(), alice); };
    auto listed = read();
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].song.id, b);
    // Equal times: by track id text.
    EXPECT_EQ(listed[1].song.id, std::min(a, c, [](const Uuid& l, const Uuid& r) {
                  return l.to_string() < r.to_string();
              }));
    const auto& first =
        listed[0].song.id == a ? listed[0] : (listed[1].song.id == a ? listed[1] : listed[2]);
    EXPECT_EQ(first.comment, "first");
    ASSERT_EQ(first.song.artists.size(), 1u);
    EXPECT_EQ(first.song.artists[0].name, "Them");
    ASSERT_TRUE(first.song.clip);
    EXPECT_EQ(first.song.clip->byte_size, 99);

    cat.set_available(b, false);
    EXPECT_EQ(read().size(), 2u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM bookmark"), 3);
    cat.set_available(b, true);
    listed = read();
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].position_ms, 2);
    EXPECT_EQ(listed[0].updated_at, 9);
    EXPECT_TRUE(services::user_data::load_bookmarks(cat.db(), bob).empty());
}

} // namespace
} // namespace tarnwick
