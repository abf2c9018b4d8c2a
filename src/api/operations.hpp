#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "api/accounts/operations.hpp"
#include "api/attention/operations.hpp"
#include "api/auth/operations.hpp"
#include "api/catalog/operations.hpp"
#include "api/discovery/operations.hpp"
#include "api/folders/operations.hpp"
#include "api/libraries/operations.hpp"
#include "api/media/operations.hpp"
#include "api/oidc/operations.hpp"
#include "api/operation.hpp"
#include "api/playback/operations.hpp"
#include "api/playlists/operations.hpp"
#include "api/podcasts/operations.hpp"
#include "api/quality/operations.hpp"
#include "api/scrobbling/operations.hpp"
#include "api/server/operations.hpp"
#include "api/shares/operations.hpp"
#include "api/smart_playlists/operations.hpp"
#include "api/sync/operations.hpp"
#include "api/tracks/operations.hpp"
#include "api/transcoding/operations.hpp"
#include "api/uploads/operations.hpp"
#include "api/user_data/operations.hpp"
#include "openapi/document.hpp"

// Every operation of the JSON API, area by area. An operation is added by its descriptor in its
// area's list (`<area>/operations.cpp`); the router, the OpenAPI document and the route's name
// follow from it. An area declares its list in its own `<area>/operations.hpp`,
// included here, and is added to the list of areas in operations.cpp.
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
