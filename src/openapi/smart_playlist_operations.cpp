#include "openapi/smart_playlist_operations.hpp"

#include "openapi/path_items.hpp"

namespace tarnwick::openapi {

namespace {

constexpr std::string_view rule_error = "RuleErrorResponse";
constexpr std::string_view item = "SmartPlaylistItem";
constexpr std::string_view budget_passed = "The evaluation passed its budget";

} // namespace

OpenApiOperation list_smart_playlists_path_item() {
    OpenApiOperation operation;
    operation.add_response(
        "200", json_list_response(item, "Without their tracks, and without evaluating any: each "
                                        "carries what this account was last shown of it, or no "
                                        "count when it has not opened it since the server "
                                        "started"));
    operation.add_response("401", json_response(error_component));
    auto include_public =
        query_parameter("include_public", OpenApiObjectSchema::of(OpenApiType::Boolean), true);
    include_public.description = "Also list other accounts' public smart playlists";
    operation.add_parameter(std::move(include_public));
    return operation;
}

OpenApiOperation create_smart_playlist_path_item() {
    OpenApiOperation operation;
    operation.set_request_body(json_request_body("SmartPlaylistRequest"));
    operation.add_response("201", json_response(item));
    operation.add_response("401", json_response(error_component));
    operation.add_response(
        "409", json_response(error_component,
                             "The account already holds as many smart playlists as it may"));
    operation.add_response(
        "422", json_response(rule_error, "The rules are outside the allowlist, or the name is "
                                         "empty"));
    return operation;
}

OpenApiOperation preview_smart_playlist_path_item() {
    OpenApiOperation operation;
    operation.set_request_body(json_request_body("SmartPreviewRequest"));
    operation.add_response("200", json_response("SmartPlaylistPreview"));
    operation.add_response("401", json_response(error_component));
    operation.add_response("422", json_response(rule_error));
    operation.add_response("503", json_response(error_component, budget_passed));
    operation.summary = "Evaluates rules without storing them, for this account: what the editor\n"
                        "shows while the rules are written.";
    return operation;
}

OpenApiOperation get_smart_playlist_path_item() {
    OpenApiOperation operation;
    operation.add_response(
        "200", json_response(item, "Evaluated now, its tracks read through this account's "
                                   "libraries"));
    operation.add_response("401", json_response(error_component));
    operation.add_response("404", json_response(error_component));
    operation.add_response("503", json_response(error_component, budget_passed));
    operation.add_parameter(uuid_path_parameter("playlist_id"));
    return operation;
}

OpenApiOperation update_smart_playlist_path_item() {
    OpenApiOperation operation;
    operation.set_request_body(json_request_body("SmartPlaylistPatch"));
    operation.add_response("200", json_response(item));
    operation.add_response("401", json_response(error_component));
    operation.add_response("404", json_response(error_component, "Missing, or another account's"));
    operation.add_response("422", json_response(rule_error));
    operation.add_parameter(uuid_path_parameter("playlist_id"));
    return operation;
}

OpenApiOperation delete_smart_playlist_path_item() {
    OpenApiOperation operation;
    operation.add_response("204", OpenApiResponse{});
    operation.add_response("401", json_response(error_component));
    operation.add_response("404", json_response(error_component));
    operation.add_parameter(uuid_path_parameter("playlist_id"));
    return operation;
}

} // namespace tarnwick::openapi
