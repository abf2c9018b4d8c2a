#pragma once

#include "openapi/model.hpp"

// The operations of the playlists: list, create, import, export, read, update, move and remove
// an entry, delete.
namespace tarnwick::openapi {

OpenApiOperation list_playlists_path_item();
OpenApiOperation create_playlist_path_item();
OpenApiOperation import_playlist_path_item();
OpenApiOperation export_playlist_path_item();
OpenApiOperation get_playlist_path_item();
OpenApiOperation update_playlist_path_item();
OpenApiOperation move_playlist_entry_path_item();
OpenApiOperation remove_playlist_entry_path_item();
OpenApiOperation delete_playlist_path_item();

} // namespace tarnwick::openapi
