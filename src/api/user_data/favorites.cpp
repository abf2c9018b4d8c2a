#include "api/user_data/favorites.hpp"

#include "api/auth/access.hpp"
#include "api/playlists/playlists.hpp"
#include "api/remembered_answer.hpp"
#include "api/user_data/user_data_json.hpp"
#include "catalog/read_support.hpp"
#include "http/api_error.hpp"
#include "services/user_data/favorites.hpp"
#include "json/user_data_requests.hpp"

namespace tarnwick::api::user_data {

namespace {

// The entity type as the path gives it; the service judges it, after the claim.
std::string path_entity_type(const http::Request& request) {
    return std::string(request.param("entity_type").value_or(""));
}

// An account's whole list of stars or ratings, remembered as its answer until a commit writes a
// table its read looked at (the stars or ratings, the memberships and the rows they name), so a
// play report or the quality analysis leaves it standing.
template <class Item>
http::Response remembered_list(const state::AppState& state, http::Request& request,
                               storage::VerifiedKind kind,
                               std::vector<Item> (*read)(storage::Connection&, const util::Uuid&)) {
    return remembered_answer(state, request, kind, {}, [&](std::string& out) {
        std::vector<Item> items;
        {
            auto conn = tarnwick::catalog::guarded(
                [&] { return state.db->acquire(request.context.deadline); });
            items = read(*conn, auth::caller(request).account_id);
        }
        write_list(out, std::span<const Item>(items));
    });
}

} // namespace

http::Response list_favorites(const state::AppState& state, http::Request& request) {
    return remembered_list(state, request, storage::VerifiedKind::Favorites,
                           services::user_data::read_starred);
}

std::optional<http::Response> list_favorites_at_once(const state::AppState& state,
                                                     http::Request& request) {
    return remembered_answer_at_once(state, request, storage::VerifiedKind::Favorites, {});
}

http::Response set_favorite(const state::AppState& state, http::Request& request, bool starred) {
    const util::Uuid entity_id = auth::path_id(request, "entity_id");
    const std::string entity_type = path_entity_type(request);
    const services::user_data::Operation operation = playlists::write_operation(state, request);
    services::user_data::frame(
        state, operation.account_id,
        [&](storage::Connection& tx) {
            return std::vector<storage::sync::SyncEventReceipt>{
                services::user_data::set_starred(tx, operation, entity_type, entity_id, starred)};
        },
        request.context.deadline);
    return http::empty_response(204);
}

http::Response add_favorite(const state::AppState& state, http::Request& request) {
    return set_favorite(state, request, true);
}

http::Response remove_favorite(const state::AppState& state, http::Request& request) {
    return set_favorite(state, request, false);
}

http::Response list_ratings(const state::AppState& state, http::Request& request) {
    return remembered_list(state, request, storage::VerifiedKind::Ratings,
                           services::user_data::read_ratings);
}

std::optional<http::Response> list_ratings_at_once(const state::AppState& state,
                                                   http::Request& request) {
    return remembered_answer_at_once(state, request, storage::VerifiedKind::Ratings, {});
}

http::Response set_rating(const state::AppState& state, http::Request& request) {
    const util::Uuid entity_id = auth::path_id(request, "entity_id");
    const auto& body = request.body_as<json::RatingRequest>();
    const services::user_data::Operation operation = playlists::write_operation(state, request);
    services::user_data::save_rating(state, operation, path_entity_type(request), entity_id,
                                     body.rating, request.context.deadline);
    return http::empty_response(204);
}

} // namespace tarnwick::api::user_data
