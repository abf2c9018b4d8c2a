#include "api/folders/operations.hpp"

#include "api/folders/folders.hpp"
#include "api/operations.hpp"
#include "openapi/folder_operations.hpp"
#include "json/folder_requests.hpp"
#include "json/requests.hpp"

namespace tarnwick::api::folders {

std::span<const Operation> operations() {
    static const Operation table[] = {
        {.method = "GET",
         .path = "/api/v2/libraries/{library_id}/folders",
         .id = "list_folders",
         .tag = "catalog",
         .access = Access::Read,
         .handler = list_folders,
         .quick = list_folders_at_once,
         .params = {{"library_id"}},
         .openapi = openapi::list_folders_path_item},
        {.method = "POST",
         .path = "/api/v2/libraries/{library_id}/folders",
         .id = "create_folder",
         .tag = "catalog",
         .access = Access::Write,
         .handler = create_folder,
         .params = {{"library_id"}},
         .body = json_body<json::CreateFolderRequest>,
         .openapi = openapi::create_folder_path_item},
        {.method = "PATCH",
         .path = "/api/v2/folders/{folder_id}",
         .id = "update_folder",
         .tag = "catalog",
         .access = Access::Write,
         .handler = update_folder,
         .params = {{"folder_id"}},
         .body = json_body<json::FolderPatch>,
         .openapi = openapi::update_folder_path_item},
        {.method = "DELETE",
         .path = "/api/v2/folders/{folder_id}",
         .id = "delete_folder",
         .tag = "catalog",
         .access = Access::Write,
         .handler = delete_folder,
         .params = {{"folder_id"}},
         .openapi = openapi::delete_folder_path_item},
        // `{folder}` is routed as text ("unfiled" or a folder id).
        {.method = "GET",
         .path = "/api/v2/libraries/{library_id}/folders/{folder}/tracks",
         .id = "folder_tracks",
         .tag = "catalog",
         .access = Access::Read,
         .handler = folder_tracks,
         .quick = folder_tracks_at_once,
         .params = {{"library_id"}},
         .query = &json::PageQuery::declaration,
         .openapi = openapi::folder_tracks_path_item},
        {.method = "PUT",
         .path = "/api/v2/libraries/{library_id}/placements",
         .id = "place_tracks",
         .tag = "catalog",
         .access = Access::Write,
         .handler = place_tracks,
         .params = {{"library_id"}},
         .body = json_body<json::PlacementRequest>,
         .body_limit = placements_body_limit,
         .openapi = openapi::place_tracks_path_item},
    };
    return table;
}

} // namespace tarnwick::api::folders
