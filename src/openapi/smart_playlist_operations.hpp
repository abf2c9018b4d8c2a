#pragma once

#include "openapi/model.hpp"

// The operations of the smart playlists: list, create, preview, read, update and delete.
namespace tarnwick::openapi {

namespace list_smart_playlists {
OpenApiOperation path_item();
}
namespace create_smart_playlist {
OpenApiOperation path_item();
}
namespace preview_smart_playlist {
OpenApiOperation path_item();
}
namespace get_smart_playlist {
OpenApiOperation path_item();
}
namespace update_smart_playlist {
OpenApiOperation path_item();
}
namespace delete_smart_playlist {
OpenApiOperation path_item();
}

} // namespace tarnwick::openapi
