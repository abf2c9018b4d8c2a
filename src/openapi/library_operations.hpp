#pragma once

#include "openapi/model.hpp"

// The operations of the library endpoints: the list, creation, scan requests, a scan's state and
// its progress stream, and the administration of one library (settings and edits, deletion, the
// change feed and its acknowledgements, members, the disk tree, missing and purged tracks).
namespace tarnwick::openapi {

OpenApiOperation start_scan_path_item();
OpenApiOperation list_scans_path_item();
OpenApiOperation list_libraries_path_item();
OpenApiOperation create_library_path_item();
OpenApiOperation scan_status_path_item();
OpenApiOperation scan_events_path_item();
OpenApiOperation set_library_member_path_item();
OpenApiOperation remove_library_member_path_item();
OpenApiOperation library_events_ack_path_item();
OpenApiOperation list_library_members_path_item();
OpenApiOperation library_events_path_item();
OpenApiOperation library_tree_path_item();
OpenApiOperation update_library_path_item();
OpenApiOperation delete_library_path_item();
OpenApiOperation library_settings_path_item();
OpenApiOperation unavailable_tracks_path_item();
OpenApiOperation purge_unavailable_tracks_path_item();
OpenApiOperation purged_tracks_path_item();
OpenApiOperation restore_purged_tracks_path_item();

} // namespace tarnwick::openapi
