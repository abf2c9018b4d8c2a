#include "api/accounts/own_account.hpp"

#include "api/auth/access.hpp"
#include "auth/security.hpp"
#include "services/accounts/own_account.hpp"
#include "util/clock.hpp"
#include "json/account_requests.hpp"

namespace tarnwick::api::accounts {

namespace {

using http::ApiError;

[[noreturn]] void refuse_own_account(ApiError error) {
    throw http::ApiErrorException(error);
}

} // namespace

http::Response change_own_password(const state::AppState& state, http::Request& request) {
    const auto& body = request.body_as<json::ChangePasswordRequest>();
    const auto& caller = auth::caller(request);
    // With the password ways off there is no web password to change.
    if (services::provider_only(state)) {
        refuse_own_account(ApiError::Kind::PasswordSignInDisabled);
    }
    const util::Uuid keep = auth::require_interactive_session(caller);
    // The floor comes before the check, so a refused new password costs no guess of the old.
    if (body.new_password.size() < tarnwick::auth::min_password_bytes) {
        refuse_own_account(ApiError::Kind::Validation);
    }
    auth::check_own_password(state, request, caller.username, body.current_password);
    std::string hash;
    try {
        hash = tarnwick::auth::hash_password(body.new_password);
    } catch (const std::exception&) {
        refuse_own_account(ApiError::Kind::ServiceUnavailable);
    }
    services::accounts::set_password(*state.db, caller.account_id, hash, keep, util::now_millis(),
                                     request.context.deadline);
    return http::empty_response(204);
}

http::Response end_other_sessions(const state::AppState& state, http::Request& request) {
    const auto& caller = auth::caller(request);
    const util::Uuid keep = auth::require_interactive_session(caller);
    const std::int64_t ended = services::accounts::end_other_sessions(
        *state.db, caller.account_id, keep, util::now_millis(), request.context.deadline);
    return http::json_response([&](std::string& out) {
        auto obj = json::begin_object(out, 1);
        json::field_i64(obj, "ended", ended);
        json::end_object(obj);
    });
}

} // namespace tarnwick::api::accounts
