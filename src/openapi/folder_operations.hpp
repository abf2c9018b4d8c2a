#pragma once

#include "openapi/model.hpp"

// The operations of the library folder endpoints: the filed tree, folder create, move and
// rename, delete, a folder's tracks and track placement.
namespace tarnwick::openapi {

namespace list_folders {
OpenApiOperation path_item();
}
namespace create_folder {
OpenApiOperation path_item();
}
namespace update_folder {
OpenApiOperation path_item();
}
namespace delete_folder {
OpenApiOperation path_item();
}
namespace folder_tracks {
OpenApiOperation path_item();
}
namespace place_tracks {
OpenApiOperation path_item();
}

} // namespace tarnwick::openapi
