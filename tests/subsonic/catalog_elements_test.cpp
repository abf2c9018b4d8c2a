// The song, album, artist, playlist, radio station and channel elements.

#include "subsonic/elements/catalog_elements.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "element_support.hpp"
#include "services/playlists/smart_playlists.hpp"

namespace tarnwick::subsonic {
namespace {

using testing::attr;
using testing::child_names;
using testing::expect_attributes;
using testing::xml_of;
using util::Uuid;

const Uuid kSong = *Uuid::parse("11111111-1111-4111-8111-111111111111");
const Uuid kLibrary = *Uuid::parse("22222222-2222-4222-8222-222222222222");
const Uuid kAlbum = *Uuid::parse("33333333-3333-4333-8333-333333333333");
const Uuid kArtist = *Uuid::parse("44444444-4444-4444-8444-444444444444");

storage::rows::SongItem bare_song() {
    storage::rows::SongItem song;
    song.id = kSong;
    song.library_id = kLibrary;
    song.title = "Title";
    song.suffix = "FLAC";
    song.duration_ms = 1999;
    song.size = 1234;
    song.created_at = 1500;
    return song;
}

TEST(SongElement, ABareSongTakesItsLibraryAsParentAndItsDefaults) {
    const SubsonicNode node = elements::song_element(bare_song());
    EXPECT_EQ(node.name(), "song");
    expect_attributes(node, {
                                {"id", kSong.to_string()},
                                {"parent", kLibrary.to_string()},
                                {"isDir", "false"},
                                {"duration", "1"},
                                {"contentType", "application/octet-stream"},
                                {"type", "music"},
                                {"mediaType", "song"},
                                {"isVideo", "false"},
                                {"created", "1970-01-01T00:00:01.500+00:00"},
                                {"samplingRate", "0"},
                                {"channelCount", "0"},
                                {"bitDepth", "0"},
                                {"bpm", "0"},
                                {"playCount", "0"},
                                {"displayArtist", ""},
                                {"displayAlbumArtist", ""},
                                {"displayComposer", ""},
                                {"musicBrainzId", ""},
                                {"sortName", ""},
                                {"comment", ""},
                                {"explicitStatus", ""},
                                {"artist", std::nullopt},
                                {"album", std::nullopt},
                                {"albumId", std::nullopt},
                                {"coverArt", std::nullopt},
                                {"starred", std::nullopt},
                                {"played", std::nullopt},
                                {"path", std::nullopt},
                            });
    ASSERT_EQ(child_names(node), (std::vector<std::string>{"replayGain"}));
    EXPECT_TRUE(node.children()[0].attributes().empty());
}

TEST(SongElement, AFullSongInAttributeOrderWithItsChildren) {
    storage::rows::SongItem song = bare_song();
    song.album_id = kAlbum;
    song.album = "Album";
    song.artist = "A & B";
    song.artist_id = kArtist;
    song.genre = "Rock";
    song.year = 2001;
    song.track = 3;
    song.disc = 1;
    song.bitrate = 320;
    song.suffix = "mp3";
    song.artwork_hash = "abc";
    song.starred_at = 0;
    song.user_rating = 4;
    song.sample_rate = 44100;
    song.channels = 2;
    song.bit_depth = 16;
    song.bpm = 120;
    song.play_count = 7;
    song.last_played_at = 2000;
    song.artists = {{kArtist, "A"}};
    song.genres = {"Rock"};
    song.album_artists = {{kArtist, "A"}};
    song.contributors = {{"composer", std::nullopt, {kArtist, "C1"}},
                         {"performer", std::string("piano"), {kArtist, "P"}},
                         {"composer", std::nullopt, {kArtist, "C2"}}};
    song.album_artist = "AA";
    song.musicbrainz_id = "mb";
    song.sort_name = "sort";
    song.comment = "note";
    song.isrc = {"X1"};
    song.moods = {"calm"};
    song.explicit_status = "clean";
    song.replay_gain_track_gain = -6.5;
    song.replay_gain_album_peak = std::numeric_limits<double>::quiet_NaN();
    song.relative_path = "secret/path.mp3";

    const std::string a = kArtist.to_string();
    EXPECT_EQ(
        xml_of(elements::song_element(song)),
        "<song album=\"Album\" albumId=\"" + kAlbum.to_string() +
            "\" artist=\"A &amp; B\" artistId=\"" + a +
            "\" bitDepth=\"16\" bitRate=\"320\" bpm=\"120\" channelCount=\"2\" comment=\"note\" "
            "contentType=\"audio/mpeg\" coverArt=\"abc\" created=\"1970-01-01T00:00:01.500+00:00\" "
            "discNumber=\"1\" displayAlbumArtist=\"AA\" displayArtist=\"A &amp; B\" "
            "displayComposer=\"C1 \xE2\x80\xA2 C2\" duration=\"1\" explicitStatus=\"clean\" "
            "genre=\"Rock\" id=\"" +
            kSong.to_string() +
            "\" isDir=\"false\" isVideo=\"false\" mediaType=\"song\" musicBrainzId=\"mb\" "
            "parent=\"" +
            kAlbum.to_string() +
            "\" playCount=\"7\" played=\"1970-01-01T00:00:02+00:00\" samplingRate=\"44100\" "
            "size=\"1234\" sortName=\"sort\" starred=\"1970-01-01T00:00:00+00:00\" suffix=\"mp3\" "
            "title=\"Title\" track=\"3\" type=\"music\" userRating=\"4\" year=\"2001\">"
            "<artists id=\"" +
            a + "\" name=\"A\"/><genres name=\"Rock\"/><albumArtists id=\"" + a +
            "\" name=\"A\"/><contributors role=\"composer\"><artist id=\"" + a +
            "\" name=\"C1\"/></contributors><contributors role=\"performer\" "
            "subRole=\"piano\"><artist id=\"" +
            a + "\" name=\"P\"/></contributors><contributors role=\"composer\"><artist id=\"" + a +
            "\" name=\"C2\"/></contributors><isrc>X1</isrc><moods>calm</moods>"
            "<replayGain albumPeak=\"null\" trackGain=\"-6.5\"/></song>");
}

TEST(AlbumElement, NameAndTitleAndTheReleaseDates) {
    storage::rows::AlbumItem album;
    album.id = kAlbum;
    album.library_id = kLibrary;
    album.title = "Disc";
    album.song_count = 2;
    album.duration_ms = 61999;
    album.created_at = 0;
    album.musicbrainz_id = "mb";
    album.genres = {"Jazz"};
    album.record_labels = {"Label"};
    album.release_types = {"album", "live"};
    album.disc_titles = {{1, "One"}};
    album.original_release_date = "1999-12";
    album.release_date = "0000-01-01";
    const SubsonicNode node = elements::album_element(album);
    expect_attributes(node, {{"name", "Disc"},
                             {"title", "Disc"},
                             {"songCount", "2"},
                             {"duration", "61"},
                             {"isCompilation", "false"},
                             {"displayArtist", ""},
                             {"sortName", ""},
                             {"musicBrainzId", "mb"},
                             {"artist", std::nullopt},
                             {"year", std::nullopt}});
    EXPECT_EQ(child_names(node),
              (std::vector<std::string>{"genres", "recordLabels", "releaseTypes", "releaseTypes",
                                        "discTitles", "originalReleaseDate"}));
    EXPECT_EQ(xml_of(node.children().back()), "<originalReleaseDate month=\"12\" year=\"1999\"/>");
    EXPECT_EQ(xml_of(node.children()[2]), "<releaseTypes>album</releaseTypes>");
}

TEST(ArtistElement, CountRolesAndEmptyTexts) {
    storage::rows::ArtistItem artist;
    artist.id = kArtist;
    artist.name = "Name";
    artist.roles = {"albumartist", "artist"};
    artist.starred_at = 1;
    const SubsonicNode node = elements::artist_element(artist, 5);
    expect_attributes(node, {{"albumCount", "5"},
                             {"musicBrainzId", ""},
                             {"sortName", ""},
                             {"starred", "1970-01-01T00:00:00.001+00:00"},
                             {"coverArt", std::nullopt},
                             {"userRating", std::nullopt}});
    EXPECT_EQ(child_names(node), (std::vector<std::string>{"roles", "roles"}));
}

TEST(PlaylistElements, DurationsAndTheSmartPlaylistExtras) {
    storage::rows::PlaylistItem playlist;
    playlist.id = kSong;
    playlist.name = "P";
    playlist.owner_username = "bob";
    playlist.songs = {bare_song(), bare_song(), bare_song()}; // 1999 ms each
    const SubsonicNode plain = elements::playlist_element(playlist);
    expect_attributes(plain, {{"songCount", "3"},
                              {"duration", "3"},
                              {"owner", "bob"},
                              {"public", "false"},
                              {"comment", std::nullopt},
                              {"readonly", std::nullopt},
                              {"validUntil", std::nullopt}});
    EXPECT_TRUE(plain.children().empty());

    services::playlists::SmartPlaylistItem smart;
    smart.id = kSong;
    smart.name = "S";
    smart.owner_username = "bob";
    const SubsonicNode unevaluated = elements::smart_playlist_element(smart);
    expect_attributes(unevaluated, {{"readonly", "true"},
                                    {"validUntil", std::nullopt},
                                    {"songCount", "0"},
                                    {"duration", "0"}});
    smart.evaluated_at = 60000;
    smart.song_count = 4;
    smart.duration_ms = 5999;
    expect_attributes(
        elements::smart_playlist_element(smart),
        {{"validUntil", "1970-01-01T00:01:00+00:00"}, {"songCount", "4"}, {"duration", "5"}});
}

TEST(RadioAndChannelElements, AttributesAndTheFeedOriginForNonManagers) {
    storage::rows::RadioStation station;
    station.id = kSong;
    station.name = "R";
    station.stream_url = "http://s/";
    station.image_url = "http://img/";
    EXPECT_EQ(xml_of(elements::radio_station_element(station)),
              "<internetRadioStation id=\"" + kSong.to_string() +
                  "\" name=\"R\" streamUrl=\"http://s/\"/>");

    storage::rows::PodcastChannelItem channel;
    channel.id = kSong;
    channel.feed_origin = "https://feeds.example:8443/";
    channel.title = "T";
    channel.status = "ok";
    expect_attributes(elements::channel_element(channel), {{"url", "https://feeds.example:8443/"},
                                                           {"originalImageUrl", std::nullopt},
                                                           {"errorMessage", std::nullopt}});
    EXPECT_TRUE(elements::channel_element(channel).children().empty());
    channel.url = "https://feeds.example:8443/feed?token=secret";
    channel.image_url = "https://img/";
    channel.error = "bad";
    channel.episodes = std::vector<storage::rows::PodcastEpisodeItem>(2);
    const SubsonicNode managed = elements::channel_element(channel);
    expect_attributes(managed, {{"url", "https://feeds.example:8443/feed?token=secret"},
                                {"originalImageUrl", "https://img/"},
                                {"errorMessage", "bad"}});
    EXPECT_EQ(child_names(managed), (std::vector<std::string>{"episode", "episode"}));
}

} // namespace
} // namespace tarnwick::subsonic
