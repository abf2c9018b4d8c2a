#pragma once

#include "openapi/model.hpp"

// The operations of play reports, now playing, the play history, the saved queue and the
// transcoding status.
namespace tarnwick::openapi {

namespace create_scrobble {
OpenApiOperation path_item();
}
namespace list_now_playing {
OpenApiOperation path_item();
}
namespace list_history {
OpenApiOperation path_item();
}
namespace get_queue {
OpenApiOperation path_item();
}
namespace save_queue {
OpenApiOperation path_item();
}
namespace transcode_status {
OpenApiOperation path_item();
}

} // namespace tarnwick::openapi
