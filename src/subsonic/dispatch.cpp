#include "subsonic/dispatch.hpp"

#include <array>

#include "storage/sqlite.hpp"
#include "subsonic/browse/catalog_methods.hpp"
#include "subsonic/errors.hpp"
#include "subsonic/podcasts/podcast_methods.hpp"
#include "subsonic/radio/radio_methods.hpp"
#include "subsonic/shares/share_methods.hpp"
#include "subsonic/system/system_methods.hpp"
#include "subsonic/user_data/user_methods.hpp"

namespace tarnwick::subsonic {

namespace {

// One entry per line, grouped as the method areas are.
constexpr std::array<MethodEntry, 69> methods = {{
    // system
    {"ping", system_methods::ping},
    {"getLicense", system_methods::get_license},
    {"getOpenSubsonicExtensions", system_methods::get_open_subsonic_extensions},
    {"tokenInfo", system_methods::token_info},
    {"getAvatar", system_methods::get_avatar},
    {"getScanStatus", system_methods::get_scan_status},
    {"startScan", system_methods::start_scan},
    // user administration
    {"getUser", manage_users},
    {"getUsers", manage_users},
    {"createUser", manage_users},
    {"updateUser", manage_users},
    {"deleteUser", manage_users},
    {"changePassword", manage_users},
    // shares
    {"getShares", share_method},
    {"createShare", share_method},
    {"updateShare", share_method},
    {"deleteShare", share_method},
    // internet radio
    {"getInternetRadioStations", radio_method},
    {"createInternetRadioStation", radio_method},
    {"updateInternetRadioStation", radio_method},
    {"deleteInternetRadioStation", radio_method},
    // browsing
    {"getMusicFolders", get_music_folders},
    {"getIndexes", get_indexes},
    {"getArtists", get_indexes},
    {"getMusicDirectory", get_music_directory},
    {"getArtist", get_artist},
    {"getAlbum", get_album},
    {"getSong", get_song},
    {"getGenres", get_genres},
    // lists and search
    {"getAlbumList", browse::get_album_list, {}, "albumList"},
    {"getAlbumList2", browse::get_album_list},
    {"getRandomSongs", get_random_songs},
    {"getSongsByGenre", get_songs_by_genre},
    {"getNowPlaying", get_now_playing},
    {"getStarred", userdata::get_starred, {}, "starred"},
    {"getStarred2", userdata::get_starred},
    {"search2", search3, {}, "searchResult2"},
    {"search3", search3},
    {"getTopSongs", get_top_songs},
    {"getSimilarSongs", get_similar_songs, "similarSongs"},
    {"getSimilarSongs2", get_similar_songs, "similarSongs2"},
    // artist and album information
    {"getArtistInfo", browse::get_artist_info, "artistInfo"},
    {"getArtistInfo2", browse::get_artist_info, "artistInfo2"},
    {"getAlbumInfo", browse::get_album_info, "albumInfo"},
    {"getAlbumInfo2", browse::get_album_info, "albumInfo2"},
    // lyrics
    {"getLyrics", get_lyrics},
    {"getLyricsBySongId", get_lyrics_by_song_id},
    // star, rating, scrobble
    {"star", userdata::star},
    {"unstar", userdata::unstar},
    {"setRating", set_rating},
    {"scrobble", scrobble},
    // bookmarks and play queue
    {"getBookmarks", get_bookmarks},
    {"createBookmark", create_bookmark},
    {"deleteBookmark", delete_bookmark},
    {"getPlayQueue", get_play_queue},
    {"savePlayQueue", save_play_queue},
    // playlists
    {"getPlaylists", get_playlists},
    {"getPlaylist", get_playlist},
    {"createPlaylist", create_playlist},
    {"updatePlaylist", update_playlist},
    {"deletePlaylist", delete_playlist},
    // podcasts
    {"getPodcasts", podcast_method},
    {"getNewestPodcasts", podcast_method},
    {"getPodcastEpisode", podcast_method},
    {"refreshPodcasts", podcast_method},
    {"createPodcastChannel", podcast_method},
    {"deletePodcastChannel", podcast_method},
    {"deletePodcastEpisode", podcast_method},
    {"downloadPodcastEpisode", podcast_method},
}};

} // namespace

std::span<const MethodEntry> method_table() noexcept {
    return methods;
}

const MethodEntry* find_method(std::string_view name) noexcept {
    for (const auto& entry : methods) {
        // Lengths first: most names differ there and the bytes are never looked at.
        if (entry.name.size() == name.size() && entry.name == name) {
            return &entry;
        }
    }
    return nullptr;
}

SubsonicNode dispatch(const services::AppState& state, const SubsonicPrincipal& caller,
                      std::string_view name, const SubsonicParams& params) {
    const MethodEntry* entry = find_method(name);
    if (!entry || !entry->handler) {
        throw SubsonicError::not_implemented();
    }
    const std::string_view argument = entry->argument.empty() ? entry->name : entry->argument;
    SubsonicNode answer;
    try {
        answer = entry->handler(state, caller, params, argument);
    } catch (const util::ServiceError& e) {
        throw service_error_to_subsonic(e);
    } catch (const storage::Error& e) {
        throw internal_error(util::ServiceError::database(e.what()));
    }
    if (!entry->answer_name.empty()) {
        answer.rename(std::string(entry->answer_name));
    }
    return answer;
}

} // namespace tarnwick::subsonic
