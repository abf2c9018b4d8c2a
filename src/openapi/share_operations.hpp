#pragma once

#include "openapi/model.hpp"

// The share operations of the JSON API: an account's own links to lists of its tracks. The
// public share routes are not described.
namespace tarnwick::openapi {

namespace list_shares {
OpenApiOperation path_item();
}
namespace create_share {
OpenApiOperation path_item();
}
namespace update_share {
OpenApiOperation path_item();
}
namespace delete_share {
OpenApiOperation path_item();
}

} // namespace tarnwick::openapi
