#pragma once

#include "openapi/model.hpp"

// The operations of the update check: its status and an administrator's answer.
namespace tarnwick::openapi {

namespace get_server_update {
OpenApiOperation path_item();
}
namespace put_server_update {
OpenApiOperation path_item();
}

} // namespace tarnwick::openapi
