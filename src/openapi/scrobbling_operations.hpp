#pragma once

#include "openapi/model.hpp"

// The scrobbling operations: the links and the declared destinations, linking and unlinking,
// the Last.fm journey's two halves, and the uncertain queue with its two answers.
namespace tarnwick::openapi {

namespace list_scrobble_links {
OpenApiOperation path_item();
}
namespace list_scrobble_destinations {
OpenApiOperation path_item();
}
namespace link_scrobble {
OpenApiOperation path_item();
}
namespace unlink_scrobble {
OpenApiOperation path_item();
}
namespace authorize_lastfm {
OpenApiOperation path_item();
}
namespace lastfm_callback {
OpenApiOperation path_item();
}
namespace list_uncertain_scrobbles {
OpenApiOperation path_item();
}
namespace discard_uncertain_scrobble {
OpenApiOperation path_item();
}
namespace retry_uncertain_scrobble {
OpenApiOperation path_item();
}

} // namespace tarnwick::openapi
