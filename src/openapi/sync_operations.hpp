#pragma once

#include "openapi/model.hpp"

// The client sync operations: the changes feed, the acknowledgements, the snapshot and the
// WebSocket wake-up channel.
namespace tarnwick::openapi {

OpenApiOperation sync_changes_path_item();
OpenApiOperation sync_ack_path_item();
OpenApiOperation sync_snapshot_path_item();
OpenApiOperation sync_socket_path_item();

} // namespace tarnwick::openapi
