// Stars, ratings and scrobbles through the dispatcher: parameter refusals before any write, one
// transaction per request, one journal event per item announced after the commit.

#include <gtest/gtest.h>

#include "user_methods_fixture.hpp"
#include "util/clock.hpp"

namespace tarnwick::subsonic::testing {
namespace {

class UserDataMethods : public UserMethods {
protected:
    // Every row a star, rating or scrobble request could write.
    std::string footprint() {
        return text("SELECT (SELECT count(*) FROM user_star) || '/' || (SELECT count(*) FROM "
                    "user_rating) || '/' || (SELECT count(*) FROM play_event) || '/' || (SELECT "
                    "count(*) FROM now_playing) || '/' || (SELECT count(*) FROM sync_event)");
    }

    static std::vector<ParamPair> many(std::string_view name, const Uuid& id, std::size_t n) {
        return std::vector<ParamPair>(n, ParamPair{std::string(name), id.to_string()});
    }
};

TEST_F(UserDataMethods, RefusalsComeBeforeAnyWrite) {
    const std::string track = t1.to_string();
    std::vector<ParamPair> over = many("id", t1, 200);
    for (auto& pair : many("albumId", album1, 200)) {
        over.push_back(pair);
    }
    over.emplace_back("artistId", alpha.to_string());
    struct Case {
        const char* method;
        std::vector<ParamPair> params;
        SubsonicError error;
    };
    const Case cases[] = {
        {"star", {{"id", track}, {"albumId", "x"}}, kBadUuid},
        {"star", over, kTooMany},
        {"unstar", {{"id", track}, {"id", Uuid::v4().to_string()}}, kNotFound},
        {"star", {{"id", t3.to_string()}}, kNotFound}, // another library's track
        {"setRating", {{"rating", "3"}}, kMissing},
        {"setRating", {{"id", "nope"}, {"rating", "3"}}, kBadUuid},
        {"setRating", {{"id", track}}, kMissing},
        {"setRating", {{"id", track}, {"rating", ""}}, kBadNumber},
        {"setRating", {{"id", track}, {"rating", "6"}}, kInvalid},
        {"setRating", {{"id", track}, {"rating", "-1"}}, kInvalid},
        {"setRating", {{"id", Uuid::v4().to_string()}, {"rating", "3"}}, kNotFound},
        {"scrobble", {}, kMissing},
        {"scrobble", {{"time", "1"}}, kMissing},
        {"scrobble", many("id", t1, 401), kTooMany},
        {"scrobble", {{"id", track}, {"time", ""}}, kBadTime},
        {"scrobble", {{"id", track}, {"time", "1"}, {"time", "1x"}}, kBadTime},
        {"scrobble", {{"id", track}, {"submission", "yes"}}, kBadBoolean},
        {"scrobble", {{"id", track}, {"id", t3.to_string()}}, kNotFound},
        {"scrobble", {{"id", track}, {"time", "-1"}}, kInvalid},
        // A time in seconds, alone or after a good one.
        {"scrobble", {{"id", track}, {"time", "1797502000"}}, kInvalid},
        {"scrobble",
         {{"id", track},
          {"id", t2.to_string()},
          {"time", "1700000000000"},
          {"time", "999999999999"}},
         kInvalid},
    };
    auto signals = state.sync_notices->subscribe();
    const std::string before = footprint();
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(lis, c.method, c.params), c.error) << c.method;
        EXPECT_EQ(footprint(), before) << c.method;
    }
    EXPECT_FALSE(signals.try_recv().has_value());
}

TEST_F(UserDataMethods, StarsEveryTargetInRequestOrderWithOneEventEach) {
    auto signals = state.sync_notices->subscribe();
    const auto answer = call(lis, "star",
                             {{"artistId", alpha.to_string()},
                              {"albumId", album1.to_string()},
                              {"id", t2.to_string()},
                              {"id", album1.to_string()}});
    EXPECT_EQ(answer.name(), "star");
    EXPECT_TRUE(answer.children().empty());
    // `id` items first (resolved by kind), then albums, then artists.
    EXPECT_EQ(text("SELECT group_concat(entity_id, ',') FROM (SELECT entity_id FROM sync_event "
                   "WHERE entity_type = 'favorite' ORDER BY cursor)"),
              t2.to_string() + "," + album1.to_string() + "," + album1.to_string() + "," +
                  alpha.to_string());
    EXPECT_EQ(count("SELECT count(*) FROM user_star WHERE user_id = '" + lis_id.to_string() + "'"),
              3);
    std::vector<std::int64_t> announced;
    while (const auto signal = signals.try_recv()) {
        EXPECT_EQ(signal->account_id, lis_id);
        announced.push_back(signal->cursor);
    }
    ASSERT_EQ(announced.size(), 4u);
    EXPECT_TRUE(std::is_sorted(announced.begin(), announced.end()));
    EXPECT_EQ(announced.back(), count("SELECT max(cursor) FROM sync_event"));

    // The same request again applies again: fresh operation ids.
    call(lis, "unstar", {{"id", t2.to_string()}, {"id", t2.to_string()}});
    EXPECT_EQ(count("SELECT count(*) FROM sync_event WHERE entity_type = 'favorite'"), 6);
    EXPECT_EQ(count("SELECT count(*) FROM user_star WHERE entity_id = '" + t2.to_string() + "'"),
              0);
    EXPECT_EQ(call(lis, "star").name(), "star");
    EXPECT_EQ(count("SELECT count(*) FROM sync_event"), 6);
}

