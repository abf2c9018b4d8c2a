#include "json/folder_requests.hpp"

namespace tarnwick::json {

using json::Kind;
using json::Member;
using json::RecordDecl;
using json::Value;

namespace {

constexpr Member create_folder_members[] = {
    json::member("name", Kind::String),
    json::member("parent_id", Kind::Uuid).optional(),
};

constexpr Member folder_patch_members[] = {
    json::member("name", Kind::String).optional(),
    json::member("parent_id", Kind::Uuid).patch(),
};

constexpr Member placement_members[] = {
    json::list_member("track_ids", Kind::Uuid),
    json::member("folder_id", Kind::Uuid).optional(),
};

std::optional<util::Uuid> opt_uuid(const Value& value) {
    return value.set() ? std::optional(value.uuid) : std::nullopt;
}

} // namespace

const RecordDecl CreateFolderRequest::declaration{"CreateFolderRequest", create_folder_members};
const RecordDecl FolderPatch::declaration{"FolderPatch", folder_patch_members};
const RecordDecl PlacementRequest::declaration{"PlacementRequest", placement_members};

CreateFolderRequest CreateFolderRequest::from_body(std::string_view body) {
    auto v = json::fit_body(declaration, body);
    return {std::move(v[0].text), opt_uuid(v[1])};
}

FolderPatch FolderPatch::from_body(std::string_view body) {
    auto v = json::fit_body(declaration, body);
    FolderPatch out;
    out.name = json::optional_text(v[0]);
    if (v[1].state == Value::State::Null) {
        out.parent_id.state = PatchValue<util::Uuid>::State::Null;
    } else if (v[1].set()) {
        out.parent_id.state = PatchValue<util::Uuid>::State::Value;
        out.parent_id.value = v[1].uuid;
    }
    return out;
}

PlacementRequest PlacementRequest::from_body(std::string_view body) {
    auto v = json::fit_body(declaration, body);
    PlacementRequest out;
    out.track_ids.reserve(v[0].items.size());
    for (const Value& item : v[0].items) {
        out.track_ids.push_back(item.uuid);
    }
    out.folder_id = opt_uuid(v[1]);
    return out;
}

} // namespace tarnwick::json
