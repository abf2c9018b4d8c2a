#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/uuid.hpp"
#include "json/fit.hpp"
#include "json/requests.hpp"

// The request bodies of the library folder routes: a new folder, a rename and/or move, and a
// batch of tracks to file or unfile. Members not declared here are ignored; names pass as sent
// (the folder-name rule is the service's).
namespace tarnwick::json {

struct CreateFolderRequest {
    std::string name;
    std::optional<util::Uuid> parent_id; // left out or null: the library's root

    static const json::RecordDecl declaration;
    static CreateFolderRequest from_body(std::string_view body);
};

struct FolderPatch {
    std::optional<std::string> name; // left out or null: keep the name
    // Left out: stay where it is; null: move to the root; a UUID: move under that folder.
    PatchValue<util::Uuid> parent_id;

    static const json::RecordDecl declaration;
    static FolderPatch from_body(std::string_view body);
};

struct PlacementRequest {
    std::vector<util::Uuid> track_ids;   // as sent: order and repeats kept
    std::optional<util::Uuid> folder_id; // left out or null: unfile the tracks

    static const json::RecordDecl declaration;
    static PlacementRequest from_body(std::string_view body);
};

} // namespace tarnwick::json
