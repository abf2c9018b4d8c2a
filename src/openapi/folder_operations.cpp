#include "openapi/folder_operations.hpp"

#include "openapi/path_items.hpp"

namespace tarnwick::openapi {

namespace {

OpenApiParameter int64_query(std::string_view name) {
    return query_parameter(name, OpenApiObjectSchema::of(OpenApiType::Integer, KnownFormat::Int64),
                           false);
}

} // namespace

OpenApiOperation list_folders_path_item() {
    OpenApiOperation operation;
    operation.summary =
        "The whole filed tree of a library, flat, with the count of unfiled tracks.";
    operation.add_parameter(uuid_path_parameter("library_id"));
    operation.add_response("200", json_response("FiledTree"));
    add_error_responses(operation, {"401", "404"});
    return operation;
}

OpenApiOperation create_folder_path_item() {
    OpenApiOperation operation;
    operation.set_request_body(json_request_body("CreateFolderRequest"));
    operation.summary =
        "Creates a folder at the root or under `parent_id`. `409` for a sibling of\n"
        "the same name, `422` past the depth or folder cap.";
    operation.add_parameter(uuid_path_parameter("library_id"));
    operation.add_response("201", json_response("FiledFolder"));
    add_error_responses(operation, {"401", "404", "409", "422"});
    return operation;
}

OpenApiOperation update_folder_path_item() {
    OpenApiOperation operation;
    operation.set_request_body(json_request_body("FolderPatch"));
    operation.summary = "Renames a folder, moves it (`parent_id: null` for the root), or both.";
    operation.add_parameter(uuid_path_parameter("folder_id"));
    operation.add_response("200", json_response("FiledFolder"));
    add_error_responses(operation, {"401", "404", "409", "422"});
    return operation;
}

OpenApiOperation delete_folder_path_item() {
    OpenApiOperation operation;
    operation.summary = "Deletes a folder and its sub-folders; their tracks become unfiled.";
    operation.add_parameter(uuid_path_parameter("folder_id"));
    operation.add_response("200", json_response("FolderRemoved"));
    add_error_responses(operation, {"401", "404"});
    return operation;
}

OpenApiOperation folder_tracks_path_item() {
    OpenApiOperation operation;
    operation.summary =
        "The tracks filed directly in a folder, paged; `unfiled` in place of an id\n"
        "for the library's unfiled tracks.";
    operation.add_parameter(uuid_path_parameter("library_id"));
    auto folder = path_parameter("folder", OpenApiObjectSchema::of(OpenApiType::String));
    folder.description = "a folder id, or unfiled";
    operation.add_parameter(std::move(folder));
    operation.add_parameter(int64_query("offset"));
    operation.add_parameter(int64_query("limit"));
    operation.add_response("200", json_list_response("SongItem"));
    add_error_responses(operation, {"401", "404", "422"});
    return operation;
}

OpenApiOperation place_tracks_path_item() {
    OpenApiOperation operation;
    operation.set_request_body(json_request_body("PlacementRequest"));
    operation.summary = "Files up to 500 tracks into one folder, or unfiles them with\n"
                        "`folder_id: null`. All or nothing.";
    operation.add_parameter(uuid_path_parameter("library_id"));
    operation.add_response("200", json_response("Placed"));
    add_error_responses(operation, {"401", "404", "413", "422"});
    return operation;
}

} // namespace tarnwick::openapi
