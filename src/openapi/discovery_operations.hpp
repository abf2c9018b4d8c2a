#pragma once

#include "openapi/model.hpp"

// The operations of the mixes, similar songs and the listening statistics.
namespace tarnwick::openapi {

namespace list_mixes {
OpenApiOperation path_item();
}
namespace get_mix {
OpenApiOperation path_item();
}
namespace list_similar_songs {
OpenApiOperation path_item();
}
namespace get_listening_stats {
OpenApiOperation path_item();
}

} // namespace tarnwick::openapi
