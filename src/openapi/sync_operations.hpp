#pragma once

#include "openapi/model.hpp"

// The client sync operations: the changes feed, the acknowledgements, the snapshot and the
// WebSocket wake-up channel.
namespace tarnwick::openapi {

namespace sync_changes {
OpenApiOperation path_item();
}
namespace sync_ack {
OpenApiOperation path_item();
}
namespace sync_snapshot {
OpenApiOperation path_item();
}
namespace sync_socket {
OpenApiOperation path_item();
}

} // namespace tarnwick::openapi
