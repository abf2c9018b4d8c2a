#include "api/user_data/favorites.hpp"

#include "api/auth/access.hpp"
#include "api/playlists/playlists.hpp"
#include "api/user_data/user_data_json.hpp"
#include "catalog/read_support.hpp"
#include "http/api_error.hpp"
#include "services/user_data/favorites.hpp"
#include "json/user_data_requests.hpp"

namespace tarnwick::api::user_data::favorites {

namespace {

// The entity type as the path gives it; the service judges it, after the claim.
std::string path_entity_type(const http::Request& request) {
    return std::string(request.param("entity_type").value_or(""));
}

} // namespace

http::Response list_favorites(const services::AppState& state, http::Request& request) {
    const auto& caller = auth::access::caller(request);
    auto conn = tarnwick::catalog::guarded([&] { return state.db->acquire(request.context.deadline); });
    const std::vector<storage::StarredEntry> stars = services::user_data::favorites::read_starred(*conn, caller.account_id);
    return http::api_response::json(
        [&](std::string& out) { json_writers::write_list(out, std::span(stars)); });
}

http::Response set_favorite(const services::AppState& state, http::Request& request, bool starred) {
    const util::Uuid entity_id = auth::access::path_id(request, "entity_id");
    const std::string entity_type = path_entity_type(request);
    const services::user_data::journal::Operation operation = playlists::write_operation(state, request);
    services::user_data::journal::frame(
        state, operation.account_id,
        [&](storage::Connection& tx) {
            return std::vector<storage::sync::SyncEventReceipt>{
                services::user_data::favorites::set_starred(tx, operation, entity_type, entity_id, starred)};
        },
        request.context.deadline);
    return http::empty_response(204);
}

http::Response add_favorite(const services::AppState& state, http::Request& request) {
    return set_favorite(state, request, true);
}

http::Response remove_favorite(const services::AppState& state, http::Request& request) {
    return set_favorite(state, request, false);
}

http::Response list_ratings(const services::AppState& state, http::Request& request) {
    const auto& caller = auth::access::caller(request);
    auto conn = tarnwick::catalog::guarded([&] { return state.db->acquire(request.context.deadline); });
    const std::vector<storage::RatingItem> ratings = services::user_data::favorites::read_ratings(*conn, caller.account_id);
    return http::api_response::json(
        [&](std::string& out) { json_writers::write_list(out, std::span(ratings)); });
}

http::Response set_rating(const services::AppState& state, http::Request& request) {
    const util::Uuid entity_id = auth::access::path_id(request, "entity_id");
    const auto& body = request.body_as<json::RatingRequest>();
    const services::user_data::journal::Operation operation = playlists::write_operation(state, request);
    services::user_data::favorites::save_rating(state, operation, path_entity_type(request), entity_id, body.rating,
                request.context.deadline);
    return http::empty_response(204);
}

} // namespace tarnwick::favorites
