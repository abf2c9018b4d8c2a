#include "api/tracks/operations.hpp"

#include "api/operations.hpp"
#include "api/tracks/lyrics.hpp"
#include "api/tracks/tracks.hpp"
#include "openapi/track_operations.hpp"
#include "json/requests.hpp"

namespace tarnwick::api::tracks {

std::span<const Operation> operations() {
    static const Operation table[] = {
        {.method = "GET",
         .path = "/api/v2/tracks/{track_id}",
         .id = "get_track",
         .tag = "catalog",
         .access = Access::Read,
         .handler = get_track,
         .params = {{"track_id"}},
         .openapi = openapi::get_track_path_item},
        {.method = "PATCH",
         .path = "/api/v2/tracks/{track_id}",
         .id = "update_track",
         .tag = "catalog",
         .access = Access::Write,
         .handler = update_track,
         .params = {{"track_id"}},
         .body = json_body<json::TrackMetadataPatch>,
         .openapi = openapi::update_track_path_item},
        {.method = "GET",
         .path = "/api/v2/tracks/{track_id}/overrides",
         .id = "get_track_overrides",
         .tag = "catalog",
         .access = Access::Read,
         .handler = get_track_overrides,
         .params = {{"track_id"}},
         .openapi = openapi::get_track_overrides_path_item},
        {.method = "GET",
         .path = "/api/v2/tracks/{track_id}/lyrics",
         .id = "get_track_lyrics",
         .tag = "catalog",
         .access = Access::Read,
         .handler = get_track_lyrics,
         .params = {{"track_id"}},
         .openapi = openapi::get_track_lyrics_path_item},
        {.method = "GET",
         .path = "/api/v2/tracks/{track_id}/lyrics/file",
         .id = "get_track_lyrics_file",
         .tag = "catalog",
         .access = Access::Read,
         .handler = get_track_lyrics_file,
         .params = {{"track_id"}},
         .query = &file_query,
         .openapi = openapi::get_track_lyrics_file_path_item},
        {.method = "PUT",
         .path = "/api/v2/tracks/{track_id}/lyrics/{format}",
         .id = "put_track_lyrics",
         .tag = "catalog",
         .access = Access::Write,
         .handler = put_track_lyrics,
         .params = {{"track_id"}},
         .body_limit = lyrics_body_limit,
         .openapi = openapi::put_track_lyrics_path_item},
        {.method = "DELETE",
         .path = "/api/v2/tracks/{track_id}/lyrics/{format}",
         .id = "delete_track_lyrics",
         .tag = "catalog",
         .access = Access::Write,
         .handler = delete_track_lyrics,
         .params = {{"track_id"}},
         .body_limit = lyrics_body_limit,
         .openapi = openapi::delete_track_lyrics_path_item},
        {.method = "GET",
         .path = "/api/v2/libraries/{library_id}/tracks",
         .id = "list_tracks",
         .tag = "catalog",
         .access = Access::Read,
         .handler = list_tracks,
         .quick = list_tracks_at_once,
         .params = {{"library_id"}},
         .query = &json::TrackListQuery::declaration,
         .openapi = openapi::list_tracks_path_item},
    };
    return table;
}

} // namespace tarnwick::api::tracks
