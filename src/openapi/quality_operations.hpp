#pragma once

#include "openapi/model.hpp"

// The quality analysis operations.
namespace tarnwick::openapi {

namespace request_quality_analysis {
OpenApiOperation path_item();
}

} // namespace tarnwick::openapi
