#include "openapi/schemas.hpp"

// The descriptions of the library list, library creation, scan and library administration
// bodies.
namespace tarnwick::openapi {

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
             "by an administrator, and shown to every member:\n"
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

constexpr Field scan_error_file[] = {
    field("path", text).doc("Relative to the library's root."),
    field("message", text),
};

constexpr Field scan_history_item[] = {
    field("trigger", text)
        .doc("What asked for the scan: `manual`, `boot`, `scheduled`, `library_added`,\n"
             "`watch` or `library_moved`."),
    field("full_scan", boolean).doc("Whether the scan read every file again."),
    field("created_at", int64).doc("When the scan was asked for, in Unix milliseconds."),
    field("started_at", int64).or_null(),
    field("completed_at", int64).or_null(),
    field("error_files", array_of(ref("ScanErrorFile")))
        .doc("The first hundred files or folders the scan could not use, in the order\n"
             "it met them."),
};

constexpr Field library_update[] = {
    field("name", text)
        .or_null()
        .doc("A new name, 1 to 160 characters once trimmed. The library's owner or an\n"
             "administrator."),
    field("path", text)
        .or_null()
        .doc("A new root: an existing directory, not itself a link, and not another\n"
             "library's. An administrator only; queues a scan."),
    field("follow_links", boolean)
        .or_null()
        .doc("Follow symbolic links that stay inside the root. An administrator only;\n"
             "queues a scan."),
    field("watch", boolean)
        .or_null()
        .doc("Watch the library for changes. An administrator\n"
             "only: a watch costs the server descriptors, and finds nothing on a\n"
             "network share changed by another machine. Queues nothing; the periodic\n"
             "scan stays either way."),
    field("accepts_uploads", boolean)
        .or_null()
        .doc("Open the library to uploaded files, or close it.\n"
             "An administrator only: it decides whether the server writes into the\n"
             "folder at all. Received files go under `.tarnwick-managed` at the\n"
             "root, so the folder must be writable for an opened library to receive\n"
             "anything. Queues nothing, and waits for no scan."),
};

constexpr Field library_updated[] = {
    field("scan_id", uuid)
        .or_null()
        .doc("The scan a new path or links setting queued, if it queued one."),
};

constexpr Field library_settings_fields[] = {
    field("id", uuid),
    field("name", text),
    field("path", text),
    field("follow_links", boolean),
    field("watch", boolean).doc("Whether the watcher observes this library."),
    field("accepts_uploads", boolean).doc("Whether the library takes uploaded files."),
};

constexpr Field delete_library_request[] = {
    field("confirm", text).defaulted_when_absent(),
};

constexpr Field library_deleted[] = {
    field("tracks", int64),
    field("albums", int64),
    field("artists", int64),
};

constexpr Field library_event_page[] = {
    field("events", array_of(ref("LibraryEvent"))),
    field("next_cursor", int64),
    field("has_more", boolean),
    field("purged_through", int64)
        .doc("The highest cursor retention has already cut away. Everything at or\n"
             "below it is gone; a cursor strictly below it is refused, and the only\n"
             "way back is the snapshot.\n"
             "\n"
             "Reported so a client can see the edge before it reaches it. Without it\n"
             "the first sign of trouble was the refusal itself, which is the worst\n"
             "moment to pay for a resync.\n"
             "\n"
             "The margin is the client's **own** cursor minus this, not\n"
             "`next_cursor` minus this: `next_cursor` is the end of the page just\n"
             "served, so it describes the margin the client will have once it has\n"
             "processed the page rather than the one it holds now. Either way it can\n"
             "spend that slack deliberately \u2014 on a network it likes, while nobody is\n"
             "watching \u2014 instead of at whatever moment the server says no.\n"
             "\n"
             "It is what was *purged*, not what survives. A feed whose oldest row sits\n"
             "at a high cursor has lost nothing, it merely started late, and a floor\n"
             "derived from surviving rows cannot tell those two apart."),
};

constexpr Field library_event_ack_request[] = {
    field("device_id", uuid),
    field("cursor", int64)
        .doc("The highest cursor this device has processed. Never lowered by the\n"
             "server: a client that acknowledges an older cursor after a newer one has\n"
             "raced its own two requests."),
};

constexpr Field set_library_member_request[] = {
    field("role", ref("LibraryRole")),
};

constexpr Field library_member[] = {
    field("user_id", uuid),
    field("username", text),
    field("role", text),
    field("created_at", int64),
};

constexpr Field disk_folder[] = {
    field("name", text).doc("Its last segment."),
    field("path", text)
        .doc("The address to ask for its own listing with: relative to the library,\n"
             "segments joined by `/`."),
    field("track_count", int64).doc("The available tracks directly in it."),
    field("nested_track_count", int64)
        .doc("The available tracks anywhere beneath it, its own included: an artist's\n"
             "folder holds albums, not tracks, and would otherwise read as empty."),
};

constexpr Field disk_track[] = {
    field("name", text).doc("The file name, extension included."),
    field("song", ref("SongItem")),
};

constexpr Field disk_listing[] = {
    field("path", text).doc("The folder listed: empty for the library's root."),
    field("folder_total", int64),
    field("track_total", int64),
    field("folders", array_of(ref("DiskFolder"))),
    field("tracks", array_of(ref("DiskTrack"))),
};

constexpr Field unavailable_track[] = {
    field("id", uuid),
    field("relative_path", text).doc("Where the file was, relative to the library."),
    field("title", text),
    field("artist", text).or_null(),
    field("album", text).or_null(),
    field("duration_ms", int64),
    field("unavailable_since", int64).doc("Since when, in epoch milliseconds."),
    field("playlist_entries", int64)
        .doc("What a purge would lose, across every account: playlist entries,\n"
             "favourites and recorded plays holding this track."),
    field("favorites", int64),
    field("plays", int64),
    field("purged_at", int64)
        .or_null()
        .doc("When a purge took it out of sight, for a track purged and still\n"
             "restorable; `null` on the missing-tracks listing."),
    field("deleted_after", int64)
        .or_null()
        .doc("When it is deleted for good, unless restored first; `null` on the\n"
             "missing-tracks listing."),
};

constexpr Field unavailable_tracks_fields[] = {
    field("total", int64).doc("How many there are in all, not on this page."),
    field("tracks", array_of(ref("UnavailableTrack"))),
};

constexpr Field purge_outcome[] = {
    field("purged", int64).doc("How many tracks it purged."),
    field("restorable_until", int64)
        .or_null()
        .doc("Until when they can be restored, in epoch milliseconds; `null` when\n"
             "the server keeps no grace window (`TARNWICK_PURGE_GRACE_HOURS=0`) and\n"
             "they are already gone."),
};

constexpr Field restore_outcome[] = {
    field("restored", int64),
};

} // namespace

