#pragma once

#include "openapi/model.hpp"

// The operations of the media routes: streams, stream tickets and covers.
namespace tarnwick::openapi {

namespace stream_track {
OpenApiOperation path_item();
}
namespace create_stream_ticket {
OpenApiOperation path_item();
}
namespace stream_with_ticket {
OpenApiOperation path_item();
}
namespace artwork {
OpenApiOperation path_item();
}

} // namespace tarnwick::openapi
