// Bookmarks and the play queue through the dispatcher: track and episode bookmarks in one
// answer, the kept empty comment, and the queue's round trip.

#include <gtest/gtest.h>

#include "user_methods_fixture.hpp"

namespace tarnwick::subsonic::testing {
namespace {

class BookmarkQueueMethods : public UserMethods {
protected:
    // A podcast episode (status as given) of a fresh channel.
    Uuid episode(const std::string& status) {
        const Uuid channel = Uuid::v4();
        const Uuid id = Uuid::v4();
        cat.exec("INSERT INTO podcast_channel (id, feed_url, title, status, created_at, "
                 "updated_at) VALUES (?, ?, 'Talk', 'completed', 1, 1)",
                 {channel.to_string(), "https://feeds.example/" + channel.to_string()});
        cat.exec("INSERT INTO podcast_episode (id, channel_id, guid, title, enclosure_url, "
                 "status, suffix, created_at, updated_at) VALUES (?, ?, ?, 'Ep', "
                 "'https://feeds.example/ep.mp3', ?, 'mp3', 1, 1)",
                 {id.to_string(), channel.to_string(), id.to_string(), status});
        return id;
    }

    std::string footprint() {
        return text("SELECT (SELECT count(*) FROM bookmark) || '/' || (SELECT count(*) FROM "
                    "podcast_bookmark) || '/' || (SELECT count(*) FROM play_queue) || '/' || "
                    "(SELECT count(*) FROM sync_event)");
    }
};

TEST_F(BookmarkQueueMethods, RefusalsComeBeforeAnyWrite) {
    const std::string track = t1.to_string();
    struct Case {
        const char* method;
        std::vector<ParamPair> params;
        SubsonicError error;
    };
    const Case cases[] = {
        {"createBookmark", {{"position", "1"}}, kMissing},
        {"createBookmark", {{"id", "1"}, {"position", "1"}}, kBadUuid},
        {"createBookmark", {{"id", track}}, kMissing},
        {"createBookmark", {{"id", track}, {"position", "1.5"}}, kBadNumber},
        {"createBookmark", {{"id", track}, {"position", "-1"}}, kInvalid},
        {"createBookmark", {{"id", t3.to_string()}, {"position", "1"}}, kNotFound},
        {"deleteBookmark", {}, kMissing},
        {"deleteBookmark", {{"id", "x"}}, kBadUuid},
        {"savePlayQueue", {{"id", track}, {"id", "x"}}, kBadUuid},
        {"savePlayQueue", {{"id", track}, {"current", ""}}, kBadUuid},
        {"savePlayQueue", {{"id", track}, {"position", "p"}}, kBadNumber},
        {"savePlayQueue", {{"id", track}, {"id", t3.to_string()}}, kNotFound},
        {"savePlayQueue", {{"id", track}, {"position", "-5"}}, kInvalid},
    };
    const std::string before = footprint();
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(lis, c.method, c.params), c.error) << c.method;
        EXPECT_EQ(footprint(), before) << c.method;
    }
}

TEST_F(BookmarkQueueMethods, TrackBookmarksComeBeforeEpisodeBookmarks) {
    const Uuid live = episode("new");
    const Uuid deleted = episode("deleted");
    call(lis, "createBookmark", {{"id", live.to_string()}, {"position", "700"}});
    call(lis, "createBookmark", {{"id", t1.to_string()}, {"position", "5000"}, {"comment", ""}});
    call(lis, "createBookmark", {{"id", t2.to_string()}, {"position", "10"}});
    // Newest change first, whatever the clock said between the two saves.
    cat.exec("UPDATE bookmark SET updated_at = CASE track_id WHEN ? THEN 100 ELSE 200 END",
             {t1.to_string()});
    cat.exec("INSERT INTO podcast_bookmark (user_id, episode_id, position_ms, created_at, "
             "updated_at) VALUES (?, ?, 9, 1, 1)",
             {lis_id.to_string(), deleted.to_string()});
    EXPECT_EQ(count("SELECT count(*) FROM podcast_bookmark"), 2);

    const auto answer = call(lis, "getBookmarks");
    EXPECT_EQ(answer.name(), "bookmarks");
    ASSERT_EQ(answer.children().size(), 3u);
    const auto& newest = answer.children()[0];
    const auto& older = answer.children()[1];
    const auto& podcast = answer.children()[2];
    expect_attributes(newest, {{"position", "10"}, {"username", "lis"}, {"comment", std::nullopt}});
    expect_attributes(older, {{"position", "5000"}, {"comment", ""}});
    ASSERT_EQ(child_names(older), std::vector<std::string>{"entry"});
    expect_attributes(older.children()[0], {{"id", t1.to_string()}, {"bookmarkPosition", "5000"}});
    expect_attributes(podcast, {{"position", "700"}, {"username", "lis"}});
    ASSERT_EQ(podcast.children().size(), 1u);
    expect_attributes(podcast.children()[0], {{"id", live.to_string()},
                                              {"type", "podcast"},
                                              {"contentType", "audio/mpeg"},
                                              {"bookmarkPosition", "700"}});

    // A second delete of the same bookmark succeeds too.
    for (int i = 0; i < 2; ++i) {
        call(lis, "deleteBookmark", {{"id", t1.to_string()}});
        call(lis, "deleteBookmark", {{"id", live.to_string()}});
    }
    EXPECT_EQ(call(lis, "getBookmarks").children().size(), 1u);
    EXPECT_EQ(call(stranger, "getBookmarks").children().size(), 0u);
}

TEST_F(BookmarkQueueMethods, TheQueueRoundTrips) {
    // No queue yet: a nameless answer, the bare envelope.
    EXPECT_EQ(call(lis, "getPlayQueue").name(), "");
    call(lis, "savePlayQueue",
         {{"id", t1.to_string()},
          {"id", t1.to_string()},
          {"current", t1.to_string()},
          {"position", "42"},
          {"c", "cli"}});
    const auto queue = call(lis, "getPlayQueue");
    EXPECT_EQ(queue.name(), "playQueue");
    expect_attributes(queue, {{"username", "lis"},
                              {"current", t1.to_string()},
                              {"position", "42"},
                              {"changedBy", "cli"}});
    EXPECT_TRUE(queue.attribute("changed"));
    EXPECT_EQ(child_names(queue), (std::vector<std::string>{"entry", "entry"}));

    // Without ids, an empty queue; without `c` and `position`, none and 0.
    call(lis, "savePlayQueue");
    const auto empty = call(lis, "getPlayQueue");
    expect_attributes(empty,
                      {{"position", "0"}, {"changedBy", std::nullopt}, {"current", std::nullopt}});
    EXPECT_TRUE(empty.children().empty());
    EXPECT_EQ(call(stranger, "getPlayQueue").name(), "");
}

} // namespace
} // namespace tarnwick::subsonic::testing
