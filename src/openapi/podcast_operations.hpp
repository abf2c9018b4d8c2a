#pragma once

#include "openapi/model.hpp"

// The operations of the podcast channels.
namespace tarnwick::openapi {

namespace podcast_overview {
OpenApiOperation path_item();
}
namespace create_podcast_channel {
OpenApiOperation path_item();
}
namespace refresh_podcasts {
OpenApiOperation path_item();
}
namespace get_podcast_channel {
OpenApiOperation path_item();
}
namespace delete_podcast_channel {
OpenApiOperation path_item();
}

} // namespace tarnwick::openapi
