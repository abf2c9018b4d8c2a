#pragma once

#include "openapi/model.hpp"

// The operations of the library list, library creation, scan requests, a scan's state and its
// progress stream.
namespace tarnwick::openapi {

namespace start_scan {
OpenApiOperation path_item();
}
namespace list_libraries {
OpenApiOperation path_item();
}
namespace create_library {
OpenApiOperation path_item();
}
namespace scan_status {
OpenApiOperation path_item();
}
namespace scan_events {
OpenApiOperation path_item();
}

} // namespace tarnwick::openapi
