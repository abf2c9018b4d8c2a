#pragma once

#include <initializer_list>
#include <string_view>

#include "openapi/model.hpp"

// The shapes the operation builders repeat: bodies that refer to a component schema, and the
// path and query parameters. Each is made of the model's own operations and sets nothing else.
namespace tarnwick::openapi {

// The component every refusal's body refers to.
inline constexpr std::string_view error_component = "ErrorResponse";

// An operation with only its id set.
OpenApiOperation named_operation(std::string_view operation_id);

// An `ErrorResponse` answer without description under each status, in the order given.
void add_error_responses(OpenApiOperation& operation,
                         std::initializer_list<std::string_view> statuses);

// A response with the given description whose "application/json" body is the component.
OpenApiResponse json_response(std::string_view component, std::string_view description = {});

// A response whose "application/json" body is a list of the component.
OpenApiResponse json_list_response(std::string_view component, std::string_view description = {});

// A list answer that also carries `X-Total-Count`: how many items the whole list holds, whatever
// the page asked for.
OpenApiResponse counted_list_response(std::string_view component);

// A required request body whose "application/json" content is the component.
OpenApiRequestBody json_request_body(std::string_view component);

// A required "application/octet-stream" body described as an array of bytes (integers, int32,
// minimum 0): the file uploads.
OpenApiRequestBody octet_bytes_body();

// A response with no body, with the given description ("" by default): 204 and the like.
OpenApiResponse no_content(std::string_view description = {});

// Inline schemas: a UUID (string, format uuid) and a 64-bit integer.
OpenApiObjectSchema uuid_schema();
OpenApiObjectSchema int64_schema();

// A parameter in the path (always required) or the query, with its inline schema.
OpenApiParameter path_parameter(std::string_view name, OpenApiObjectSchema schema);
// The account-name path parameter "username": a plain string.
OpenApiParameter username_parameter();
// A path parameter holding a UUID: type string, format uuid.
OpenApiParameter uuid_path_parameter(std::string_view name);
OpenApiParameter query_parameter(std::string_view name, OpenApiObjectSchema schema, bool required);

} // namespace tarnwick::openapi
