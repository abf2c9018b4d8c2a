#pragma once

#include "openapi/model.hpp"

// The operations of an account's transcoding profile: read, write one row, remove one row.
namespace tarnwick::openapi {

namespace get_transcoding_profiles {
OpenApiOperation path_item();
}
namespace put_transcoding_profile {
OpenApiOperation path_item();
}
namespace delete_transcoding_profile {
OpenApiOperation path_item();
}

} // namespace tarnwick::openapi
