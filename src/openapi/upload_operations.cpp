#include "openapi/upload_operations.hpp"

#include "openapi/document.hpp"
#include "openapi/path_items.hpp"

namespace tarnwick::openapi {

namespace {

OpenApiOperation session_operation(std::string_view operation_id) {
    auto operation = named_operation(operation_id);
    operation.add_parameter(uuid_path_parameter("session_id"));
    return operation;
}

} // namespace

OpenApiOperation negotiate_uploads_path_item() {
    OpenApiOperation operation;
    operation.add_parameter(uuid_path_parameter("library_id"));
    operation.set_request_body(json_request_body("NegotiateUploadsRequest"));
    operation.add_response("200", json_response("NegotiateUploadsResponse"));
    add_error_responses(operation, {"401", "404", "422"});
    return operation;
}

OpenApiOperation upload_session_path_item() {
    auto operation = session_operation("upload_session");
    operation.add_response("200", json_response("UploadSessionState"));
    add_error_responses(operation, {"401"});
    // A read that asks for write access: the modifier documents 403 on writes only.
    operation.add_response("403", forbidden_response());
    add_error_responses(operation, {"404", "409"});
    return operation;
}

OpenApiOperation upload_chunk_path_item() {
    auto operation = session_operation("upload_chunk");
    operation.add_parameter(
        path_parameter("index", OpenApiObjectSchema::of(OpenApiType::Integer, KnownFormat::Int64)));
    OpenApiRequestBody body;
    body.add_content("application/octet-stream", OpenApiMediaType::of(OpenApiObjectSchema::of(
                                                     OpenApiType::String, KnownFormat::Binary)));
    body.required = true;
    operation.set_request_body(std::move(body));
    operation.add_response("200", json_response("UploadSessionState"));
    add_error_responses(operation, {"401", "404", "409", "422"});
    return operation;
}

OpenApiOperation commit_upload_path_item() {
    auto operation = session_operation("commit_upload");
    operation.add_response("201", json_response("CommittedUpload"));
    add_error_responses(operation, {"401", "404", "409", "422"});
    return operation;
}

} // namespace tarnwick::openapi
