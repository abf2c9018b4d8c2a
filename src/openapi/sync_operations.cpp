#include "openapi/sync_operations.hpp"

#include "openapi/path_items.hpp"

namespace tarnwick::openapi {

namespace {

OpenApiParameter cursor_parameter(std::string_view name) {
    return query_parameter(name, OpenApiObjectSchema::of(OpenApiType::Integer, KnownFormat::Int64),
                           true);
}

} // namespace

OpenApiOperation sync_changes_path_item() {
    OpenApiOperation operation;
    operation.add_parameter(cursor_parameter("after"));
    operation.add_parameter(cursor_parameter("limit"));
    operation.add_response("200", json_response("SyncPage"));
    operation.add_response("401", json_response(error_component));
    operation.add_response(
        "409", json_response(error_component,
                             "`code` is `cursor_expired`: the cursor precedes the oldest retained "
                             "event, so the gap cannot be replayed. Discard the local projection, "
                             "take a fresh /sync/snapshot and resume from its cursor. Distinct "
                             "from `conflict`, which is about operation ids."));
    operation.add_response("422", json_response(error_component));
    return operation;
}

OpenApiOperation sync_ack_path_item() {
    OpenApiOperation operation;
    operation.set_request_body(json_request_body("SyncAckRequest"));
    operation.add_response("204", OpenApiResponse{});
    operation.add_response("401", json_response(error_component));
    operation.add_response("422", json_response(error_component));
    return operation;
}

OpenApiOperation sync_snapshot_path_item() {
    OpenApiOperation operation;
    operation.add_response("200", json_response("SyncSnapshot"));
    operation.add_response("401", json_response(error_component));
    return operation;
}

OpenApiOperation sync_socket_path_item() {
    OpenApiOperation operation;
    operation.summary =
        "The socket is an edge-triggered wake-up channel. A client always follows a\n"
        "notice with `GET /sync/changes`; the durable cursor, not socket delivery, is\n"
        "the synchronization guarantee.";
    operation.add_parameter(cursor_parameter("after"));
    OpenApiResponse upgraded;
    upgraded.description = "WebSocket cursor notifications";
    operation.add_response("101", std::move(upgraded));
    operation.add_response("401", json_response(error_component));
    operation.add_response("422", json_response(error_component));
    return operation;
}

} // namespace tarnwick::openapi
