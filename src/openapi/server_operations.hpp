#pragma once

#include "openapi/model.hpp"

// The operations of the update check: its status and an administrator's answer.
namespace tarnwick::openapi {

OpenApiOperation get_server_update_path_item();
OpenApiOperation put_server_update_path_item();

} // namespace tarnwick::openapi
