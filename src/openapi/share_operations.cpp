#include "openapi/share_operations.hpp"

#include "openapi/path_items.hpp"

namespace tarnwick::openapi {

namespace {

constexpr std::string_view share = "ShareResponse";

} // namespace

OpenApiOperation list_shares_path_item() {
    OpenApiOperation operation;
    operation.add_response("200", json_list_response(share));
    operation.add_response("401", json_response(error_component));
    return operation;
}

OpenApiOperation create_share_path_item() {
    OpenApiOperation operation;
    operation.set_request_body(json_request_body("CreateShareRequest"));
    operation.add_response("201", json_response(share));
    operation.add_response("401", json_response(error_component));
    operation.add_response("404", json_response(error_component));
    operation.add_response(
        "409",
        json_response(error_component, "Inside Home Assistant, with no `TARNWICK_PUBLIC_URL`: the "
                                       "link would have no address (`share_address_missing`)"));
    operation.add_response("422", json_response(error_component));
    return operation;
}

OpenApiOperation update_share_path_item() {
    OpenApiOperation operation;
    operation.add_parameter(uuid_path_parameter("share_id"));
    operation.set_request_body(json_request_body("UpdateShareRequest"));
    operation.add_response("200", json_response(share));
    add_error_responses(operation, {"401", "404"});
    return operation;
}

OpenApiOperation delete_share_path_item() {
    OpenApiOperation operation;
    operation.add_parameter(uuid_path_parameter("share_id"));
    operation.add_response("204", OpenApiResponse{});
    add_error_responses(operation, {"401", "404"});
    return operation;
}

} // namespace tarnwick::openapi
