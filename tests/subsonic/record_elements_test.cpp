// The share, bookmark, episode, user and lyrics elements, and directory entries.

#include "subsonic/elements/record_elements.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "element_support.hpp"
#include "subsonic/elements/catalog_elements.hpp"

namespace tarnwick::subsonic {
namespace {

using testing::attr;
using testing::child_names;
using testing::expect_attributes;
using testing::xml_of;
using util::Uuid;

storage::rows::SongItem song_of(std::int64_t duration_ms) {
    storage::rows::SongItem song;
    song.id = Uuid::v4();
    song.library_id = Uuid::v4();
    song.title = "s";
    song.suffix = "mp3";
    song.duration_ms = duration_ms;
    return song;
}

TEST(ShareElement, UrlOnlyWithATokenAndOneEntryPerSong) {
    storage::rows::ShareRecord share;
    share.id = Uuid::v4();
    share.created_at = 0;
    share.visit_count = 3;
    share.songs = {song_of(1000), song_of(2000), song_of(3000)};
    const SubsonicNode without =
        elements::share_element(share, "bob", std::string("https://tw.example"));
    expect_attributes(without, {{"url", std::nullopt},
                                {"username", "bob"},
                                {"visitCount", "3"},
                                {"expires", std::nullopt},
                                {"description", std::nullopt},
                                {"created", "1970-01-01T00:00:00+00:00"}});
    EXPECT_EQ(child_names(without), (std::vector<std::string>{"entry", "entry", "entry"}));

    share.token = "tok";
    share.expires_at = 1000;
    EXPECT_EQ(attr(elements::share_element(share, "bob", std::nullopt), "url"), "/share/tok");
    const SubsonicNode based =
        elements::share_element(share, "bob", std::string("https://tw.example/x"));
    expect_attributes(based, {{"url", "https://tw.example/x/share/tok"},
                              {"expires", "1970-01-01T00:00:01+00:00"}});
}

TEST(BookmarkElement, PositionTwiceAndTheSongAsEntry) {
    storage::rows::BookmarkItem bookmark;
    bookmark.position_ms = 4500;
    bookmark.created_at = 1;
    bookmark.updated_at = 2;
    bookmark.song = song_of(10000);
    const SubsonicNode node = elements::bookmark_element(bookmark, "amy");
    expect_attributes(node, {{"position", "4500"},
                             {"username", "amy"},
                             {"comment", std::nullopt},
                             {"created", "1970-01-01T00:00:00.001+00:00"},
                             {"changed", "1970-01-01T00:00:00.002+00:00"}});
    ASSERT_EQ(child_names(node), (std::vector<std::string>{"entry"}));
    expect_attributes(
        node.children()[0],
        {{"bookmarkPosition", "4500"}, {"id", bookmark.song.id.to_string()}, {"duration", "10"}});
}

TEST(EpisodeElement, StreamIdDurationAndPublicationYear) {
    storage::rows::PodcastEpisodeItem episode;
    episode.id = Uuid::v4();
    episode.channel_id = Uuid::v4();
    episode.channel_title = "Chan";
    episode.title = "Ep";
    episode.status = "downloading";
    episode.duration_ms = 1999;
    episode.published_at = -1;
    const std::string channel = episode.channel_id.to_string();
    expect_attributes(elements::episode_element(episode),
                      {{"streamId", std::nullopt},
                       {"channelId", channel},
                       {"parent", channel},
                       {"album", "Chan"},
                       {"artist", "Chan"},
                       {"genre", "Podcast"},
                       {"type", "podcast"},
                       {"isDir", "false"},
                       {"isVideo", "false"},
                       {"status", "downloading"},
                       {"duration", "1"},
                       {"publishDate", "1969-12-31T23:59:59.999+00:00"},
                       {"year", "1969"},
                       {"size", std::nullopt}});

    episode.status = "completed";
    episode.duration_ms.reset();
    episode.published_at = std::numeric_limits<std::int64_t>::max();
    expect_attributes(elements::episode_element(episode),
                      {{"streamId", episode.id.to_string()},
                       {"duration", std::nullopt},
                       {"publishDate", "1970-01-01T00:00:00+00:00"},
                       {"year", std::nullopt}});
}

TEST(UserElement, RolesFromTheAccountAndThePodcastSwitch) {
    struct Case {
        storage::rows::AccountRole role;
        bool disabled;
        bool podcasts;
        const char* admin;
        const char* podcast;
    };
    for (const Case& c : {Case{storage::rows::AccountRole::Admin, false, true, "true", "true"},
                          Case{storage::rows::AccountRole::Admin, true, true, "true", "false"},
                          Case{storage::rows::AccountRole::Admin, false, false, "true", "false"},
                          Case{storage::rows::AccountRole::User, false, true, "false", "false"}}) {
        storage::rows::UserItem user;
        user.username = "u";
        user.role = c.role;
        user.disabled = c.disabled;
        config::Config config;
        config.podcasts.enabled = c.podcasts;
        const SubsonicNode node = elements::user_element(user, config);
        expect_attributes(node, {{"adminRole", c.admin},
                                 {"settingsRole", c.admin},
                                 {"podcastRole", c.podcast},
                                 {"scrobblingEnabled", "true"},
                                 {"downloadRole", "true"},
                                 {"uploadRole", "false"},
                                 {"playlistRole", "true"},
                                 {"coverArtRole", "true"},
                                 {"commentRole", "false"},
                                 {"streamRole", "true"},
                                 {"jukeboxRole", "false"},
                                 {"shareRole", "true"},
                                 {"videoConversionRole", "false"}});
        EXPECT_TRUE(node.children().empty());
    }
    storage::rows::UserItem member;
    member.username = "m";
    const Uuid folder = Uuid::v4();
    member.folder_ids = {folder};
    EXPECT_EQ(xml_of(elements::user_element(member, config::Config{}))
                      .find("<folder>" + folder.to_string() + "</folder>") != std::string::npos,
              true);
}

TEST(StructuredLyricsElement, LinesWithOptionalStartAndNoSource) {
    storage::rows::StructuredLyrics sheet;
    sheet.displayTitle = "T";
    sheet.lang = "eng";
    sheet.synced = false;
    sheet.line = {{std::nullopt, "first"}, {1500, ""}};
    sheet.source = "lrclib";
    EXPECT_EQ(xml_of(elements::structured_lyrics_element(sheet)),
              "<structuredLyrics displayTitle=\"T\" lang=\"eng\" synced=\"false\">"
              "<line>first</line><line start=\"1500\"></line></structuredLyrics>");
}

TEST(AlbumAsChild, RenamedADirectoryWithoutMusicBrainzId) {
    storage::rows::ArtistItem artist;
    artist.id = Uuid::v4();
    artist.name = "A";
    artist.musicbrainz_id = "mb";
    artist.roles = {"albumartist"};
    const SubsonicNode child = elements::album_as_child(elements::artist_element(artist, 2));
    EXPECT_EQ(child.name(), "child");
    expect_attributes(
        child,
        {{"isDir", "true"}, {"musicBrainzId", std::nullopt}, {"albumCount", "2"}, {"name", "A"}});
    EXPECT_EQ(child_names(child), (std::vector<std::string>{"roles"}));
}

} // namespace
} // namespace tarnwick::subsonic
