#include "api/user_data/favorites.hpp"

#include "api/auth/access.hpp"
#include "api/playlists/playlists.hpp"
#include "api/user_data/user_data_json.hpp"
#include "catalog/read_support.hpp"
#include "http/api_error.hpp"
#include "services/user_data/favorites.hpp"
#include "json/user_data_requests.hpp"

namespace tarnwick::favorites {

namespace {

// The entity type as the path gives it; the service judges it, after the claim.
std::string path_entity_type(const http::Request& request) {
    return std::string(request.param("entity_type").value_or(""));
}

} // namespace

http::Response list_favorites(const services::AppState& state, http::Request& request) {
    const auto& caller = access::caller(request);
    auto conn = catalog::guarded([&] { return state.db->acquire(request.context.deadline); });
    const std::vector<StarredEntry> stars = read_starred(*conn, caller.account_id);
    return http::api_response::json(
        [&](std::string& out) { api_json::write_list(out, std::span(stars)); });
}

http::Response set_favorite(const services::AppState& state, http::Request& request, bool starred) {
    const util::Uuid entity_id = access::path_id(request, "entity_id");
    const std::string entity_type = path_entity_type(request);
    const journal::Operation operation = playlists::write_operation(state, request);
    journal::frame(
        state, operation.account_id,
        [&](database::Connection& tx) {
            return std::vector<sync::SyncEventReceipt>{
                set_starred(tx, operation, entity_type, entity_id, starred)};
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
    const auto& caller = access::caller(request);
    auto conn = catalog::guarded([&] { return state.db->acquire(request.context.deadline); });
    const std::vector<RatingItem> ratings = read_ratings(*conn, caller.account_id);
    return http::api_response::json(
        [&](std::string& out) { api_json::write_list(out, std::span(ratings)); });
}

http::Response set_rating(const services::AppState& state, http::Request& request) {
    const util::Uuid entity_id = access::path_id(request, "entity_id");
    const auto& body = request.body_as<RatingRequest>();
    const journal::Operation operation = playlists::write_operation(state, request);
    save_rating(state, operation, path_entity_type(request), entity_id, body.rating,
                request.context.deadline);
    return http::empty_response(204);
}

} // namespace tarnwick::favorites
