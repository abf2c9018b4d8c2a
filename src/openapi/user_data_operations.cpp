#include "openapi/user_data_operations.hpp"

#include "openapi/path_items.hpp"

namespace tarnwick::openapi {

namespace {

// `{entity_type}` then `{entity_id}`: the star and rating writes name their entity alike.
void add_entity_parameters(OpenApiOperation& operation) {
    auto kind = path_parameter("entity_type", OpenApiObjectSchema::of(OpenApiType::String));
    kind.description = "track, album or artist";
    operation.add_parameter(std::move(kind));
    operation.add_parameter(uuid_path_parameter("entity_id"));
}

// The star writes: PUT stars, DELETE unstars, both answering 204.
OpenApiOperation star_write(std::string_view operation_id) {
    OpenApiOperation operation = named_operation(operation_id);
    add_entity_parameters(operation);
    operation.add_response("204", OpenApiResponse{});
    add_error_responses(operation, {"401", "404", "422"});
    return operation;
}

} // namespace

OpenApiOperation list_favorites_path_item() {
    OpenApiOperation operation;
    operation.add_response("200", json_list_response("StarredEntry"));
    operation.add_response("401", json_response(error_component));
    return operation;
}

OpenApiOperation add_favorite_path_item() {
    return star_write("add_favorite");
}

OpenApiOperation remove_favorite_path_item() {
    return star_write("remove_favorite");
}

OpenApiOperation list_ratings_path_item() {
    OpenApiOperation operation;
    operation.add_response("200", json_list_response("RatingItem"));
    operation.add_response("401", json_response(error_component));
    return operation;
}

OpenApiOperation set_rating_path_item() {
    OpenApiOperation operation;
    add_entity_parameters(operation);
    operation.set_request_body(json_request_body("RatingRequest"));
    operation.add_response("204", OpenApiResponse{});
    add_error_responses(operation, {"401", "404", "422"});
    return operation;
}

OpenApiOperation list_bookmarks_path_item() {
    OpenApiOperation operation;
    operation.add_response("200", json_list_response("BookmarkItem"));
    operation.add_response("401", json_response(error_component));
    return operation;
}

OpenApiOperation set_bookmark_path_item() {
    OpenApiOperation operation;
    operation.summary = "One bookmark per account and track, so this replaces rather than adds.";
    operation.description =
        "`PUT` and not `POST` for that reason: the track names the resource, and\n"
        "sending the same position twice leaves the same single bookmark. Backed by\n"
        "the same `DomainServices` method as the Subsonic `createBookmark`, so the\n"
        "two surfaces cannot disagree about what a second call does.";
    operation.add_parameter(uuid_path_parameter("track_id"));
    operation.set_request_body(json_request_body("BookmarkRequest"));
    operation.add_response("204", OpenApiResponse{});
    add_error_responses(operation, {"401", "404", "422"});
    return operation;
}

OpenApiOperation delete_bookmark_path_item() {
    OpenApiOperation operation;
    operation.summary =
        "Deleting a bookmark that is not there succeeds: the caller asked for the\n"
        "track to carry none, and it does not. It also avoids answering a question\n"
        "about a track the account cannot reach.";
    operation.add_parameter(uuid_path_parameter("track_id"));
    operation.add_response("204", OpenApiResponse{});
    add_error_responses(operation, {"401", "404"});
    return operation;
}

} // namespace tarnwick::openapi
