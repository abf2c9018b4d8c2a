#include "openapi/library_operations.hpp"

#include "openapi/account_operations.hpp"
#include "openapi/path_items.hpp"

namespace tarnwick::openapi {

namespace {

OpenApiParameter identifier(std::string_view name) {
    return path_parameter(name, OpenApiObjectSchema::of(OpenApiType::String, KnownFormat::Uuid));
}

// Paging and cursor parameters: documented as required like every other parameter here, though
// each has its default.
OpenApiParameter count(std::string_view name) {
    return query_parameter(name, OpenApiObjectSchema::of(OpenApiType::Integer, KnownFormat::Int64),
                           true);
}

// A library's own operations start from its id.
OpenApiOperation library_operation(std::string_view operation_id) {
    auto operation = named_operation(operation_id);
    operation.add_parameter(identifier("library_id"));
    return operation;
}

// The two listings of missing tracks share their page and their body.
OpenApiOperation missing_tracks_operation(std::string_view operation_id, std::string summary) {
    auto operation = library_operation(operation_id);
    operation.summary = std::move(summary);
    operation.add_parameter(count("offset"));
    operation.add_parameter(count("limit"));
    operation.add_response("200", json_response("UnavailableTracks"));
    add_error_responses(operation, {"401", "404", "422"});
    return operation;
}

} // namespace

OpenApiOperation start_scan_path_item() {
    OpenApiOperation operation;
    operation.add_parameter(identifier("library_id"));
    operation.add_parameter(
        query_parameter("full", OpenApiObjectSchema::of(OpenApiType::Boolean), true));
    operation.add_response("202", json_response("ScanQueuedResponse"));
    add_error_responses(operation, {"401", "403", "404"});
    return operation;
}

OpenApiOperation list_scans_path_item() {
    auto operation = library_operation("list_scans");
    operation.summary =
        "The library's scans, newest first, each with how it was asked for, when it\n"
        "ran and the first hundred files it could not use (`errors` counts them all).\n"
        "For the library's owners and managers, and administrators; anyone else gets\n"
        "the `404` a library they are not in would.";
    operation.add_parameter(count("offset"));
    operation.add_parameter(count("limit"));
    operation.add_response("200", json_list_response("ScanHistoryItem"));
    add_error_responses(operation, {"401", "403", "404", "422"});
    return operation;
}

OpenApiOperation list_libraries_path_item() {
    OpenApiOperation operation;
    operation.add_response("200", json_list_response("LibraryAccess"));
    add_error_responses(operation, {"401"});
    return operation;
}

OpenApiOperation create_library_path_item() {
    OpenApiOperation operation;
    operation.set_request_body(json_request_body("CreateLibraryRequest"));
    operation.add_response("201", json_response("CreateLibraryResponse"));
    add_error_responses(operation, {"401", "403", "422"});
    return operation;
}

OpenApiOperation scan_status_path_item() {
    OpenApiOperation operation;
    operation.add_parameter(identifier("scan_id"));
    operation.add_response("200", json_response("ScanJobRecord"));
    add_error_responses(operation, {"401", "404"});
    return operation;
}

OpenApiOperation scan_events_path_item() {
    OpenApiOperation operation;
    operation.add_parameter(identifier("scan_id"));
    // The events carry `ScanJobRecord` data, but a stream has no schema to name.
    OpenApiResponse events;
    events.description = "Server-sent scan progress events";
    events.add_content("text/event-stream", OpenApiMediaType{});
    operation.add_response("200", std::move(events));
    add_error_responses(operation, {"404"});
    return operation;
}

OpenApiOperation set_library_member_path_item() {
    auto operation = library_operation("set_library_member");
    operation.add_parameter(identifier("user_id"));
    operation.set_request_body(json_request_body("SetLibraryMemberRequest"));
    operation.add_response("204", no_content());
    add_error_responses(operation, {"401", "403", "404", "422"});
    return operation;
}

OpenApiOperation remove_library_member_path_item() {
    auto operation = library_operation("remove_library_member");
    operation.add_parameter(identifier("user_id"));
    operation.add_response("204", no_content());
    add_error_responses(operation, {"401", "403", "404"});
    return operation;
}

OpenApiOperation library_events_ack_path_item() {
    auto operation = library_operation("library_events_ack");
    operation.summary = "One page of a library's change feed.";
    operation.description =
        "The counterpart of `/api/v2/sync/changes` for catalogue state. Its cursor is\n"
        "a different sequence and advances for different reasons, so it is a separate\n"
        "route with a separate cursor rather than a widening of the other \u2014 a rescan\n"
        "must not move a client's position in its own user journal.\n"
        "How far a device has read one library's feed.\n"
        "\n"
        "A body rather than a header for the device, exactly like `/api/v2/sync/ack`:\n"
        "the acknowledgement *is* about that device, so it is the request rather than\n"
        "a note attached to it. The two are refused identically \u2014 422 \u2014 for an\n"
        "unknown or revoked device, a library the account cannot see, and a cursor\n"
        "beyond what the feed has written. One answer for all three, because telling\n"
        "them apart would say whether a library exists to somebody who may not know.";
    operation.set_request_body(json_request_body("LibraryEventAckRequest"));
    operation.add_response("204", no_content());
    add_error_responses(operation, {"401", "403", "422"});
    return operation;
}

OpenApiOperation list_library_members_path_item() {
    auto operation = library_operation("list_library_members");
    operation.summary = "Who may see a library, and in what standing.";
    operation.description =
        "`PUT` and `DELETE` on `/libraries/{library_id}/members/{user_id}` had\n"
        "nothing to read them back, so an interface could grant\n"
        "and revoke without showing who already had access.";
    operation.add_response("200", json_list_response("LibraryMember"));
    add_error_responses(operation, {"401", "404"});
    return operation;
}

OpenApiOperation library_events_path_item() {
    auto operation = library_operation("library_events");
    operation.add_parameter(count("after"));
    operation.add_parameter(count("limit"));
    operation.add_response("200", json_response("LibraryEventPage"));
    add_error_responses(operation, {"401", "404", "409", "422"});
    return operation;
}

OpenApiOperation library_tree_path_item() {
    auto operation = library_operation("library_tree");
    operation.summary =
        "One level of a library's disk tree: the sub-folders\n"
        "of `path` with their track counts, then the tracks directly in it, paged as\n"
        "one list. Derived from the indexed paths, read-only, and open to every\n"
        "member of the library.";
    operation.add_parameter(
        query_parameter("path", OpenApiObjectSchema::of(OpenApiType::String), true));
    operation.add_parameter(count("offset"));
    operation.add_parameter(count("limit"));
    operation.add_response("200", json_response("DiskListing"));
    add_error_responses(operation, {"401", "404", "422"});
    return operation;
}

OpenApiOperation update_library_path_item() {
    auto operation = library_operation("update_library");
    operation.summary =
        "Renames a library, moves its root or changes whether its walk follows\n"
        "links. A name is the owner's or an administrator's to\n"
        "change; the path and `follow_links` are an administrator's, on a credential\n"
        "that carries administrative authority. A new root or links setting queues a\n"
        "scan, whose id is answered. `409` while the library is being scanned, or\n"
        "when another library already has that root.";
    operation.set_request_body(json_request_body("LibraryUpdate"));
    operation.add_response("200", json_response("LibraryUpdated"));
    add_error_responses(operation, {"401", "403", "404", "409", "422"});
    return operation;
}

OpenApiOperation delete_library_path_item() {
    auto operation = library_operation("delete_library");
    operation.summary = "Deletes a library from the catalogue, and nothing from the disk:\n"
                        "every track, album and artist, with everything that cascades\n"
                        "from them for every member. The body must carry `confirm`, equal to the\n"
                        "library's current name. `409` while the library is being scanned.";
    operation.set_request_body(json_request_body("DeleteLibraryRequest"));
    operation.add_response("200", json_response("LibraryDeleted"));
    operation.add_response("202", deletion_under_way("LibraryDeleted",
                                                     "a library of many tracks takes longer than "
                                                     "a request may; the counts are those it "
                                                     "began with"));
    add_error_responses(operation, {"401", "403", "404", "409", "422"});
    return operation;
}

OpenApiOperation library_settings_path_item() {
    auto operation = library_operation("library_settings");
    operation.summary = "A library as an administrator manages it, its root included.";
    operation.add_response("200", json_response("LibrarySettings"));
    add_error_responses(operation, {"401", "403", "404"});
    return operation;
}

OpenApiOperation unavailable_tracks_path_item() {
    return missing_tracks_operation(
        "unavailable_tracks",
        "The tracks a library's scans can no longer find, oldest first, with what\n"
        "purging each would cost. For the library's owners and\n"
        "managers, and administrators; anyone else gets the `404` a library they are\n"
        "not in would.");
}

OpenApiOperation purge_unavailable_tracks_path_item() {
    auto operation = library_operation("purge_unavailable_tracks");
    operation.summary =
        "Purges missing tracks: those named in `track_ids`, or every one with\n"
        "`\"all\": true`, and never neither (`422`). Only tracks still unavailable are\n"
        "purged. With a grace window (`TARNWICK_PURGE_GRACE_HOURS`, a week by\n"
        "default) they leave the listing at once and are deleted once it has\n"
        "passed, and `restorable_until` says when; until then the purge can be taken\n"
        "back. Without one they are deleted now. `409` while the library is being scanned.";
    operation.set_request_body(json_request_body("PurgeRequest"));
    operation.add_response("200", json_response("PurgeOutcome"));
    add_error_responses(operation, {"401", "403", "404", "409", "422"});
    return operation;
}

OpenApiOperation purged_tracks_path_item() {
    return missing_tracks_operation(
        "purged_tracks", "The tracks purged from a library and still restorable, soonest deleted\n"
                         "first, each with `deleted_after`. For those who may purge them.");
}

OpenApiOperation restore_purged_tracks_path_item() {
    auto operation = library_operation("restore_purged_tracks");
    operation.summary =
        "Takes a purge back: the tracks named in `track_ids`, or every purged one\n"
        "with `\"all\": true`, and never neither (`422`), return to the missing-tracks\n"
        "listing with everything that hangs off them. Only within the grace window;\n"
        "a track already deleted is not counted.";
    operation.set_request_body(json_request_body("PurgeRequest"));
    operation.add_response("200", json_response("RestoreOutcome"));
    add_error_responses(operation, {"401", "403", "404", "422"});
    return operation;
}

} // namespace tarnwick::openapi
