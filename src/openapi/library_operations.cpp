#include "openapi/library_operations.hpp"

#include "openapi/path_items.hpp"

namespace tarnwick::openapi {

namespace {

OpenApiParameter identifier(std::string_view name) {
    return path_parameter(name, OpenApiObjectSchema::of(OpenApiType::String, KnownFormat::Uuid));
}

} // namespace

namespace start_scan {
OpenApiOperation path_item() {
    auto operation = named_operation("start_scan");
    operation.add_parameter(identifier("library_id"));
    operation.add_response("202", json_response("ScanQueuedResponse"));
    add_error_responses(operation, {"401", "404"});
    return operation;
}
} // namespace start_scan

namespace list_libraries {
OpenApiOperation path_item() {
    auto operation = named_operation("list_libraries");
    operation.add_response("200", json_list_response("LibraryAccess"));
    add_error_responses(operation, {"401"});
    return operation;
}
} // namespace list_libraries

namespace create_library {
OpenApiOperation path_item() {
    auto operation = named_operation("create_library");
    operation.set_request_body(json_request_body("CreateLibraryRequest"));
    operation.add_response("201", json_response("CreateLibraryResponse"));
    add_error_responses(operation, {"401", "403", "422"});
    return operation;
}
} // namespace create_library

namespace scan_status {
OpenApiOperation path_item() {
    auto operation = named_operation("scan_status");
    operation.add_parameter(identifier("scan_id"));
    operation.add_response("200", json_response("ScanJobRecord"));
    add_error_responses(operation, {"401", "404"});
    return operation;
}
} // namespace scan_status

namespace scan_events {
OpenApiOperation path_item() {
    auto operation = named_operation("scan_events");
    operation.add_parameter(identifier("scan_id"));
    // The events carry `ScanJobRecord` data, but a stream has no schema to name.
    OpenApiResponse events;
    events.description = "Server-sent scan progress events";
    events.add_content("text/event-stream", OpenApiMediaType{});
    operation.add_response("200", std::move(events));
    add_error_responses(operation, {"404"});
    return operation;
}
} // namespace scan_events

} // namespace tarnwick::openapi
