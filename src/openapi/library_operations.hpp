#pragma once

#include "openapi/model.hpp"

// The operations of the library endpoints: the list, creation, scan requests, a scan's state and
// its progress stream, and the administration of one library (settings and edits, deletion, the
// change feed and its acknowledgements, members, the disk tree, missing and purged tracks).
namespace tarnwick::openapi {

namespace start_scan {
OpenApiOperation path_item();
}
namespace list_scans {
OpenApiOperation path_item();
}
namespace list_libraries {
OpenApiOperation path_item();
}
namespace create_library {
OpenApiOperation path_item();
}
namespace scan_status {
OpenApiOperation path_item();
}
namespace scan_events {
OpenApiOperation path_item();
}
namespace set_library_member {
OpenApiOperation path_item();
}
namespace remove_library_member {
OpenApiOperation path_item();
}
namespace library_events_ack {
OpenApiOperation path_item();
}
namespace list_library_members {
OpenApiOperation path_item();
}
namespace library_events {
OpenApiOperation path_item();
}
namespace library_tree {
OpenApiOperation path_item();
}
namespace update_library {
OpenApiOperation path_item();
}
namespace delete_library {
OpenApiOperation path_item();
}
namespace library_settings {
OpenApiOperation path_item();
}
namespace unavailable_tracks {
OpenApiOperation path_item();
}
namespace purge_unavailable_tracks {
OpenApiOperation path_item();
}
namespace purged_tracks {
OpenApiOperation path_item();
}
namespace restore_purged_tracks {
OpenApiOperation path_item();
}

} // namespace tarnwick::openapi
