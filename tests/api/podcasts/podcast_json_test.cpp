#include "api/podcasts/podcast_json.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

const util::Uuid kPodcastId = *util::Uuid::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
const util::Uuid kChannel = *util::Uuid::parse("11111111-2222-4333-8444-555555555555");

storage::rows::PodcastEpisodeItem episode() {
    storage::rows::PodcastEpisodeItem e;
    e.id = kPodcastId;
    e.channel_id = kChannel;
    e.channel_title = "Show";
    e.title = "Ep \"1\"";
    e.status = "new";
    e.created_at = 5;
    return e;
}

storage::rows::PodcastChannelItem channel() {
    storage::rows::PodcastChannelItem c;
    c.id = kChannel;
    c.feed_origin = "https://f.example/";
    c.title = "Show";
    c.artwork_hash = "ab";
    c.status = "error";
    c.error = "unreached";
    c.created_at = 1;
    c.episode_count = 3;
    return c;
}

TEST(PodcastJson, ChannelsEpisodesAndTheOverviewAsHandWritten) {
    std::string out;
    auto e = episode();
    api::podcasts::to_json(out, e);
    EXPECT_EQ(out, R"({"id":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d",)"
                   R"("channel_id":"11111111-2222-4333-8444-555555555555","channel_title":"Show",)"
                   R"("artwork_hash":null,"title":"Ep \"1\"","description":null,)"
                   R"("published_at":null,"duration_ms":null,"status":"new","error":null,)"
                   R"("size":null,"suffix":null,"content_type":null,"position_ms":null,)"
                   R"("created_at":5})");

    e.suffix = "mp3";
    e.content_type = "audio/mpeg";
    e.size = 9;
    e.position_ms = 0;
    e.status = "completed";
    auto c = channel();
    c.url = "https://f.example/rss/tok.xml";
    c.episodes = std::vector<storage::rows::PodcastEpisodeItem>{e};
    out.clear();
    api::podcasts::to_json(out, c);
    EXPECT_EQ(out, R"({"id":"11111111-2222-4333-8444-555555555555",)"
                   R"("url":"https://f.example/rss/tok.xml","title":"Show","description":null,)"
                   R"("site_url":null,"image_url":null,"artwork_hash":"ab","status":"error",)"
                   R"("error":"unreached","created_at":1,"refreshed_at":null,"episode_count":3,)"
                   R"("episodes":[{"id":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d",)"
                   R"("channel_id":"11111111-2222-4333-8444-555555555555","channel_title":"Show",)"
                   R"("artwork_hash":null,"title":"Ep \"1\"","description":null,)"
                   R"("published_at":null,"duration_ms":null,"status":"completed","error":null,)"
                   R"("size":9,"suffix":"mp3","content_type":"audio/mpeg","position_ms":0,)"
                   R"("created_at":5}]})");

    api::podcasts::PodcastOverview overview;
    overview.enabled = true;
    overview.channels = {channel()};
    out.clear();
    api::podcasts::to_json(out, overview);
    EXPECT_EQ(out, R"({"enabled":true,"can_manage":false,"channels":[)"
                   R"({"id":"11111111-2222-4333-8444-555555555555","url":null,"title":"Show",)"
                   R"("description":null,"site_url":null,"image_url":null,"artwork_hash":"ab",)"
                   R"("status":"error","error":"unreached","created_at":1,"refreshed_at":null,)"
                   R"("episode_count":3}]})");

    c.episodes = std::vector<storage::rows::PodcastEpisodeItem>{};
    out.clear();
    api::podcasts::to_json(out, c);
    EXPECT_TRUE(out.ends_with(R"("episode_count":3,"episodes":[]})")) << out;
}

} // namespace
} // namespace tarnwick
