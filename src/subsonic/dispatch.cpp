#include "subsonic/dispatch.hpp"

#include <array>

#include "storage/sqlite.hpp"
#include "subsonic/accounts/admin_methods.hpp"
#include "subsonic/browse/catalog_methods.hpp"
#include "subsonic/errors.hpp"
#include "subsonic/playlists/playlist_methods.hpp"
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
    {"ping", system::ping},
    {"getLicense", system::get_license},
    {"getOpenSubsonicExtensions", system::get_open_subsonic_extensions},
    {"tokenInfo", system::token_info},
    {"getAvatar", system::get_avatar},
    {"getScanStatus", system::get_scan_status},
    {"startScan", system::start_scan},
    // user administration
    {"getUser", accounts::manage_users},
    {"getUsers", accounts::manage_users},
    {"createUser", accounts::manage_users},
    {"updateUser", accounts::manage_users},
    {"deleteUser", accounts::manage_users},
    {"changePassword", accounts::manage_users},
    // shares
    {"getShares", shares::share_method},
    {"createShare", shares::share_method},
    {"updateShare", shares::share_method},
    {"deleteShare", shares::share_method},
    // internet radio
    {"getInternetRadioStations", radio::radio_method},
    {"createInternetRadioStation", radio::radio_method},
    {"updateInternetRadioStation", radio::radio_method},
    {"deleteInternetRadioStation", radio::radio_method},
    // browsing
    {"getMusicFolders", browse::get_music_folders},
    {"getIndexes", browse::get_indexes},
    {"getArtists", browse::get_indexes},
    {"getMusicDirectory", browse::get_music_directory},
    {"getArtist", browse::get_artist},
    {"getAlbum", browse::get_album},
    {"getSong", browse::get_song},
    {"getGenres", browse::get_genres},
    // lists and search
    {"getAlbumList", browse::get_album_list, {}, "albumList"},
    {"getAlbumList2", browse::get_album_list},
    {"getRandomSongs", browse::get_random_songs},
    {"getSongsByGenre", browse::get_songs_by_genre},
    {"getNowPlaying", browse::get_now_playing},
    {"getStarred", browse::get_starred, {}, "starred"},
    {"getStarred2", browse::get_starred},
    {"search2", browse::search3, {}, "searchResult2"},
    {"search3", browse::search3},
    {"getTopSongs", browse::get_top_songs},
    {"getSimilarSongs", browse::get_similar_songs, "similarSongs"},
    {"getSimilarSongs2", browse::get_similar_songs, "similarSongs2"},
    // artist and album information
    {"getArtistInfo", browse::get_artist_info, "artistInfo"},
    {"getArtistInfo2", browse::get_artist_info, "artistInfo2"},
    {"getAlbumInfo", browse::get_album_info, "albumInfo"},
    {"getAlbumInfo2", browse::get_album_info, "albumInfo2"},
    // lyrics
    {"getLyrics", browse::get_lyrics},
    {"getLyricsBySongId", browse::get_lyrics_by_song_id},
    // star, rating, scrobble
    {"star", user_data::star},
    {"unstar", user_data::unstar},
    {"setRating", user_data::set_rating},
    {"scrobble", user_data::scrobble},
    // bookmarks and play queue
    {"getBookmarks", user_data::get_bookmarks},
    {"createBookmark", user_data::create_bookmark},
    {"deleteBookmark", user_data::delete_bookmark},
    {"getPlayQueue", user_data::get_play_queue},
    {"savePlayQueue", user_data::save_play_queue},
    // playlists
    {"getPlaylists", playlists::get_playlists},
    {"getPlaylist", playlists::get_playlist},
    {"createPlaylist", playlists::create_playlist},
    {"updatePlaylist", playlists::update_playlist},
    {"deletePlaylist", playlists::delete_playlist},
    // podcasts
    {"getPodcasts", podcasts::podcast_method},
    {"getNewestPodcasts", podcasts::podcast_method},
    {"getPodcastEpisode", podcasts::podcast_method},
    {"refreshPodcasts", podcasts::podcast_method},
    {"createPodcastChannel", podcasts::podcast_method},
    {"deletePodcastChannel", podcasts::podcast_method},
    {"deletePodcastEpisode", podcasts::podcast_method},
    {"downloadPodcastEpisode", podcasts::podcast_method},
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

SubsonicNode dispatch(const state::AppState& state, const SubsonicPrincipal& caller,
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
