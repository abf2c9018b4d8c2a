#pragma once

#include "openapi/model.hpp"

// The operations of the smart playlists: list, create, preview, read, update and delete.
namespace tarnwick::openapi {

OpenApiOperation list_smart_playlists_path_item();
OpenApiOperation create_smart_playlist_path_item();
OpenApiOperation preview_smart_playlist_path_item();
OpenApiOperation get_smart_playlist_path_item();
OpenApiOperation update_smart_playlist_path_item();
OpenApiOperation delete_smart_playlist_path_item();

} // namespace tarnwick::openapi
