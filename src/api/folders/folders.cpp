#include "api/folders/folders.hpp"

#include "api/auth/access.hpp"
#include "api/catalog/catalog_json.hpp"
#include "api/libraries/library_json.hpp"
#include "api/remembered_answer.hpp"
#include "http/api_error.hpp"
#include "services/library/library_folders.hpp"
#include "json/folder_requests.hpp"
#include "json/requests.hpp"

namespace tarnwick::api::folders {

namespace {

// The word that names the library's unfiled tracks in place of a folder id, exactly so.
constexpr std::string_view kUnfiled = "unfiled";

// A path id the route already decoded as a UUID.
util::Uuid path_id(const http::Request& request, std::string_view name) {
    const auto id = util::Uuid::parse_any(request.param(name).value_or(""));
    if (!id) {
        throw http::ApiErrorException(http::ApiError::Kind::NotFound);
    }
    return *id;
}

const util::Uuid& account_of(const http::Request& request) {
    return auth::caller(request).account_id;
}

template <class Value>
http::Response json_answer(const Value& value, int status = 200) {
    return http::json_response([&](std::string& out) { libraries::to_json(out, value); }, status);
}

// "unfiled", or a folder id in any form the UUID reader takes; anything else names nothing.
services::library::FolderChoice folder_choice(const http::Request& request) {
    const std::string_view text = request.param("folder").value_or("");
    if (text == kUnfiled) {
        return std::nullopt;
    }
    const auto id = util::Uuid::parse_any(text);
    if (!id) {
        throw http::ApiErrorException(http::ApiError::Kind::NotFound);
    }
    return *id;
}

// The text of an optional paging value in a remembered answer's scope.
std::string scope_part(const std::optional<std::int64_t>& value) {
    return value ? std::to_string(*value) : "-";
}

// A folder page's scope: the library, the folder as the path names it and the window.
std::string tracks_scope(const http::Request& request) {
    const auto page = json::PageQuery::from_query(request.query);
    return std::string(request.param("library_id").value_or("")) + "\n" +
           std::string(request.param("folder").value_or("")) + "\n" + scope_part(page.offset) +
           "\n" + scope_part(page.limit);
}

} // namespace

// The folder tree and a folder's tracks are remembered as their answers while the tables they
// read stand (api/remembered_answer.hpp).
http::Response list_folders(const state::AppState& state, http::Request& request) {
    const util::Uuid library = path_id(request, "library_id");
    return remembered_answer(state, request, storage::VerifiedKind::FolderTree, library.to_string(),
                             [&](std::string& out) {
                                 libraries::to_json(out, services::library::folder_tree(
                                                             *state.db, account_of(request),
                                                             library, request.context.deadline));
                             });
}

std::optional<http::Response> list_folders_at_once(const state::AppState& state,
                                                   http::Request& request) {
    const auto library = util::Uuid::parse_any(request.param("library_id").value_or(""));
    if (!library) {
        return std::nullopt;
    }
    return remembered_answer_at_once(state, request, storage::VerifiedKind::FolderTree,
                                     library->to_string());
}

http::Response create_folder(const state::AppState& state, http::Request& request) {
    const util::Uuid library = path_id(request, "library_id");
    const auto& body = request.body_as<json::CreateFolderRequest>();
    return json_answer(services::library::create_folder(*state.db, account_of(request), library,
                                                        body, request.context.deadline),
                       201);
}

http::Response update_folder(const state::AppState& state, http::Request& request) {
    const util::Uuid folder = path_id(request, "folder_id");
    const auto& body = request.body_as<json::FolderPatch>();
    return json_answer(services::library::update_folder(*state.db, account_of(request), folder,
                                                        body, request.context.deadline));
}

http::Response delete_folder(const state::AppState& state, http::Request& request) {
    const util::Uuid folder = path_id(request, "folder_id");
    const std::int64_t unfiled = services::library::delete_folder(*state.db, account_of(request),
                                                                  folder, request.context.deadline);
    return json_answer(libraries::FolderRemoved{unfiled});
}

http::Response folder_tracks(const state::AppState& state, http::Request& request) {
    const util::Uuid library = path_id(request, "library_id");
    const auto page = json::PageQuery::from_query(request.query);
    const auto folder = folder_choice(request);
    return remembered_answer(state, request, storage::VerifiedKind::FolderTracks,
                             tracks_scope(request), [&](std::string& out) {
                                 const auto songs = services::library::folder_tracks(
                                     *state.db, account_of(request), library, folder, page.offset,
                                     page.limit, request.context.deadline);
                                 catalog::list_to_json(out, songs);
                             });
}

std::optional<http::Response> folder_tracks_at_once(const state::AppState& state,
                                                    http::Request& request) {
    return remembered_answer_at_once(state, request, storage::VerifiedKind::FolderTracks,
                                     tracks_scope(request));
}

http::Response place_tracks(const state::AppState& state, http::Request& request) {
    const util::Uuid library = path_id(request, "library_id");
    const auto& body = request.body_as<json::PlacementRequest>();
    const std::int64_t placed =
        services::library::place_tracks(*state.db, account_of(request), library, body.track_ids,
                                        body.folder_id, request.context.deadline);
    return json_answer(libraries::Placed{placed});
}

} // namespace tarnwick::api::folders
