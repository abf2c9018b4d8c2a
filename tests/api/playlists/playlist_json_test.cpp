#include "api/playlists/playlist_json.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

const util::Uuid kId = *util::Uuid::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
const util::Uuid kOwner = *util::Uuid::parse("11111111-2222-4333-8444-555555555555");

// A listing is written as the list of its playlists each holding its songs: shared and repeated
// songs written again in full, an empty playlist with an empty list, after whatever the buffer
// already held.
TEST(PlaylistJson, AListingReadsAsItsPlaylistsWithTheirSongs) {
    services::playlists::PlaylistListing listing;
    for (int i = 0; i < 3; ++i) {
        storage::rows::SongItem song;
        song.id = *util::Uuid::parse("00000000-0000-4000-8000-00000000000" + std::to_string(i));
        song.library_id = kOwner;
        song.title = "Song \"" + std::to_string(i) + "\"";
        song.artists = {storage::rows::ArtistRef{kOwner, "Ann"}};
        song.genres = {"Folk", "Rock " + std::to_string(i)};
        song.duration_ms = 1000 * i;
        listing.songs.push_back(song);
    }
    const std::vector<std::vector<std::uint32_t>> entries = {{2, 0, 2}, {}, {0, 1, 1, 2}, {1}};
    std::vector<storage::rows::PlaylistItem> items;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        storage::rows::PlaylistItem playlist;
        playlist.id = kId;
        playlist.owner_id = kOwner;
        playlist.owner_username = "ann";
        playlist.name = "List " + std::to_string(i);
        playlist.created_at = static_cast<std::int64_t>(i);
        listing.playlists.push_back(playlist);
        listing.entries.push_back(entries[i]);
        for (const std::uint32_t song : entries[i]) {
            playlist.songs.push_back(listing.songs[song]);
        }
        items.push_back(playlist);
    }
    std::string expected = "prefix:";
    api::playlists::write_list(expected, std::span<const storage::rows::PlaylistItem>(items));
    std::string out = "prefix:";
    api::playlists::write_list(out, listing);
    EXPECT_EQ(out, expected);

    out.clear();
    api::playlists::write_list(out, services::playlists::PlaylistListing{});
    EXPECT_EQ(out, "[]");
}

TEST(PlaylistJson, PlaylistsAndStationsAsHandWritten) {
    storage::rows::PlaylistItem playlist;
    playlist.id = kId;
    playlist.owner_id = kOwner;
    playlist.owner_username = "ann";
    playlist.name = "Road \"trip\"";
    playlist.created_at = 1;
    playlist.updated_at = 2;
    std::string out;
    api::playlists::write_list(out, std::span<const storage::rows::PlaylistItem>(&playlist, 1));
    EXPECT_EQ(out, R"([{"id":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d",)"
                   R"("owner_id":"11111111-2222-4333-8444-555555555555","owner_username":"ann",)"
                   R"("name":"Road \"trip\"","comment":null,"public":false,"created_at":1,)"
                   R"("updated_at":2,"songs":[]}])");
    out.clear();
    api::playlists::write_list(out, std::span<const storage::rows::PlaylistItem>());
    EXPECT_EQ(out, "[]");

    storage::rows::RadioStation station;
    station.id = kId;
    station.name = "KEXP";
    station.stream_url = "https://kexp.example/stream";
    station.image_url = "https://kexp.example/logo.png";
    station.created_at = 3;
    station.updated_at = 4;
    out.clear();
    api::playlists::to_json(out, station);
    EXPECT_EQ(out, R"({"id":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d","name":"KEXP",)"
                   R"("stream_url":"https://kexp.example/stream","homepage_url":null,)"
                   R"("image_url":"https://kexp.example/logo.png","artwork_hash":null,)"
                   R"("created_at":3,"updated_at":4})");
}

TEST(PlaylistJson, SmartPlaylistsWriteSongsOnlyWhenEvaluated) {
    services::playlists::SmartPlaylistItem item;
    item.id = kId;
    item.owner_id = kOwner;
    item.owner_username = "ann";
    item.name = "Loud";
    item.comment = "c";
    item.is_public = true;
    item.rules = std::get<services::playlists::SmartRules>(services::playlists::SmartRules::parse(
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
    api::playlists::to_json(out, item);
    EXPECT_EQ(out, head + R"("evaluated_at":null,"song_count":null,"duration_ms":null})");
    item.evaluated_at = 3;
    item.song_count = 0;
    item.duration_ms = 0;
    item.songs.emplace();
    out.clear();
    api::playlists::to_json(out, item);
    EXPECT_EQ(out, head + R"("evaluated_at":3,"song_count":0,"duration_ms":0,"songs":[]})");
}

TEST(PlaylistJson, ImportReportForDryRunAndCreatedPlaylist) {
    storage::rows::PlaylistImport report;
    report.name = "Mix";
    report.encoding = "Shift_JIS";
    report.entries = 3;
    report.resolved = 1;
    report.unresolved.push_back(
        {2, "a.mp3", std::nullopt, storage::rows::UnresolvedReason::NoMatch});
    report.unresolved.push_back(
        {4, "b.mp3", "Art - B", storage::rows::UnresolvedReason::Ambiguous});
    report.unresolved.push_back(
        {5, "http://x/c", std::nullopt, storage::rows::UnresolvedReason::NotAPath});
    report.unresolved.push_back(
        {7, "a2.mp3", std::nullopt, storage::rows::UnresolvedReason::Duplicate});
    const std::string tail =
        R"("name":"Mix","encoding":"shift_jis","entries":3,"resolved":1,"unresolved":[)"
        R"({"line":2,"entry":"a.mp3","title":null,"reason":"no-match"},)"
        R"({"line":4,"entry":"b.mp3","title":"Art - B","reason":"ambiguous"},)"
        R"({"line":5,"entry":"http://x/c","title":null,"reason":"not-a-path"},)"
        R"({"line":7,"entry":"a2.mp3","title":null,"reason":"duplicate"}]})";
    std::string out;
    api::playlists::to_json(out, report);
    EXPECT_EQ(out, R"({"playlist":null,)" + tail);
    EXPECT_EQ(api::playlists::import_status(report), 200);

    storage::rows::PlaylistItem playlist;
    playlist.id = kId;
    playlist.owner_id = kOwner;
    playlist.owner_username = "ann";
    playlist.name = "Mix";
    report.playlist = playlist;
    out.clear();
    api::playlists::to_json(out, report);
    EXPECT_EQ(out, R"({"playlist":{"id":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d",)"
                   R"("owner_id":"11111111-2222-4333-8444-555555555555","owner_username":"ann",)"
                   R"("name":"Mix","comment":null,"public":false,"created_at":0,)"
                   R"("updated_at":0,"songs":[]},)" +
                       tail);
    EXPECT_EQ(api::playlists::import_status(report), 201);
}

TEST(PlaylistJson, ImportEncodingLowersOnlyAsciiLetters) {
    storage::rows::PlaylistImport report;
    report.encoding = "UTF-16LE\xC3\x89";
    std::string out;
    api::playlists::to_json(out, report);
    EXPECT_NE(out.find("\"encoding\":\"utf-16le\xC3\x89\""), std::string::npos) << out;
}

} // namespace
} // namespace tarnwick
