#include "api/smart_playlists/operations.hpp"

#include "api/operations.hpp"
#include "api/smart_playlists/smart_playlists.hpp"
#include "openapi/smart_playlist_operations.hpp"
#include "json/smart_requests.hpp"

namespace tarnwick::api::smart_playlists {

std::span<const Operation> operations() {
    static const Operation table[] = {
        {.method = "GET",
         .path = "/api/v2/smart-playlists",
         .id = "list_smart_playlists",
         .tag = "smart-playlists",
         .access = Access::Read,
         .handler = list_smart_playlists,
         .query = &json::SmartPlaylistsQuery::declaration,
         .openapi = openapi::list_smart_playlists_path_item},
        {.method = "POST",
         .path = "/api/v2/smart-playlists",
         .id = "create_smart_playlist",
         .tag = "smart-playlists",
         .access = Access::Write,
         .handler = create_smart_playlist,
         .body = json_body<json::SmartPlaylistRequest>,
         .openapi = openapi::create_smart_playlist_path_item},
        {.method = "POST",
         .path = "/api/v2/smart-playlists/preview",
         .id = "preview_smart_playlist",
         .tag = "smart-playlists",
         .access = Access::Read,
         .handler = preview_smart_playlist,
         .body = json_body<json::SmartPreviewRequest>,
         .openapi = openapi::preview_smart_playlist_path_item},
        {.method = "GET",
         .path = "/api/v2/smart-playlists/{playlist_id}",
         .id = "get_smart_playlist",
         .tag = "smart-playlists",
         .access = Access::Read,
         .handler = get_smart_playlist,
         .params = {{"playlist_id"}},
         .openapi = openapi::get_smart_playlist_path_item},
        {.method = "PATCH",
         .path = "/api/v2/smart-playlists/{playlist_id}",
         .id = "update_smart_playlist",
         .tag = "smart-playlists",
         .access = Access::Write,
         .handler = update_smart_playlist,
         .params = {{"playlist_id"}},
         .body = json_body<json::SmartPlaylistPatch>,
         .openapi = openapi::update_smart_playlist_path_item},
        {.method = "DELETE",
         .path = "/api/v2/smart-playlists/{playlist_id}",
         .id = "delete_smart_playlist",
         .tag = "smart-playlists",
         .access = Access::Write,
         .handler = delete_smart_playlist,
         .params = {{"playlist_id"}},
         .openapi = openapi::delete_smart_playlist_path_item},
    };
    return table;
}

} // namespace tarnwick::api::smart_playlists
