#pragma once

#include "openapi/model.hpp"

// The operations of the library folder endpoints: the filed tree, folder create, move and
// rename, delete, a folder's tracks and track placement.
namespace tarnwick::openapi {

OpenApiOperation list_folders_path_item();
OpenApiOperation create_folder_path_item();
OpenApiOperation update_folder_path_item();
OpenApiOperation delete_folder_path_item();
OpenApiOperation folder_tracks_path_item();
OpenApiOperation place_tracks_path_item();

} // namespace tarnwick::openapi
