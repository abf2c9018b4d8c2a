#include "openapi/transcoding_operations.hpp"

#include "openapi/path_items.hpp"

namespace tarnwick::openapi {

OpenApiOperation get_transcoding_profiles_path_item() {
    OpenApiOperation operation;
    operation.add_response("200", json_response("TranscodingProfiles"));
    operation.add_response("401", json_response(error_component));
    return operation;
}

OpenApiOperation put_transcoding_profile_path_item() {
    OpenApiOperation operation;
    operation.set_request_body(json_request_body("TranscodingProfileRequest"));
    operation.add_response("200", json_response("TranscodingProfileItem"));
    operation.add_response("401", json_response(error_component));
    operation.add_response("409", json_response(error_component));
    operation.add_response("422", json_response(error_component));
    return operation;
}

OpenApiOperation delete_transcoding_profile_path_item() {
    OpenApiOperation operation;
    operation.add_response("204", OpenApiResponse{});
    operation.add_response("401", json_response(error_component));
    operation.add_response("422", json_response(error_component));
    auto client = query_parameter("client", OpenApiObjectSchema::of(OpenApiType::String), false);
    client.description = "The override to remove; left out, the default";
    operation.add_parameter(std::move(client));
    return operation;
}

} // namespace tarnwick::openapi
