#include "api/shares/shares.hpp"

#include "api/auth/access.hpp"
#include "api/shares/share_json.hpp"
#include "http/api_error.hpp"
#include "http/ingress.hpp"
#include "services/accounts/client_address.hpp"
#include "services/shares/shares.hpp"
#include "services/user_data/journalled_write.hpp"
#include "json/share_requests.hpp"

namespace tarnwick::api::shares {

namespace {

services::user_data::Operation write_operation(const state::AppState& state,
                                               const http::Request& request) {
    const util::Uuid account = auth::caller(request).account_id;
    const auto ids = auth::operation_id(state, request, account);
    return services::user_data::Operation{account, ids.operation_id, ids.device_id};
}

bool through_ingress(const http::Request& request) {
    return http::request_ingress_prefix(request).has_value();
}

// Where the request reached the server, for links made without a public address.
std::optional<std::string> origin_of(const state::AppState& state, const http::Request& request) {
    return services::shares::request_origin(
        services::accounts::request_scheme(state, request.context.peer_address,
                                           request.headers.get("x-forwarded-proto")),
        request.headers.get("host"));
}

http::Response share_answer(const services::shares::ShareResponse& share, int status) {
    return http::json_response([&](std::string& out) { to_json(out, share); }, status);
}

} // namespace

// No listed share carries a token (only its digest is stored), so none has an address: the
// answers are the shares with the ids of the tracks the owner still sees, no song row read.
http::Response list_shares(const state::AppState& state, http::Request& request) {
    const auto& caller = auth::caller(request);
    const auto answers =
        services::shares::list_share_responses(state, caller.account_id, request.context.deadline);
    return http::json_response([&](std::string& out) { write_list(out, std::span(answers)); });
}

http::Response create_share(const state::AppState& state, http::Request& request) {
    const bool ingress = through_ingress(request);
    const auto& body = request.body_as<json::CreateShareRequest>();
    // A link made through the ingress proxy could be given no address the visitor can open.
    if (ingress && !state.public_url) {
        throw http::ApiErrorException(http::ApiError::Kind::ShareAddressMissing);
    }
    const services::user_data::Operation operation = write_operation(state, request);
    auto record =
        services::shares::new_share(state, operation, body.track_ids, body.description,
                                    body.expires_at, body.max_visits, request.context.deadline);
    return share_answer(
        services::shares::share_url(state, ingress, std::move(record), origin_of(state, request)),
        201);
}

http::Response update_share(const state::AppState& state, http::Request& request) {
    const util::Uuid id = auth::path_id(request, "share_id");
    const bool ingress = through_ingress(request);
    const auto& body = request.body_as<json::UpdateShareRequest>();
    const services::user_data::Operation operation = write_operation(state, request);
    services::shares::ShareChange change;
    for (const std::string& name : body.clear) {
        if (name == "description") {
            change.clear_description = true;
        } else if (name == "expires_at") {
            change.clear_expires_at = true;
        } else if (name == "max_visits") {
            change.clear_max_visits = true;
        } else {
            throw http::ApiErrorException(http::ApiError::Kind::Validation);
        }
    }
    change.description = body.description;
    change.expires_at = body.expires_at;
    change.max_visits = body.max_visits;
    auto record =
        services::shares::amend_share(state, operation, id, change, request.context.deadline);
    return share_answer(
        services::shares::share_url(state, ingress, std::move(record), origin_of(state, request)),
        200);
}

http::Response delete_share(const state::AppState& state, http::Request& request) {
    const util::Uuid id = auth::path_id(request, "share_id");
    const services::user_data::Operation operation = write_operation(state, request);
    services::shares::remove_share(state, operation, id, request.context.deadline);
    return http::empty_response(204);
}

} // namespace tarnwick::api::shares
