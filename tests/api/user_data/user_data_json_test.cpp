#include "api/user_data/user_data_json.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

const util::Uuid kId = *util::Uuid::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");

TEST(UserDataJson, EveryMemberIsWrittenAndOnlyTheBookmarkCommentMayBeNull) {
    std::string out;
    api::user_data::write_list(out, std::span<const storage::rows::StarredEntry>());
    EXPECT_EQ(out, "[]");

    out.clear();
    const storage::rows::RatingItem ratings[] = {{"album", kId, 0, 5}, {"track", kId, 5, 4}};
    api::user_data::write_list(out, std::span(ratings));
    EXPECT_EQ(out, R"([{"entity_type":"album","entity_id":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d",)"
                   R"("rating":0,"updated_at":5},{"entity_type":"track","entity_id":)"
                   R"("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d","rating":5,"updated_at":4}])");

    out.clear();
    const storage::rows::StarredEntry star{"artist", kId, 7};
    api::user_data::write_list(out, std::span(&star, 1));
    EXPECT_EQ(out, R"([{"entity_type":"artist","entity_id":)"
                   R"("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d","starred_at":7}])");

    out.clear();
    const storage::rows::HistoryItem play{kId, false, 9};
    api::user_data::write_list(out, std::span(&play, 1));
    EXPECT_EQ(out, R"([{"track_id":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d","submission":false,)"
                   R"("played_at":9}])");

    out.clear();
    storage::rows::BookmarkItem mark;
    mark.position_ms = 1500;
    mark.created_at = 1;
    mark.updated_at = 2;
    mark.song.id = kId;
    mark.song.clip = storage::rows::ClipSummary{"mp4", 3};
    api::user_data::write_list(out, std::span(&mark, 1));
    EXPECT_TRUE(out.starts_with(R"([{"position_ms":1500,"comment":null,"created_at":1,)"
                                R"("updated_at":2,"song":{"id":"0a1b2c3d-)"))
        << out;
    EXPECT_TRUE(out.ends_with(R"("clip":{"format":"mp4","byte_size":3}}}])")) << out;
}

TEST(UserDataJson, QueueIsAnObjectOrTheBareNullAndTheSnapshotMembersMatchTheBodies) {
    std::string out;
    api::user_data::write_queue(out, std::nullopt);
    EXPECT_EQ(out, "null");

    storage::rows::QueueItem queue;
    queue.position_ms = 5000;
    queue.updated_at = 3;
    out.clear();
    api::user_data::write_queue(out, queue);
    EXPECT_EQ(out, R"({"current":null,"position_ms":5000,"changed_by":null,"updated_at":3,)"
                   R"("songs":[]})");

    queue.current = kId;
    queue.changed_by = "cli";
    queue.songs.resize(2);
    queue.songs[0].id = kId;
    queue.songs[1].id = kId;
    std::string body;
    api::user_data::write_queue(body, queue);
    EXPECT_TRUE(body.starts_with(R"({"current":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d",)"
                                 R"("position_ms":5000,"changed_by":"cli","updated_at":3,)"
                                 R"("songs":[{"id":"0a1b2c3d-)"))
        << body;

    // The snapshot writes each member exactly as the route writes its whole body.
    const storage::rows::HistoryItem play{kId, true, 9};
    storage::rows::BookmarkItem mark;
    mark.song.id = kId;
    std::string history;
    api::user_data::write_list(history, std::span(&play, 1));
    std::string bookmarks;
    api::user_data::write_list(bookmarks, std::span(&mark, 1));
    std::string snapshot;
    json::Object obj = json::begin_object(snapshot, 4);
    api::user_data::field_queue(obj, queue);
    api::user_data::field_queue(obj, std::nullopt);
    api::user_data::field_history(obj, std::span(&play, 1));
    api::user_data::field_bookmarks(obj, std::span(&mark, 1));
    json::end_object(obj);
    EXPECT_EQ(snapshot, R"({"queue":)" + body + R"(,"queue":null,"history":)" + history +
                            R"(,"bookmarks":)" + bookmarks + "}");
}

} // namespace
} // namespace tarnwick
