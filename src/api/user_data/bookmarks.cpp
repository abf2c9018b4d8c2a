#include "api/user_data/bookmarks.hpp"

#include "api/auth/access.hpp"
#include "api/playlists/playlists.hpp"
#include "api/user_data/user_data_json.hpp"
#include "http/api_error.hpp"
#include "services/user_data/bookmarks.hpp"
#include "json/user_data_requests.hpp"

namespace tarnwick::api::user_data {

http::Response list_bookmarks(const state::AppState& state, http::Request& request) {
    const auto& caller = auth::caller(request);
    const std::vector<storage::rows::BookmarkItem> items =
        services::user_data::load_bookmarks(*state.db, caller.account_id, request.context.deadline);
    return http::json_response([&](std::string& out) { write_list(out, std::span(items)); });
}

http::Response set_bookmark(const state::AppState& state, http::Request& request) {
    const util::Uuid id = auth::path_id(request, "track_id");
    const auto& body = request.body_as<json::BookmarkRequest>();
    const services::user_data::Operation operation = playlists::write_operation(state, request);
    services::user_data::save_bookmark(state, operation, id, body.position_ms, body.comment,
                                       request.context.deadline);
    return http::empty_response(204);
}

http::Response delete_bookmark(const state::AppState& state, http::Request& request) {
    const util::Uuid id = auth::path_id(request, "track_id");
    const services::user_data::Operation operation = playlists::write_operation(state, request);
    services::user_data::remove_bookmark(state, operation, id, request.context.deadline);
    return http::empty_response(204);
}

} // namespace tarnwick::api::user_data
