#pragma once

#include <span>
#include <string_view>

#include "openapi/document.hpp"

// The operations the document describes and the components it registers by name. Each endpoint
// that lands adds its row here (with its `path_item` builder beside its body descriptions) and
// the components it answers with; the written document does not depend on the order of rows.
namespace tarnwick::openapi {

namespace health {
OpenApiOperation path_item();
}
namespace ready {
OpenApiOperation path_item();
}

// The operation catalogue, in registration order.
std::span<const OperationRow> operation_catalogue();

// The components registered by name, in registration order.
std::span<const std::string_view> registered_components();

// The one document of the JSON API. Built once per process by the router set-up.
OpenApiDocument openapi_document();

} // namespace tarnwick::openapi
