#pragma once

#include "openapi/model.hpp"

// The scrobbling operations: the links and the declared destinations, linking and unlinking,
// the Last.fm journey's two halves, and the uncertain queue with its two answers.
namespace tarnwick::openapi {

OpenApiOperation list_scrobble_links_path_item();
OpenApiOperation list_scrobble_destinations_path_item();
OpenApiOperation link_scrobble_path_item();
OpenApiOperation unlink_scrobble_path_item();
OpenApiOperation authorize_lastfm_path_item();
OpenApiOperation lastfm_callback_path_item();
OpenApiOperation list_uncertain_scrobbles_path_item();
OpenApiOperation discard_uncertain_scrobble_path_item();
OpenApiOperation retry_uncertain_scrobble_path_item();

} // namespace tarnwick::openapi
