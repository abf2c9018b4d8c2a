#include "api/user_data_json.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

const util::Uuid kId = *util::Uuid::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");

TEST(UserDataJson, EveryMemberIsWrittenAndOnlyTheBookmarkCommentMayBeNull) {
    std::string out;
    api_json::write_list(out, std::span<const StarredEntry>());
    EXPECT_EQ(out, "[]");

    out.clear();
    const RatingItem ratings[] = {{"album", kId, 0, 5}, {"track", kId, 5, 4}};
    api_json::write_list(out, std::span(ratings));
    EXPECT_EQ(out, R"([{"entity_type":"album","entity_id":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d",)"
                   R"("rating":0,"updated_at":5},{"entity_type":"track","entity_id":)"
                   R"("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d","rating":5,"updated_at":4}])");

    out.clear();
    const StarredEntry star{"artist", kId, 7};
    api_json::write_list(out, std::span(&star, 1));
    EXPECT_EQ(out, R"([{"entity_type":"artist","entity_id":)"
                   R"("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d","starred_at":7}])");

    out.clear();
    const HistoryItem play{kId, false, 9};
    api_json::write_list(out, std::span(&play, 1));
    EXPECT_EQ(out, R"([{"track_id":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d","submission":false,)"
                   R"("played_at":9}])");

    out.clear();
    BookmarkItem mark;
    mark.position_ms = 1500;
    mark.created_at = 1;
    mark.updated_at = 2;
    mark.song.id = kId;
    mark.song.clip = ClipSummary{"mp4", 3};
    api_json::write_list(out, std::span(&mark, 1));
    EXPECT_TRUE(out.starts_with(R"([{"position_ms":1500,"comment":null,"created_at":1,)"
                                R"("updated_at":2,"song":{"id":"0a1b2c3d-)"))
        << out;
    EXPECT_TRUE(out.ends_with(R"("clip":{"format":"mp4","byte_size":3}}}])")) << out;
}

} // namespace
} // namespace tarnwick
