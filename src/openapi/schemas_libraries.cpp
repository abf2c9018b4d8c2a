#include "openapi/schemas.hpp"

// The descriptions of the library list, library creation and scan bodies.
namespace tarnwick::openapi::schemas {

namespace {

constexpr std::string_view library_visibilities[] = {"private", "shared"};
constexpr std::string_view library_roles[] = {"owner", "manager", "listener"};

constexpr Field library_access[] = {
    field("id", uuid),
    field("name", text),
    field("visibility", ref("LibraryVisibility")),
    field("role", ref("LibraryRole")),
    field("last_scan_started_at", int64).or_null(),
    field("last_scan_completed_at", int64).or_null(),
    field("accepts_uploads", boolean)
        .doc("Whether the library takes files at all. The operator's decision, set\n"
             "through the CLI and never through the API, and shown to every member:\n"
             "the role says who may upload, this says whether anyone can. A client\n"
             "that knows it offers an upload only where the server would take one,\n"
             "instead of hashing a whole file to be told `library_closed`."),
    field("accepts_canvas", boolean)
        .doc("Whether the library takes canvases. A door of its own and not the upload\n"
             "one: a read-only library that refuses to grow in\n"
             "audio may still take a few hundred kilobytes of loop, so a client that\n"
             "read `accepts_uploads` for both would hide the canvas exactly where the\n"
             "flag was split to allow it."),
    field("follow_links", boolean)
        .doc("Whether the walk follows symbolic links that stay inside the library.\n"
             "An administrator's setting, shown to every\n"
             "member because it explains what the library holds."),
    field("events_cursor", int64)
        .doc("The head of the library's change feed: the furthest cursor a\n"
             "client can stand at \u2014 the newest event, or for a feed trimmed to\n"
             "nothing, the watermark of what was cut.\n"
             "\n"
             "Where a client that has just read the catalogue starts following it.\n"
             "The feed cannot say so itself: `after=0` on a trimmed feed is refused\n"
             "with 409, and the refusal does not name the cut, so a client that has\n"
             "never read the feed would have nowhere to begin."),
};

constexpr Field create_library_request[] = {
    field("name", text),
    field("path", text),
    field("visibility", ref("LibraryVisibility")),
};

constexpr Field scan_queued_response[] = {
    field("scan_id", uuid),
};

constexpr Field scan_job_record[] = {
    field("id", uuid),
    field("library_id", uuid),
    field("status", text),
    field("total_files", int64),
    field("processed_files", int64),
    field("added", int64),
    field("updated", int64),
    field("moved", int64),
    field("skipped", int64),
    field("unavailable", int64),
    field("errors", int64),
    field("excluded", int64)
        .doc("Entries the walk left out by an exclusion or an ignore file, a folder\n"
             "counting once whatever it holds."),
    field("skipped_links", int64)
        .doc("Symbolic links the walk did not follow, for whatever reason."),
    field("current_path", text).or_null(),
    field("message", text).or_null(),
};

} // namespace

const TypeSpec LibraryVisibility = enumeration("LibraryVisibility", library_visibilities);
const TypeSpec LibraryRole = enumeration("LibraryRole", library_roles);
const TypeSpec LibraryAccess = object("LibraryAccess", library_access);
const TypeSpec CreateLibraryRequest = object("CreateLibraryRequest", create_library_request);
const TypeSpec ScanQueuedResponse = object("ScanQueuedResponse", scan_queued_response);
const TypeSpec ScanJobRecord = object("ScanJobRecord", scan_job_record);

} // namespace tarnwick::openapi::schemas
