#pragma once

// The element writers of the catalogue's records: one Subsonic element per song, album,
// artist, playlist, radio station and podcast channel. Each reads nothing but its record and
// cannot fail; attributes come out in key order whatever order they are set in.

#include <cstdint>
#include <optional>
#include <string>

#include "storage/rows/catalog_rows.hpp"
#include "storage/rows/playlist_rows.hpp"
#include "storage/rows/podcast_rows.hpp"
#include "storage/rows/radio_rows.hpp"
#include "storage/rows/track_rows.hpp"
#include "subsonic/tree.hpp"

namespace tarnwick::services::playlists {
struct SmartPlaylistItem;
}

namespace tarnwick::subsonic::elements {

// "song": the song's attributes, its artists, genres, album artists and contributors, its isrc
// and mood texts and exactly one "replayGain" child; never a file path. `parent` is the album,
// else the library.
SubsonicNode song_element(const storage::rows::SongItem& song);

// "album": the album's attributes with `name` and `title` both the title, its artists, genres,
// record labels, release types, disc titles and the two release date children when readable.
SubsonicNode album_element(const storage::rows::AlbumItem& album);

// "artist" with the album count the caller wants shown, and one "roles" text child per role.
SubsonicNode artist_element(const storage::rows::ArtistItem& artist, std::int64_t album_count);

// A release date child named `name` (`year`, then `month` and `day` when valid), or nothing
// when the text is absent or its year is not four digits other than 0000.
std::optional<SubsonicNode> item_date(std::string name, const std::optional<std::string>& text);

// "playlist" of a playlist: its song count and the sum of its songs' whole seconds.
SubsonicNode playlist_element(const storage::rows::PlaylistItem& playlist);
// The same element from a summary (no songs loaded): the same attributes.
SubsonicNode playlist_element(const storage::rows::PlaylistSummary& summary);
// "playlist" of a smart playlist: always `readonly`, `validUntil` when it was evaluated.
SubsonicNode smart_playlist_element(const services::playlists::SmartPlaylistItem& playlist);

// "internetRadioStation".
SubsonicNode radio_station_element(const storage::rows::RadioStation& station);

// "channel": the feed address only when the record carries it (a podcast manager), otherwise
// its origin; one "episode" child per loaded episode.
SubsonicNode channel_element(const storage::rows::PodcastChannelItem& channel);

} // namespace tarnwick::subsonic::elements
