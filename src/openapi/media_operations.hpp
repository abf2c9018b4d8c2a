#pragma once

#include "openapi/model.hpp"

// The operations of the media routes: covers, canvases, music videos, streams and their tickets.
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
namespace canvas_by_hash {
OpenApiOperation path_item();
}
namespace canvas_for_track {
OpenApiOperation path_item();
}
namespace put_canvas {
OpenApiOperation path_item();
}
namespace delete_canvas {
OpenApiOperation path_item();
}
namespace create_canvas_ticket {
OpenApiOperation path_item();
}
namespace canvas_with_ticket {
OpenApiOperation path_item();
}
namespace clip_for_track {
OpenApiOperation path_item();
}
namespace create_clip_ticket {
OpenApiOperation path_item();
}
namespace clip_with_ticket {
OpenApiOperation path_item();
}

} // namespace tarnwick::openapi
