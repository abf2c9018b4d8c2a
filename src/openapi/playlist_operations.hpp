#pragma once

#include "openapi/model.hpp"

// The operations of the playlists: list, create, import, export, read, update, move and remove
// an entry, delete.
namespace tarnwick::openapi {

namespace list_playlists {
OpenApiOperation path_item();
}
namespace create_playlist {
OpenApiOperation path_item();
}
namespace import_playlist {
OpenApiOperation path_item();
}
namespace export_playlist {
OpenApiOperation path_item();
}
namespace get_playlist {
OpenApiOperation path_item();
}
namespace update_playlist {
OpenApiOperation path_item();
}
namespace move_playlist_entry {
OpenApiOperation path_item();
}
namespace remove_playlist_entry {
OpenApiOperation path_item();
}
namespace delete_playlist {
OpenApiOperation path_item();
}

} // namespace tarnwick::openapi
