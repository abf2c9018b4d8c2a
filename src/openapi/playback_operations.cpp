#include "openapi/playback_operations.hpp"

#include "openapi/path_items.hpp"

namespace tarnwick::openapi {

OpenApiOperation create_scrobble_path_item() {
    OpenApiOperation operation;
    operation.set_request_body(json_request_body("ScrobbleRequest"));
    operation.add_response("204", OpenApiResponse{});
    add_error_responses(operation, {"401", "404", "422"});
    return operation;
}

OpenApiOperation list_now_playing_path_item() {
    OpenApiOperation operation;
    operation.add_response("200", json_list_response("NowPlayingEntry"));
    operation.add_response("401", json_response(error_component));
    return operation;
}

OpenApiOperation list_history_path_item() {
    OpenApiOperation operation;
    // Documented as required, though the route takes 200 when it is left out.
    operation.add_parameter(
        query_parameter("limit", OpenApiObjectSchema::of(OpenApiType::Integer), true));
    operation.add_response("200", json_list_response("HistoryItem"));
    add_error_responses(operation, {"401", "422"});
    return operation;
}

OpenApiOperation get_queue_path_item() {
    OpenApiOperation operation;
    operation.add_response("200", json_response("QueueItem"));
    operation.add_response("401", json_response(error_component));
    return operation;
}

OpenApiOperation save_queue_path_item() {
    OpenApiOperation operation;
    operation.set_request_body(json_request_body("SaveQueueRequest"));
    operation.add_response("204", OpenApiResponse{});
    add_error_responses(operation, {"401", "404", "422"});
    return operation;
}

OpenApiOperation transcode_status_path_item() {
    OpenApiOperation operation;
    operation.add_response("200", json_response("TranscodeStatusResponse"));
    operation.add_response("401", json_response(error_component));
    return operation;
}

} // namespace tarnwick::openapi
