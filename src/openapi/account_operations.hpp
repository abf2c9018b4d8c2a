#pragma once

#include "openapi/model.hpp"

// The operations of account administration and of the Subsonic credential.
namespace tarnwick::openapi {

namespace delete_user {
OpenApiOperation path_item();
}
namespace set_subsonic_credential {
OpenApiOperation path_item();
}
namespace revoke_subsonic_credential {
OpenApiOperation path_item();
}

} // namespace tarnwick::openapi
