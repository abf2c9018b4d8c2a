#pragma once

#include "openapi/model.hpp"

// The operations of play reports, now playing, the play history, the saved queue and the
// transcoding status.
namespace tarnwick::openapi {

OpenApiOperation create_scrobble_path_item();
OpenApiOperation list_now_playing_path_item();
OpenApiOperation list_history_path_item();
OpenApiOperation get_queue_path_item();
OpenApiOperation save_queue_path_item();
OpenApiOperation transcode_status_path_item();

} // namespace tarnwick::openapi
