#include "api/shares/shares.hpp"

#include "api/auth/access.hpp"
#include "api/shares/share_json.hpp"
#include "http/api_error.hpp"
#include "http/ingress.hpp"
#include "json/share_requests.hpp"
#include "services/accounts/client_address.hpp"
#include "services/shares/shares.hpp"
#include "services/user_data/journalled_write.hpp"

namespace tarnwick::share_routes {

namespace {

journal::Operation write_operation(const services::AppState& state, const http::Request& request) {
    const util::Uuid account = access::caller(request).account_id;
    const auto ids = access::operation_id(state, request, account);
    return journal::Operation{account, ids.operation_id, ids.device_id};
}

bool through_ingress(const http::Request& request) {
    return http::ingress::request_prefix(request).has_value();
}

// Where the request reached the server, for links made without a public address.
std::optional<std::string> origin_of(const services::AppState& state,
                                     const http::Request& request) {
    return shares::request_origin(access::request_scheme(state, request.context.peer_address,
                                                         request.headers.get("x-forwarded-proto")),
                                  request.headers.get("host"));
}

http::Response share_answer(const shares::ShareResponse& share, int status) {
    return http::api_response::json([&](std::string& out) { api_json::to_json(out, share); },
                                    status);
}

} // namespace

http::Response list_shares(const services::AppState& state, http::Request& request) {
    const bool ingress = through_ingress(request);
    const auto& caller = access::caller(request);
    const auto origin = origin_of(state, request);
    auto records = shares::list_shares(state, caller.account_id, request.context.deadline);
    std::vector<shares::ShareResponse> answers;
    answers.reserve(records.size());
    for (auto& record : records) {
        answers.push_back(shares::share_url(state, ingress, std::move(record), origin));
    }
    return http::api_response::json(
        [&](std::string& out) { api_json::write_list(out, std::span(answers)); });
}

http::Response create_share(const services::AppState& state, http::Request& request) {
    const bool ingress = through_ingress(request);
    const auto& body = request.body_as<CreateShareRequest>();
    // A link made through the ingress proxy could be given no address the visitor can open.
    if (ingress && !state.public_url) {
        throw http::ApiErrorException(http::ApiError::Kind::ShareAddressMissing);
    }
    const journal::Operation operation = write_operation(state, request);
    auto record = shares::new_share(state, operation, body.track_ids, body.description,
                                    body.expires_at, body.max_visits, request.context.deadline);
    return share_answer(
        shares::share_url(state, ingress, std::move(record), origin_of(state, request)), 201);
}

http::Response update_share(const services::AppState& state, http::Request& request) {
    const util::Uuid id = access::path_id(request, "share_id");
    const bool ingress = through_ingress(request);
    const auto& body = request.body_as<UpdateShareRequest>();
    const journal::Operation operation = write_operation(state, request);
    shares::ShareChange change;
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
    auto record = shares::amend_share(state, operation, id, change, request.context.deadline);
    return share_answer(
        shares::share_url(state, ingress, std::move(record), origin_of(state, request)), 200);
}

http::Response delete_share(const services::AppState& state, http::Request& request) {
    const util::Uuid id = access::path_id(request, "share_id");
    const journal::Operation operation = write_operation(state, request);
    shares::remove_share(state, operation, id, request.context.deadline);
    return http::empty_response(204);
}

} // namespace tarnwick::share_routes
