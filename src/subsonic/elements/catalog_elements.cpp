#include "subsonic/elements/catalog_elements.hpp"

#include "services/playlists/smart_playlists.hpp"
#include "subsonic/elements/element_values.hpp"
#include "subsonic/elements/record_elements.hpp"

namespace tarnwick::subsonic::elements {

namespace {

void set_optional_int(SubsonicNode& node, AttributeKey key,
                      const std::optional<std::int64_t>& value) {
    if (value) {
        node.set_int(key, *value);
    }
}

void set_optional_uuid(SubsonicNode& node, AttributeKey key, const std::optional<util::Uuid>& id) {
    if (id) {
        node.set_text(key, id->to_string());
    }
}

void set_optional_time(SubsonicNode& node, AttributeKey key,
                       const std::optional<std::int64_t>& millis) {
    if (millis) {
        node.set_text(key, format_time(*millis));
    }
}

// The empty text when the record has no value.
void set_text_or_empty(SubsonicNode& node, AttributeKey key,
                       const std::optional<std::string>& value) {
    node.set_text(key, value.value_or(std::string()));
}

std::size_t length_of(const std::optional<std::string>& text) {
    return text ? text->size() : 0;
}

// Room in an element's text store for a UUID or a time text.
constexpr std::size_t kIdText = 36;
constexpr std::size_t kTimeText = 32;

// Whole seconds, truncated toward zero.
std::int64_t seconds_of(std::int64_t millis) {
    return millis / 1000;
}

SubsonicNode artist_ref(std::string name, const storage::rows::ArtistRef& artist) {
    return SubsonicNode(std::move(name))
        .with_text("id", artist.id.to_string())
        .with_text("name", artist.name);
}

SubsonicNode named(std::string element, const std::string& name) {
    return SubsonicNode(std::move(element)).with_text("name", name);
}

SubsonicNode text_child(std::string element, const std::string& text) {
    return SubsonicNode(std::move(element)).with_content(text);
}

SubsonicNode contributor_element(const storage::rows::Contributor& contributor) {
    SubsonicNode node("contributors");
    node.set_text("role", contributor.role);
    set_optional_text(node, "subRole", contributor.sub_role);
    node.append_child(artist_ref("artist", contributor.artist));
    return node;
}

// The credited artists, then the genres, as a song and an album both list them.
void append_artists_and_genres(SubsonicNode& node,
                               const std::vector<storage::rows::ArtistRef>& artists,
                               const std::vector<std::string>& genres) {
    for (const auto& artist : artists) {
        node.append_child(artist_ref("artists", artist));
    }
    for (const auto& genre : genres) {
        node.append_child(named("genres", genre));
    }
}

} // namespace

SubsonicNode song_element(const storage::rows::SongItem& song) {
    // Attributes are kept in key byte order whatever order they are set in; set in that order,
    // each one is appended instead of moving the ones after it (a song has 37).
    SubsonicNode node("song");
    node.reserve_attributes(37, 2 * length_of(song.album) + 2 * length_of(song.artist) +
                                    length_of(song.comment) + length_of(song.artwork_hash) +
                                    length_of(song.album_artist) + length_of(song.explicit_status) +
                                    length_of(song.genre) + length_of(song.musicbrainz_id) +
                                    length_of(song.sort_name) + song.suffix.size() +
                                    song.title.size() + 4 * kIdText + 3 * kTimeText + 64);
    set_optional_text(node, "album", song.album);
    set_optional_uuid(node, "albumId", song.album_id);
    set_optional_text(node, "artist", song.artist);
    set_optional_uuid(node, "artistId", song.artist_id);
    node.set_int("bitDepth", song.bit_depth.value_or(0));
    set_optional_int(node, "bitRate", song.bitrate);
    node.set_int("bpm", song.bpm.value_or(0));
    node.set_int("channelCount", song.channels.value_or(0));
    set_text_or_empty(node, "comment", song.comment);
    node.set_text("contentType", std::string(content_type_for_suffix(song.suffix)));
    set_optional_text(node, "coverArt", song.artwork_hash);
    node.set_text("created", format_time(song.created_at));
    set_optional_int(node, "discNumber", song.disc);
    set_text_or_empty(node, "displayAlbumArtist", song.album_artist);
    set_text_or_empty(node, "displayArtist", song.artist);
    node.set_text("displayComposer", display_composer(song.contributors));
    node.set_int("duration", seconds_of(song.duration_ms));
    set_text_or_empty(node, "explicitStatus", song.explicit_status);
    set_optional_text(node, "genre", song.genre);
    node.set_text("id", song.id.to_string());
    node.set_bool("isDir", false);
    node.set_bool("isVideo", false);
    node.set_text("mediaType", "song");
    set_text_or_empty(node, "musicBrainzId", song.musicbrainz_id);
    node.set_text("parent", song.album_id.value_or(song.library_id).to_string());
    node.set_int("playCount", song.play_count);
    set_optional_time(node, "played", song.last_played_at);
    node.set_int("samplingRate", song.sample_rate.value_or(0));
    node.set_int("size", song.size);
    set_text_or_empty(node, "sortName", song.sort_name);
    set_optional_time(node, "starred", song.starred_at);
    node.set_text("suffix", song.suffix);
    node.set_text("title", song.title);
    set_optional_int(node, "track", song.track);
    node.set_text("type", "music");
    set_optional_int(node, "userRating", song.user_rating);
    set_optional_int(node, "year", song.year);
    // Room for every child at once (the replay gain one included): growing the list one child
    // at a time moved the ones already made, for every song of a long answer.
    node.reserve_children(song.artists.size() + song.genres.size() + song.album_artists.size() +
                          song.contributors.size() + song.isrc.size() + song.moods.size() + 1);
    append_artists_and_genres(node, song.artists, song.genres);
    for (const auto& artist : song.album_artists) {
        node.append_child(artist_ref("albumArtists", artist));
    }
    for (const auto& contributor : song.contributors) {
        node.append_child(contributor_element(contributor));
    }
    for (const auto& isrc : song.isrc) {
        node.append_child(text_child("isrc", isrc));
    }
    for (const auto& mood : song.moods) {
        node.append_child(text_child("moods", mood));
    }
    node.append_child(SubsonicNode("replayGain")
                          .with_optional_float("albumGain", song.replay_gain_album_gain)
                          .with_optional_float("albumPeak", song.replay_gain_album_peak)
                          .with_optional_float("trackGain", song.replay_gain_track_gain)
                          .with_optional_float("trackPeak", song.replay_gain_track_peak));
    return node;
}

std::optional<SubsonicNode> item_date(std::string name, const std::optional<std::string>& text) {
    const auto parts = date_parts(text);
    if (!parts) {
        return std::nullopt;
    }
    return SubsonicNode(std::move(name))
        .with_int("year", parts->year)
        .with_optional_int("month", parts->month)
        .with_optional_int("day", parts->day);
}

SubsonicNode album_element(const storage::rows::AlbumItem& album) {
    // In key byte order, as the song's.
    SubsonicNode node("album");
    node.reserve_attributes(18, 2 * length_of(album.artist) + length_of(album.artwork_hash) +
                                    length_of(album.musicbrainz_id) + 2 * album.title.size() +
                                    length_of(album.sort_name) + 2 * kIdText + 3 * kTimeText);
    set_optional_text(node, "artist", album.artist);
    set_optional_uuid(node, "artistId", album.artist_id);
    set_optional_text(node, "coverArt", album.artwork_hash);
    node.set_text("created", format_time(album.created_at));
    set_text_or_empty(node, "displayArtist", album.artist);
    node.set_int("duration", seconds_of(album.duration_ms));
    node.set_text("id", album.id.to_string());
    node.set_bool("isCompilation", album.is_compilation);
    set_text_or_empty(node, "musicBrainzId", album.musicbrainz_id);
    node.set_text("name", album.title);
    node.set_int("playCount", album.play_count);
    set_optional_time(node, "played", album.last_played_at);
    node.set_int("songCount", album.song_count);
    set_text_or_empty(node, "sortName", album.sort_name);
    set_optional_time(node, "starred", album.starred_at);
    node.set_text("title", album.title);
    set_optional_int(node, "userRating", album.user_rating);
    set_optional_int(node, "year", album.year);
    append_artists_and_genres(node, album.artists, album.genres);
    for (const auto& label : album.record_labels) {
        node.append_child(named("recordLabels", label));
    }
    for (const auto& type : album.release_types) {
        node.append_child(text_child("releaseTypes", type));
    }
    for (const auto& disc : album.disc_titles) {
        node.append_child(
            SubsonicNode("discTitles").with_int("disc", disc.disc).with_text("title", disc.title));
    }
    if (auto date = item_date("originalReleaseDate", album.original_release_date)) {
        node.append_child(std::move(*date));
    }
    if (auto date = item_date("releaseDate", album.release_date)) {
        node.append_child(std::move(*date));
    }
    return node;
}

SubsonicNode artist_element(const storage::rows::ArtistItem& artist, std::int64_t album_count) {
    // In key byte order, as the song's; 20,000 of them make a getArtists answer.
    SubsonicNode node("artist");
    node.reserve_attributes(8, length_of(artist.artwork_hash) + kIdText +
                                   length_of(artist.musicbrainz_id) + artist.name.size() +
                                   length_of(artist.sort_name) + kTimeText);
    node.set_int("albumCount", album_count);
    set_optional_text(node, "coverArt", artist.artwork_hash);
    node.set_text("id", artist.id.to_string());
    set_text_or_empty(node, "musicBrainzId", artist.musicbrainz_id);
    node.set_text("name", artist.name);
    set_text_or_empty(node, "sortName", artist.sort_name);
    set_optional_time(node, "starred", artist.starred_at);
    set_optional_int(node, "userRating", artist.user_rating);
    for (const auto& role : artist.roles) {
        node.append_child(text_child("roles", role));
    }
    return node;
}

namespace {

// A playlist element's attributes, a regular or a smart playlist's (both records name them
// alike), with the songs and seconds it counts.
template <class Playlist>
SubsonicNode playlist_node(const Playlist& playlist, std::int64_t song_count,
                           std::int64_t seconds) {
    SubsonicNode node("playlist");
    node.set_text("id", playlist.id.to_string());
    node.set_text("name", playlist.name);
    set_optional_text(node, "comment", playlist.comment);
    node.set_text("owner", playlist.owner_username);
    node.set_bool("public", playlist.is_public);
    node.set_int("songCount", song_count);
    node.set_int("duration", seconds);
    node.set_text("created", format_time(playlist.created_at));
    node.set_text("changed", format_time(playlist.updated_at));
    return node;
}

} // namespace

SubsonicNode playlist_element(const storage::rows::PlaylistItem& playlist) {
    std::int64_t seconds = 0;
    for (const auto& song : playlist.songs) {
        seconds += seconds_of(song.duration_ms);
    }
    return playlist_node(playlist, static_cast<std::int64_t>(playlist.songs.size()), seconds);
}

SubsonicNode playlist_element(const storage::rows::PlaylistSummary& summary) {
    return playlist_node(summary.playlist, summary.song_count, summary.duration_seconds);
}

SubsonicNode smart_playlist_element(const services::playlists::SmartPlaylistItem& playlist) {
    SubsonicNode node = playlist_node(playlist, playlist.song_count.value_or(0),
                                      seconds_of(playlist.duration_ms.value_or(0)));
    node.set_bool("readonly", true);
    set_optional_time(node, "validUntil", playlist.evaluated_at);
    return node;
}

SubsonicNode radio_station_element(const storage::rows::RadioStation& station) {
    SubsonicNode node("internetRadioStation");
    node.set_text("id", station.id.to_string());
    node.set_text("name", station.name);
    node.set_text("streamUrl", station.stream_url);
    set_optional_text(node, "homePageUrl", station.homepage_url);
    return node;
}

SubsonicNode channel_element(const storage::rows::PodcastChannelItem& channel) {
    SubsonicNode node("channel");
    node.set_text("id", channel.id.to_string());
    node.set_text("url", channel.url.value_or(channel.feed_origin));
    node.set_text("title", channel.title);
    set_optional_text(node, "description", channel.description);
    set_optional_text(node, "coverArt", channel.artwork_hash);
    set_optional_text(node, "originalImageUrl", channel.image_url);
    node.set_text("status", channel.status);
    set_optional_text(node, "errorMessage", channel.error);
    if (channel.episodes) {
        for (const auto& episode : *channel.episodes) {
            node.append_child(episode_element(episode));
        }
    }
    return node;
}

} // namespace tarnwick::subsonic::elements
