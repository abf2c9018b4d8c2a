#include "api/playlist_json.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

const util::Uuid kId = *util::Uuid::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
const util::Uuid kOwner = *util::Uuid::parse("11111111-2222-4333-8444-555555555555");

TEST(PlaylistJson, PlaylistsAndStationsAsHandWritten) {
    PlaylistItem playlist;
    playlist.id = kId;
    playlist.owner_id = kOwner;
    playlist.owner_username = "ann";
    playlist.name = "Road \"trip\"";
    playlist.created_at = 1;
    playlist.updated_at = 2;
    std::string out;
    api_json::write_list(out, std::span<const PlaylistItem>(&playlist, 1));
    EXPECT_EQ(out, R"([{"id":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d",)"
                   R"("owner_id":"11111111-2222-4333-8444-555555555555","owner_username":"ann",)"
                   R"("name":"Road \"trip\"","comment":null,"public":false,"created_at":1,)"
                   R"("updated_at":2,"songs":[]}])");
    out.clear();
    api_json::write_list(out, std::span<const PlaylistItem>());
    EXPECT_EQ(out, "[]");

    radio::RadioStation station;
    station.id = kId;
    station.name = "KEXP";
    station.stream_url = "https://kexp.example/stream";
    station.image_url = "https://kexp.example/logo.png";
    station.created_at = 3;
    station.updated_at = 4;
    out.clear();
    api_json::to_json(out, station);
    EXPECT_EQ(out, R"({"id":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d","name":"KEXP",)"
                   R"("stream_url":"https://kexp.example/stream","homepage_url":null,)"
                   R"("image_url":"https://kexp.example/logo.png","artwork_hash":null,)"
                   R"("created_at":3,"updated_at":4})");
}

TEST(PlaylistJson, SmartPlaylistsWriteSongsOnlyWhenEvaluated) {
    smart_playlists::SmartPlaylistItem item;
    item.id = kId;
    item.owner_id = kOwner;
    item.owner_username = "ann";
    item.name = "Loud";
    item.comment = "c";
    item.is_public = true;
    item.rules = std::get<smart_playlists::SmartRules>(smart_playlists::SmartRules::parse(
        R"({"conditions":[{"field":"year","operator":"between","value":[1, 2]}],"limit":5})"));
    item.created_at = 1;
    item.updated_at = 2;
    const std::string head =
        R"({"id":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d",)"
        R"("owner_id":"11111111-2222-4333-8444-555555555555","owner_username":"ann",)"
        R"("name":"Loud","comment":"c","public":true,"rules":{"match":"all","conditions":)"
        R"([{"field":"year","operator":"between","value":[1,2]}],"sort":null,"order":"asc",)"
        R"("limit":5},"created_at":1,"updated_at":2,)";
    std::string out;
    api_json::to_json(out, item);
    EXPECT_EQ(out, head + R"("evaluated_at":null,"song_count":null,"duration_ms":null})");
    item.evaluated_at = 3;
    item.song_count = 0;
    item.duration_ms = 0;
    item.songs.emplace();
    out.clear();
    api_json::to_json(out, item);
    EXPECT_EQ(out, head + R"("evaluated_at":3,"song_count":0,"duration_ms":0,"songs":[]})");
}

} // namespace
} // namespace tarnwick
