#include "openapi/path_items.hpp"

namespace tarnwick::openapi {

namespace {
constexpr std::string_view json_media_type = "application/json";
}

OpenApiOperation named_operation(std::string_view operation_id) {
    OpenApiOperation operation;
    operation.operation_id = std::string(operation_id);
    return operation;
}

void add_error_responses(OpenApiOperation& operation,
                         std::initializer_list<std::string_view> statuses) {
    for (const auto status : statuses) {
        operation.add_response(status, json_response("ErrorResponse"));
    }
}

OpenApiResponse json_response(std::string_view component, std::string_view description) {
    OpenApiResponse response;
    response.description = std::string(description);
    response.add_content(json_media_type,
                         OpenApiMediaType::of(OpenApiSchemaRef::component(component)));
    return response;
}

OpenApiResponse json_list_response(std::string_view component, std::string_view description) {
    OpenApiResponse response;
    response.description = std::string(description);
    response.add_content(json_media_type, OpenApiMediaType::of(OpenApiSchema::array_of(
                                              OpenApiSchemaRef::component(component))));
    return response;
}

OpenApiResponse counted_list_response(std::string_view component) {
    OpenApiResponse response = json_list_response(component);
    OpenApiHeader header;
    header.description = "How many items the whole list holds, whatever `offset` and `limit`";
    auto schema = int64_schema();
    schema.minimum = OpenApiNumber(0);
    header.schema = OpenApiSchema(std::move(schema));
    response.headers.emplace("X-Total-Count", std::move(header));
    return response;
}

OpenApiRequestBody json_request_body(std::string_view component) {
    OpenApiRequestBody body;
    body.add_content(json_media_type, OpenApiMediaType::of(OpenApiSchemaRef::component(component)));
    body.required = true;
    return body;
}

OpenApiRequestBody octet_bytes_body() {
    auto byte = OpenApiObjectSchema::of(OpenApiType::Integer, KnownFormat::Int32);
    byte.minimum = OpenApiNumber(0);
    OpenApiRequestBody body;
    body.add_content("application/octet-stream",
                     OpenApiMediaType::of(OpenApiSchema::array_of(OpenApiSchema(std::move(byte)))));
    body.required = true;
    return body;
}

OpenApiParameter path_parameter(std::string_view name, OpenApiObjectSchema schema) {
    OpenApiParameter parameter;
    parameter.name = std::string(name);
    parameter.in = OpenApiParameterLocation::Path;
    parameter.required = true;
    parameter.schema = std::move(schema);
    return parameter;
}

OpenApiResponse no_content(std::string_view description) {
    OpenApiResponse response;
    response.description = std::string(description);
    return response;
}

OpenApiObjectSchema uuid_schema() {
    return OpenApiObjectSchema::of(OpenApiType::String, KnownFormat::Uuid);
}

OpenApiObjectSchema int64_schema() {
    return OpenApiObjectSchema::of(OpenApiType::Integer, KnownFormat::Int64);
}

OpenApiParameter uuid_path_parameter(std::string_view name) {
    return path_parameter(name, OpenApiObjectSchema::of(OpenApiType::String, KnownFormat::Uuid));
}

OpenApiParameter query_parameter(std::string_view name, OpenApiObjectSchema schema, bool required) {
    OpenApiParameter parameter;
    parameter.name = std::string(name);
    parameter.in = OpenApiParameterLocation::Query;
    parameter.required = required;
    parameter.schema = std::move(schema);
    return parameter;
}

OpenApiParameter username_parameter() {
    return path_parameter("username", OpenApiObjectSchema::of(OpenApiType::String));
}

} // namespace tarnwick::openapi
