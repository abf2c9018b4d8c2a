#pragma once

#include "openapi/model.hpp"

// The quality analysis operations.
namespace tarnwick::openapi {

namespace request_quality_analysis {
OpenApiOperation path_item();
}

namespace quality_summary {
OpenApiOperation path_item();
}
namespace quality_tracks {
OpenApiOperation path_item();
}
namespace track_quality {
OpenApiOperation path_item();
}
namespace track_spectrogram {
OpenApiOperation path_item();
}

} // namespace tarnwick::openapi
