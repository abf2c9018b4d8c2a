#pragma once

// The Subsonic methods that read the catalogue: browsing (folders, indexes, directories,
// artists, albums, songs, genres), album and song lists, search, starred items, lyrics, the
// enrichment notes of artists and albums and the songs similar to a seed.
// Each reads its parameters in a fixed order, answers the first failure as a `SubsonicError`
// (thrown), and reads on the request's worker through the caller's library memberships.

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "state/app_state.hpp"
#include "storage/rows/catalog_rows.hpp"
#include "storage/rows/track_rows.hpp"
#include "subsonic/credential_inputs.hpp"
#include "subsonic/params.hpp"
#include "subsonic/tree.hpp"
#include "util/uuid.hpp"

namespace tarnwick::subsonic::browse {

using state::AppState;

// The songs of the album-less listing stop at this many (a WARN line says so).
inline constexpr std::int64_t kAlbumlessCeiling = 2000;

// What the folder view shows of the caller's (selected) libraries.
struct BrowseCatalog {
    std::vector<std::pair<util::Uuid, std::string>> libraries; // by name (NOCASE)
    // Album artists, by name: the remembered list itself, shared rather than copied.
    std::shared_ptr<const std::vector<std::pair<storage::rows::ArtistItem, std::int64_t>>> artists;
    std::vector<storage::rows::AlbumItem> albums; // by title; read on request
};

// Reads `musicFolderId` (10 "Invalid UUID"), then the libraries, album artists and, with
// `with_albums`, the visible albums. Any read failure is the logged internal error.
BrowseCatalog load_browse_catalog(const AppState& state, const SubsonicPrincipal& caller,
                                  const SubsonicParams& params, bool with_albums = true);

// The available songs without an album of those libraries (none named: all), by file title,
// at most `kAlbumlessCeiling`; reaching the ceiling is logged at WARN.
std::shared_ptr<const std::vector<storage::rows::SongItem>>
albumless_tracks(const AppState& state, const SubsonicPrincipal& caller,
                 std::span<const util::Uuid> library_ids);

// The methods below have the dispatcher's handler form: the last argument is the method name.

// Browsing.
SubsonicNode get_music_folders(const AppState& state, const SubsonicPrincipal& caller,
                               const SubsonicParams& params, std::string_view name);
// "indexes" (getIndexes, album-less songs after the index letters) or "artists" (getArtists).
SubsonicNode get_indexes(const AppState& state, const SubsonicPrincipal& caller,
                         const SubsonicParams& params, std::string_view name);
SubsonicNode get_music_directory(const AppState& state, const SubsonicPrincipal& caller,
                                 const SubsonicParams& params, std::string_view name);
SubsonicNode get_artist(const AppState& state, const SubsonicPrincipal& caller,
                        const SubsonicParams& params, std::string_view name);
SubsonicNode get_album(const AppState& state, const SubsonicPrincipal& caller,
                       const SubsonicParams& params, std::string_view name);
SubsonicNode get_song(const AppState& state, const SubsonicPrincipal& caller,
                      const SubsonicParams& params, std::string_view name);
SubsonicNode get_genres(const AppState& state, const SubsonicPrincipal& caller,
                        const SubsonicParams& params, std::string_view name);

// Lists and search.
// "searchResult3" (search2 renames it).
SubsonicNode search3(const AppState& state, const SubsonicPrincipal& caller,
                     const SubsonicParams& params, std::string_view name);
SubsonicNode get_random_songs(const AppState& state, const SubsonicPrincipal& caller,
                              const SubsonicParams& params, std::string_view name);
SubsonicNode get_songs_by_genre(const AppState& state, const SubsonicPrincipal& caller,
                                const SubsonicParams& params, std::string_view name);
SubsonicNode get_now_playing(const AppState& state, const SubsonicPrincipal& caller,
                             const SubsonicParams& params, std::string_view name);
SubsonicNode get_top_songs(const AppState& state, const SubsonicPrincipal& caller,
                           const SubsonicParams& params, std::string_view name);

// Lyrics.
SubsonicNode get_lyrics(const AppState& state, const SubsonicPrincipal& caller,
                        const SubsonicParams& params, std::string_view name);
SubsonicNode get_lyrics_by_song_id(const AppState& state, const SubsonicPrincipal& caller,
                                   const SubsonicParams& params, std::string_view name);

// "albumList2" (getAlbumList renames it).
subsonic::SubsonicNode get_album_list(const state::AppState& state,
                                      const subsonic::SubsonicPrincipal& caller,
                                      const subsonic::SubsonicParams& params,
                                      std::string_view name);

// "starred2" (getStarred renames it).
subsonic::SubsonicNode get_starred(const state::AppState& state,
                                   const subsonic::SubsonicPrincipal& caller,
                                   const subsonic::SubsonicParams& params, std::string_view name);

// "similarSongs" or "similarSongs2" (`name`): songs related to an artist, album or song.
SubsonicNode get_similar_songs(const AppState& state, const SubsonicPrincipal& caller,
                               const SubsonicParams& params, std::string_view name);

// "albumInfo" or "albumInfo2" (`name`): the album's MusicBrainz id, when it has one.
subsonic::SubsonicNode get_album_info(const state::AppState& state,
                                      const subsonic::SubsonicPrincipal& caller,
                                      const subsonic::SubsonicParams& params,
                                      std::string_view name);
// "artistInfo" or "artistInfo2" (`name`): the biography and the similar artists of the
// caller's libraries, as enrichment holds them.
subsonic::SubsonicNode get_artist_info(const state::AppState& state,
                                       const subsonic::SubsonicPrincipal& caller,
                                       const subsonic::SubsonicParams& params,
                                       std::string_view name);
} // namespace tarnwick::subsonic::browse