// The starred element is kept as made between calls: each call answers the account's stars as
// they are after every star and unstar before it, another account and another folder filter get
// their own, a commit to a table it did not read leaves it as it was, and the older method's name
// given to one answer is not given to the next.
TEST_F(UserDataMethods, TheStarredListFollowsEveryStarAndUnstar) {
    const auto shown = [&](const SubsonicPrincipal& caller, std::vector<ParamPair> pairs = {}) {
        const auto node = call(caller, "getStarred2", std::move(pairs));
        std::string out = node.name() + ":";
        for (const auto& child : node.children()) {
            const auto id = child.attribute("id");
            out += " " + child.name() + "=" +
                   (id && id->type == SubsonicValue::Type::Text ? id->text : std::string("?"));
        }
        return out;
    };
    const std::string song = "song=" + t2.to_string();
    const std::string album = "album=" + album1.to_string();
    EXPECT_EQ(shown(lis), "starred2:");
    call(lis, "star", {{"id", t2.to_string()}});
    EXPECT_EQ(shown(lis), "starred2: " + song);
    EXPECT_EQ(shown(lis), "starred2: " + song);
    cat.exec("UPDATE library SET name = name WHERE id = ?", {lib2.to_string()});
    EXPECT_EQ(shown(lis), "starred2: " + song);
    call(lis, "star", {{"albumId", album1.to_string()}});
    EXPECT_EQ(shown(lis), "starred2: " + album + " " + song);
    EXPECT_EQ(shown(root), "starred2:");
    EXPECT_EQ(shown(lis, {{"musicFolderId", lib2.to_string()}}), "starred2:");
    EXPECT_EQ(call(lis, "getStarred").name(), "starred");
    EXPECT_EQ(shown(lis), "starred2: " + album + " " + song);
    call(lis, "unstar", {{"id", t2.to_string()}});
    EXPECT_EQ(shown(lis), "starred2: " + album);
    EXPECT_EQ(shown(lis, {{"musicFolderId", lib1.to_string()}}), "starred2: " + album);
}

TEST_F(UserDataMethods, OneInvisibleTargetUndoesTheWholeRequest) {
    auto signals = state.sync_notices->subscribe();
    const std::string before = footprint();
    // An album of a library lis is no member of; an album whose tracks are all unavailable.
    const Uuid hidden = cat.album(lib1, "Hidden");
    cat.track(lib1, {.title = "gone", .album = hidden, .available = false});
    for (const auto& bad : {album2, hidden}) {
        EXPECT_EQ(error_of(lis, "star",
                           {{"id", t1.to_string()},
                            {"albumId", album1.to_string()},
                            {"albumId", bad.to_string()},
                            {"artistId", alpha.to_string()}}),
                  kNotFound);
        EXPECT_EQ(footprint(), before);
    }
    EXPECT_EQ(error_of(lis, "star", {{"artistId", beta.to_string()}}), kNotFound);
    EXPECT_EQ(footprint(), before);
    EXPECT_FALSE(signals.try_recv().has_value());
}

