#include "openapi/playback_operations.hpp"

#include "openapi/path_items.hpp"

namespace tarnwick::openapi {

namespace create_scrobble {
OpenApiOperation path_item() {
    OpenApiOperation operation;
    operation.set_request_body(json_request_body("ScrobbleRequest"));
    operation.add_response("204", OpenApiResponse{});
    add_error_responses(operation, {"401", "404", "422"});
    return operation;
}
} // namespace create_scrobble

namespace list_now_playing {
OpenApiOperation path_item() {
    OpenApiOperation operation;
    operation.add_response("200", json_list_response("NowPlayingEntry"));
    operation.add_response("401", json_response(error_component));
    return operation;
}
} // namespace list_now_playing

namespace list_history {
OpenApiOperation path_item() {
    OpenApiOperation operation;
    // Documented as required, though the route takes 200 when it is left out.
    operation.add_parameter(
        query_parameter("limit", OpenApiObjectSchema::of(OpenApiType::Integer), true));
    operation.add_response("200", json_list_response("HistoryItem"));
    add_error_responses(operation, {"401", "422"});
    return operation;
}
} // namespace list_history

namespace get_queue {
OpenApiOperation path_item() {
    OpenApiOperation operation;
    operation.add_response("200", json_response("QueueItem"));
    operation.add_response("401", json_response(error_component));
    return operation;
}
} // namespace get_queue

namespace save_queue {
OpenApiOperation path_item() {
    OpenApiOperation operation;
    operation.set_request_body(json_request_body("SaveQueueRequest"));
    operation.add_response("204", OpenApiResponse{});
    add_error_responses(operation, {"401", "404", "422"});
    return operation;
}
} // namespace save_queue

namespace transcode_status {
OpenApiOperation path_item() {
    OpenApiOperation operation;
    operation.add_response("200", json_response("TranscodeStatusResponse"));
    operation.add_response("401", json_response(error_component));
    return operation;
}
} // namespace transcode_status

} // namespace tarnwick::openapi
