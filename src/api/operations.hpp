#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "api/operation.hpp"
#include "openapi/document.hpp"

// Every operation of the JSON API, area by area. An operation is added by its descriptor in its
// area's list (`<area>/operations.cpp`); the router, the OpenAPI document and the route's name
// follow from it. An area is added here and to the list of areas in operations.cpp.
namespace tarnwick::api {

// One area's operations under the name its routes carry ("catalog" names "catalog::get_album").
struct OperationArea {
    std::string_view name;
    std::span<const Operation> (*operations)();
};

// The areas of the JSON API group (compressed, timed by the request time-out), in the order
// their routes are registered. The media area's routes are a group of their own (neither
// compressed nor timed: `media::router`), yet operations of the same document.
std::span<const OperationArea> json_api_areas();

// The document's rows of every operation of every area. Throws std::logic_error for an
// operation without a builder.
std::vector<openapi::OperationRow> document_rows();

// The one document of the JSON API, assembled from the rows and the registered components.
openapi::OpenApiDocument openapi_document();

} // namespace tarnwick::api

// Each area's list, in its folder.
namespace tarnwick::api::server {
std::span<const Operation> operations();
}
namespace tarnwick::api::auth {
std::span<const Operation> operations();
}
namespace tarnwick::api::oidc {
std::span<const Operation> operations();
}
namespace tarnwick::api::accounts {
std::span<const Operation> operations();
}
namespace tarnwick::api::catalog {
std::span<const Operation> operations();
}
namespace tarnwick::api::tracks {
std::span<const Operation> operations();
}
namespace tarnwick::api::libraries {
std::span<const Operation> operations();
}
namespace tarnwick::api::uploads {
std::span<const Operation> operations();
}
namespace tarnwick::api::folders {
std::span<const Operation> operations();
}
namespace tarnwick::api::attention {
std::span<const Operation> operations();
}
namespace tarnwick::api::quality {
std::span<const Operation> operations();
}
namespace tarnwick::api::playlists {
std::span<const Operation> operations();
}
namespace tarnwick::api::smart_playlists {
std::span<const Operation> operations();
}
namespace tarnwick::api::user_data {
std::span<const Operation> operations();
}
namespace tarnwick::api::shares {
std::span<const Operation> operations();
}
namespace tarnwick::api::playback {
std::span<const Operation> operations();
}
namespace tarnwick::api::discovery {
std::span<const Operation> operations();
}
namespace tarnwick::api::podcasts {
std::span<const Operation> operations();
}
namespace tarnwick::api::transcoding {
std::span<const Operation> operations();
}
namespace tarnwick::api::scrobbling {
std::span<const Operation> operations();
}
namespace tarnwick::api::sync {
std::span<const Operation> operations();
}
namespace tarnwick::api::media {
std::span<const Operation> operations();
}
