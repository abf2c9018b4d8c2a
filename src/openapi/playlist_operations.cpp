#include "openapi/playlist_operations.hpp"

#include "openapi/path_items.hpp"

namespace tarnwick::openapi {

namespace {

constexpr std::string_view item = "PlaylistItem";
constexpr std::string_view import_result = "PlaylistImport";
constexpr std::string_view playlist_file = "audio/x-mpegurl";

OpenApiMediaType text_body() {
    return OpenApiMediaType::of(OpenApiObjectSchema::of(OpenApiType::String));
}

} // namespace

OpenApiOperation list_playlists_path_item() {
    OpenApiOperation operation;
    operation.add_response("200", json_list_response(item));
    operation.add_response("401", json_response(error_component));
    auto include_public =
        query_parameter("include_public", OpenApiObjectSchema::of(OpenApiType::Boolean), true);
    include_public.description =
        "Also list other accounts' public playlists, read through this account's libraries";
    operation.add_parameter(std::move(include_public));
    return operation;
}

OpenApiOperation create_playlist_path_item() {
    OpenApiOperation operation;
    operation.set_request_body(json_request_body("CreatePlaylistRequest"));
    operation.add_response("201", json_response(item));
    add_error_responses(operation, {"401", "404", "422"});
    return operation;
}

OpenApiOperation import_playlist_path_item() {
    OpenApiOperation operation;
    OpenApiRequestBody body;
    body.add_content(playlist_file, text_body());
    body.description = "The playlist file";
    body.required = true;
    operation.set_request_body(std::move(body));
    operation.add_response("201", json_response(import_result));
    operation.add_response("200", json_response(import_result, "A dry run, which created nothing"));
    operation.add_response("401", json_response(error_component));
    OpenApiResponse too_large;
    too_large.description = "Larger than a playlist may be";
    operation.add_response("413", std::move(too_large));
    operation.add_response("422", json_response(error_component));
    operation.summary = "Imports an `.m3u`/`.m3u8` file as a playlist of the calling account.";
    operation.description =
        "**The body is the file, not JSON.** The encoding of a playlist file is part\n"
        "of the problem \u2014 `.m3u` is frequently not UTF-8 \u2014 so the bytes have to\n"
        "arrive as bytes. A JSON envelope would have forced the client to decode\n"
        "them first, which is the one decision it cannot make correctly.";
    operation.add_parameter(
        query_parameter("name", OpenApiObjectSchema::of(OpenApiType::String), true));
    operation.add_parameter(query_parameter(
        "library_id", OpenApiObjectSchema::of(OpenApiType::String, KnownFormat::Uuid), true));
    operation.add_parameter(
        query_parameter("dry_run", OpenApiObjectSchema::of(OpenApiType::Boolean), true));
    return operation;
}

OpenApiOperation export_playlist_path_item() {
    OpenApiOperation operation;
    OpenApiResponse file;
    file.description = "An extended .m3u8";
    file.add_content(playlist_file, text_body());
    operation.add_response("200", std::move(file));
    add_error_responses(operation, {"401", "404"});
    operation.summary = "Renders a playlist back as an extended `.m3u8`.";
    operation.description =
        "**The only `/api/v2` route that does not answer JSON**, and the reason is\n"
        "that the resource *is* a file: wrapping it in an envelope would make every\n"
        "consumer unwrap it before writing it to disk. Errors still answer JSON,\n"
        "like everywhere else.";
    operation.add_parameter(uuid_path_parameter("playlist_id"));
    return operation;
}

OpenApiOperation get_playlist_path_item() {
    OpenApiOperation operation;
    operation.add_response("200", json_response(item));
    add_error_responses(operation, {"401", "404"});
    operation.add_parameter(uuid_path_parameter("playlist_id"));
    return operation;
}

OpenApiOperation update_playlist_path_item() {
    OpenApiOperation operation;
    operation.set_request_body(json_request_body("UpdatePlaylistRequest"));
    operation.add_response("200", json_response(item));
    add_error_responses(operation, {"401", "404", "409", "422"});
    operation.add_parameter(uuid_path_parameter("playlist_id"));
    return operation;
}

OpenApiOperation move_playlist_entry_path_item() {
    OpenApiOperation operation;
    operation.set_request_body(json_request_body("MovePlaylistEntryRequest"));
    operation.add_response("200", json_response(item));
    add_error_responses(operation, {"401", "404"});
    operation.add_response(
        "409", json_response(error_component, "`track_id` is not the track shown at `from`"));
    operation.add_response("422", json_response(error_component));
    operation.add_parameter(uuid_path_parameter("playlist_id"));
    return operation;
}

OpenApiOperation remove_playlist_entry_path_item() {
    OpenApiOperation operation;
    operation.set_request_body(json_request_body("RemovePlaylistEntryRequest"));
    operation.add_response("200", json_response(item));
    add_error_responses(operation, {"401", "404"});
    operation.add_response(
        "409", json_response(error_component, "`track_id` is not the track shown at `position`"));
    operation.add_response("422", json_response(error_component));
    operation.summary = "Removes one entry by the position shown, guarded like a move. The\n"
                        "`remove_indexes` of an update take positions with no such guard.";
    operation.add_parameter(uuid_path_parameter("playlist_id"));
    return operation;
}

OpenApiOperation delete_playlist_path_item() {
    OpenApiOperation operation;
    operation.add_response("204", OpenApiResponse{});
    add_error_responses(operation, {"401", "404"});
    operation.add_parameter(uuid_path_parameter("playlist_id"));
    return operation;
}

} // namespace tarnwick::openapi
