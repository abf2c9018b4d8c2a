#pragma once

#include <span>
#include <string_view>

#include "openapi/document.hpp"

// The probes' operations and the components the document registers by name. The operations
// themselves are listed by the JSON API's descriptors (src/api's `operations`), which assemble
// the document from their rows; the written document does not depend on the order of rows.
//
// An endpoint that lands adds:
// - the descriptions of its body types (`TypeSpec`, see types.hpp) and their entries in
//   `builtin_types`;
// - its builder `<operation_id>_path_item`, returning the operation without tags and without
//   its id (the assembly gives it the descriptor's), e.g.
//
//       OpenApiOperation get_album_path_item() {
//           OpenApiOperation operation;
//           operation.add_parameter(path_parameter(
//               "album_id", OpenApiObjectSchema::of(OpenApiType::String, KnownFormat::Uuid)));
//           operation.add_response("200", json_response("AlbumDetail"));
//           operation.add_response("404", json_response("ErrorResponse"));
//           return operation;
//       }
//
//   (the shapes are in path_items.hpp);
//
// - its descriptor in its area's list of src/api (method, path, operation id, tag, builder and
//   the route's own settings) and the components registered by name. The components an operation's
//   bodies name are collected from the operation itself, each with the components it nests.
namespace tarnwick::openapi {

OpenApiOperation health_path_item();
OpenApiOperation ready_path_item();

// The components registered by name, in registration order.
std::span<const std::string_view> registered_components();

} // namespace tarnwick::openapi
