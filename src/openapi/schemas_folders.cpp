#include "openapi/schemas.hpp"

// The descriptions of the library folder bodies: a new folder, a rename or move, what a delete
// did, and the placing of tracks.
namespace tarnwick::openapi {

namespace {

constexpr Field create_folder_request[] = {
    field("name", text),
    field("parent_id", uuid).or_null().doc("`null` or absent for the root."),
};

constexpr Field folder_patch[] = {
    field("name", text).or_null(),
    field("parent_id", uuid).or_null(),
};

constexpr Field folder_removed[] = {
    field("unfiled", int64)
        .doc("The tracks that were filed in it or under it, and are now unfiled."),
};

constexpr Field placement_request[] = {
    field("track_ids", array_of(uuid)).doc("Up to 500 tracks of the library."),
    field("folder_id", uuid).or_null().doc("The folder to file them in, or `null` to unfile them."),
};

constexpr Field placed[] = {
    field("placed", int64).doc("The tracks filed, or unfiled when the folder was `null`."),
};

} // namespace

const TypeSpec CreateFolderRequest = object("CreateFolderRequest", create_folder_request);
const TypeSpec FolderPatch =
    object("FolderPatch", folder_patch)
        .doc("A rename, a move, or both. `parent_id` absent leaves the folder where it\n"
             "is; `null` moves it to the root.");
const TypeSpec FolderRemoved =
    object("FolderRemoved", folder_removed).doc("What deleting a folder did.");
const TypeSpec PlacementRequest = object("PlacementRequest", placement_request);
const TypeSpec Placed = object("Placed", placed).doc("What a placement did.");

} // namespace tarnwick::openapi
