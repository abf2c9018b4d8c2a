#pragma once

#include "openapi/model.hpp"

// The operations of a track's endpoints: the library's track list, one track, its metadata
// correction, and its lyrics.
namespace tarnwick::openapi {

namespace list_tracks {
OpenApiOperation path_item();
}
namespace get_track {
OpenApiOperation path_item();
}
namespace update_track {
OpenApiOperation path_item();
}
namespace get_track_lyrics {
OpenApiOperation path_item();
}
namespace put_track_lyrics {
OpenApiOperation path_item();
}
namespace delete_track_lyrics {
OpenApiOperation path_item();
}
namespace get_track_lyrics_file {
OpenApiOperation path_item();
}
namespace get_track_overrides {
OpenApiOperation path_item();
}

} // namespace tarnwick::openapi