TEST_F(UserDataMethods, RatingsAreSetAndRemoved) {
    call(lis, "setRating", {{"id", album1.to_string()}, {"rating", "4"}});
    EXPECT_EQ(text("SELECT entity_type || ':' || rating FROM user_rating"), "album:4");
    const auto highest = call(lis, "getAlbumList2", {{"type", "highest"}});
    ASSERT_EQ(highest.children().size(), 1u);
    EXPECT_EQ(attr(highest.children()[0], "id"), album1.to_string());
    call(lis, "setRating", {{"id", album1.to_string()}, {"rating", "0"}});
    EXPECT_EQ(count("SELECT count(*) FROM user_rating"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM sync_event WHERE entity_type = 'rating'"), 2);
}

TEST_F(UserDataMethods, ScrobblesPairTimesByPositionInOneTransaction) {
    auto signals = state.sync_notices->subscribe();
    const std::int64_t before = util::now_millis();
    const auto answer =
        call(lis, "scrobble",
             {{"id", t1.to_string()}, {"id", t2.to_string()}, {"time", "1700000005000"}});
    EXPECT_EQ(answer.name(), "scrobble");
    EXPECT_EQ(text("SELECT group_concat(track_id || ':' || submission, ',') FROM (SELECT * FROM "
                   "play_event ORDER BY id)"),
              t1.to_string() + ":1," + t2.to_string() + ":1");
    EXPECT_EQ(count("SELECT played_at FROM play_event ORDER BY id LIMIT 1"), 1700000005000);
    EXPECT_GE(count("SELECT played_at FROM play_event ORDER BY id DESC LIMIT 1"), before);
    int announced = 0;
    while (signals.try_recv()) {
        ++announced;
    }
    EXPECT_EQ(announced, 2);

    // Surplus times are ignored; the same request twice stores its listens twice.
    for (int i = 0; i < 2; ++i) {
        call(lis, "scrobble",
             {{"id", t1.to_string()}, {"time", "1700000006000"}, {"time", "1700000007000"}});
    }
    EXPECT_EQ(count("SELECT count(*) FROM play_event WHERE played_at = 1700000006000"), 2);
    EXPECT_EQ(count("SELECT count(*) FROM play_event WHERE played_at = 1700000007000"), 0);

    // A report of what is playing now.
    call(lis, "scrobble", {{"id", t2.to_string()}, {"submission", "false"}});
    EXPECT_EQ(text("SELECT track_id FROM now_playing"), t2.to_string());

    // A last time too far ahead keeps none of the request's items and announces nothing.
    const std::string rows = text("SELECT count(*) || '/' || (SELECT count(*) FROM sync_event) "
                                  "FROM play_event");
    const std::string ahead = std::to_string(util::now_millis() + 400000);
    EXPECT_EQ(error_of(lis, "scrobble",
                       {{"id", t1.to_string()},
                        {"id", t2.to_string()},
                        {"time", "1700000008000"},
                        {"time", ahead}}),
              kInvalid);
    EXPECT_EQ(text("SELECT count(*) || '/' || (SELECT count(*) FROM sync_event) FROM play_event"),
              rows);
    while (signals.try_recv()) {
        ++announced;
    }
    EXPECT_EQ(announced, 5);
}

// getNowPlaying names the player each listener reported from: the client name (`c`) the
// now-playing report carried; a report that named none (or a name no player has) leaves it out.
TEST_F(UserDataMethods, NowPlayingNamesThePlayerThatReportedIt) {
    const auto player_of = [&](const SubsonicPrincipal& reader, const std::string& username) {
        const SubsonicNode playing = call(reader, "getNowPlaying");
        for (const auto& entry : playing.children()) {
            if (attr(entry, "username") == username) {
                return attr(entry, "playerName").value_or("<none>");
            }
        }
        return std::string("<not listed>");
    };
    call(lis, "scrobble", {{"id", t1.to_string()}, {"submission", "false"}, {"c", "Feishin"}});
    call(root, "scrobble",
         {{"id", t3.to_string()}, {"submission", "false"}, {"c", "Symfonium (Android)"}});
    EXPECT_EQ(player_of(root, "lis"), "Feishin");
    EXPECT_EQ(player_of(root, "root"), "Symfonium (Android)");
    EXPECT_EQ(player_of(lis, "lis"), "Feishin");
    const auto entry = call(lis, "getNowPlaying").children().at(0);
    EXPECT_EQ(attr(entry, "id"), t1.to_string());
    EXPECT_EQ(attr(entry, "minutesAgo"), "0");

    for (const std::vector<ParamPair>& unnamed :
         {std::vector<ParamPair>{}, {{"c", "   "}}, {{"c", std::string(121, 'p')}}}) {
        auto params = unnamed;
        params.emplace_back("id", t2.to_string());
        params.emplace_back("submission", "false");
        call(lis, "scrobble", params);
        EXPECT_EQ(player_of(root, "lis"), "<none>");
    }
    // A finished listen ends the entry, whichever player reported it.
    call(lis, "scrobble", {{"id", t2.to_string()}, {"c", "Feishin"}});
    EXPECT_EQ(player_of(root, "lis"), "<not listed>");
}

} // namespace
} // namespace tarnwick::subsonic::testing
