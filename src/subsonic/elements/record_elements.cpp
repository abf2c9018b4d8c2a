#include "subsonic/elements/record_elements.hpp"

#include "subsonic/elements/catalog_elements.hpp"
#include "subsonic/elements/element_values.hpp"

namespace tarnwick::subsonic::elements {

namespace {

SubsonicNode entry_of(const storage::rows::SongItem& song) {
    SubsonicNode entry = song_element(song);
    entry.rename("entry");
    return entry;
}

} // namespace

SubsonicNode share_element(const storage::rows::ShareRecord& share, std::string_view username,
                           const std::optional<std::string>& base_address) {
    SubsonicNode node("share");
    node.set_text("id", share.id.to_string());
    if (share.token) {
        node.set_text("url", base_address.value_or(std::string()) + "/share/" + *share.token);
    }
    set_optional_text(node, "description", share.description);
    if (share.expires_at) {
        node.set_text("expires", format_time(*share.expires_at));
    }
    node.set_text("username", std::string(username));
    node.set_text("created", format_time(share.created_at));
    node.set_int("visitCount", share.visit_count);
    for (const auto& song : share.songs) {
        node.append_child(entry_of(song));
    }
    return node;
}

SubsonicNode bookmark_element(const storage::rows::BookmarkItem& bookmark,
                              std::string_view username) {
    SubsonicNode node("bookmark");
    node.set_int("position", bookmark.position_ms);
    node.set_text("username", std::string(username));
    set_optional_text(node, "comment", bookmark.comment);
    node.set_text("created", format_time(bookmark.created_at));
    node.set_text("changed", format_time(bookmark.updated_at));
    SubsonicNode entry = entry_of(bookmark.song);
    entry.set_int("bookmarkPosition", bookmark.position_ms);
    node.append_child(std::move(entry));
    return node;
}

SubsonicNode episode_element(const storage::rows::PodcastEpisodeItem& episode) {
    SubsonicNode node("episode");
    const std::string id = episode.id.to_string();
    const std::string channel = episode.channel_id.to_string();
    node.set_text("id", id);
    if (episode.status == "completed") {
        node.set_text("streamId", id);
    }
    node.set_text("channelId", channel);
    node.set_text("parent", channel);
    node.set_bool("isDir", false);
    node.set_text("title", episode.title);
    node.set_text("album", episode.channel_title);
    node.set_text("artist", episode.channel_title);
    set_optional_text(node, "coverArt", episode.artwork_hash);
    set_optional_text(node, "description", episode.description);
    if (episode.published_at) {
        node.set_text("publishDate", format_time(*episode.published_at));
        if (auto year = utc_year(*episode.published_at)) {
            node.set_int("year", *year);
        }
    }
    node.set_text("genre", "Podcast");
    node.set_text("status", episode.status);
    if (episode.size) {
        node.set_int("size", *episode.size);
    }
    set_optional_text(node, "suffix", episode.suffix);
    set_optional_text(node, "contentType", episode.content_type);
    if (episode.duration_ms) {
        node.set_int("duration", *episode.duration_ms / 1000);
    }
    node.set_text("type", "podcast");
    node.set_bool("isVideo", false);
    node.set_text("created", format_time(episode.created_at));
    return node;
}

SubsonicNode user_element(const storage::rows::UserItem& user, const config::Config& config) {
    const bool admin = user.role == storage::rows::AccountRole::Admin;
    SubsonicNode node("user");
    node.set_text("username", user.username);
    node.set_bool("scrobblingEnabled", true);
    node.set_bool("adminRole", admin);
    node.set_bool("settingsRole", admin);
    node.set_bool("downloadRole", true);
    node.set_bool("uploadRole", false);
    node.set_bool("playlistRole", true);
    node.set_bool("coverArtRole", true);
    node.set_bool("commentRole", false);
    node.set_bool("podcastRole", config.podcasts.enabled && admin && !user.disabled);
    node.set_bool("streamRole", true);
    node.set_bool("jukeboxRole", false);
    node.set_bool("shareRole", true);
    node.set_bool("videoConversionRole", false);
    for (const auto& folder : user.folder_ids) {
        node.append_child(SubsonicNode("folder").with_content(folder.to_string()));
    }
    return node;
}

SubsonicNode structured_lyrics_element(const storage::rows::StructuredLyrics& sheet) {
    SubsonicNode node("structuredLyrics");
    set_optional_text(node, "displayArtist", sheet.displayArtist);
    node.set_text("displayTitle", sheet.displayTitle);
    node.set_text("lang", sheet.lang);
    node.set_bool("synced", sheet.synced);
    for (const auto& line : sheet.line) {
        node.append_child(
            SubsonicNode("line").with_optional_int("start", line.start).with_content(line.value));
    }
    return node;
}

SubsonicNode album_as_child(SubsonicNode element) {
    element.rename("child");
    element.set_bool("isDir", true);
    element.remove_attribute("musicBrainzId");
    return element;
}

} // namespace tarnwick::subsonic::elements