const TypeSpec LibraryVisibility = enumeration("LibraryVisibility", library_visibilities);
const TypeSpec LibraryRole = enumeration("LibraryRole", library_roles);
const TypeSpec LibraryAccess = object("LibraryAccess", library_access);
const TypeSpec CreateLibraryRequest = object("CreateLibraryRequest", create_library_request);
const TypeSpec ScanQueuedResponse = object("ScanQueuedResponse", scan_queued_response);
const TypeSpec ScanJobRecord = object("ScanJobRecord", scan_job_record);
const TypeSpec ScanErrorFile = object("ScanErrorFile", scan_error_file);
const TypeSpec ScanHistoryItem =
    extension("ScanHistoryItem", "ScanJobRecord", scan_history_item)
        .doc("A scan as the library's maintainers review it afterwards.");
const TypeSpec LibraryUpdate =
    object("LibraryUpdate", library_update)
        .doc("What a library may be changed into. A field left out is left as it is.");
const TypeSpec LibraryUpdated =
    object("LibraryUpdated", library_updated).doc("What an update set in motion.");
const TypeSpec LibrarySettings =
    object("LibrarySettings", library_settings_fields)
        .doc("A library as an administrator manages it, its root included. Never shown\n"
             "to a member who is not one: where the server keeps its files is the\n"
             "operator's business.");
const TypeSpec DeleteLibraryRequest =
    object("DeleteLibraryRequest", delete_library_request)
        .doc("What deleting a library must carry: its current name, exactly. A body that\n"
             "lacks it, or names anything else, deletes nothing and answers `422`.");
const TypeSpec LibraryDeleted =
    object("LibraryDeleted", library_deleted)
        .doc("What a deletion removed from the catalogue. Nothing was removed from disk.");
const TypeSpec LibraryEventPage =
    object("LibraryEventPage", library_event_page).doc("A page of one library's change feed.");
const TypeSpec LibraryEventAckRequest = object("LibraryEventAckRequest", library_event_ack_request)
                                            .doc("What a device says it has read.");
const TypeSpec SetLibraryMemberRequest =
    object("SetLibraryMemberRequest", set_library_member_request);
const TypeSpec LibraryMember =
    object("LibraryMember", library_member).doc("One account's standing in a library.");
const TypeSpec DiskFolder = object("DiskFolder", disk_folder).doc("A sub-folder in a listing.");
const TypeSpec DiskTrack =
    object("DiskTrack", disk_track)
        .doc("A track in a listing, under the name its file has.\n"
             "\n"
             "The name rides beside the song rather than in it: `SongItem` keeps\n"
             "`relative_path` to itself because every listing and the Subsonic fa\u00e7ade\n"
             "share it, and a path is shown where it is asked for (\"Paths are\n"
             "shown to members, and only to them\").");
const TypeSpec DiskListing =
    object("DiskListing", disk_listing)
        .doc("One level of the disk tree.\n"
             "\n"
             "A page runs over the folders first, then the tracks, so `offset` and\n"
             "`limit` page the two as one list. The totals say how long each part is.");
const TypeSpec UnavailableTrack = object("UnavailableTrack", unavailable_track)
                                      .doc("A track whose file the scans can no longer find.");
const TypeSpec UnavailableTracks =
    object("UnavailableTracks", unavailable_tracks_fields)
        .doc("One page of a library's missing tracks, oldest first.");
const TypeSpec PurgeOutcome = object("PurgeOutcome", purge_outcome).doc("What a purge did.");
const TypeSpec RestoreOutcome =
    object("RestoreOutcome", restore_outcome).doc("What a restoration put back.");

} // namespace tarnwick::openapi
