#include "api/accounts/subsonic_credential.hpp"

#include "api/accounts/account_json.hpp"
#include "api/auth/access.hpp"
#include "services/accounts/subsonic_credentials.hpp"
#include "json/requests.hpp"
#include "json/writer.hpp"

namespace tarnwick::api::accounts {

namespace {

using http::ApiError;

[[noreturn]] void refuse_credential(ApiError::Kind kind) {
    throw http::ApiErrorException(kind);
}

void require_subsonic(const state::AppState& state) {
    if (!state.subsonic_enabled) {
        refuse_credential(ApiError::Kind::SubsonicDisabled);
    }
}

const tarnwick::auth::InstanceKey& instance_key(const state::AppState& state) {
    if (!state.instance_key) {
        refuse_credential(ApiError::Kind::ServiceUnavailable);
    }
    return *state.instance_key;
}

http::Response key_response(std::string key) {
    const SubsonicCredentialResponse body{std::move(key)};
    return http::json_response([&](std::string& out) { to_json(out, body); });
}

} // namespace

http::Response own_subsonic_credential(const state::AppState& state, http::Request& request) {
    const auto& caller = auth::caller(request);
    require_subsonic(state);
    const auto times = services::accounts::own_subsonic_credential(*state.db, caller.account_id);
    return http::json_response([&](std::string& out) {
        if (!times) {
            json::write_null(out);
            return;
        }
        auto obj = json::begin_object(out, 2);
        json::field_i64(obj, "created_at", times->created_at);
        json::field_i64(obj, "updated_at", times->updated_at);
        json::end_object(obj);
    });
}

http::Response rotate_own_subsonic_credential(const state::AppState& state,
                                              http::Request& request) {
    const auto& caller = auth::caller(request);
    const auto& body = request.body_as<json::SetSubsonicCredentialRequest>();
    require_subsonic(state);
    auth::require_provider_session(state, caller);
    // A key carries neither scopes nor an expiry, so a narrowed credential may not mint one.
    if (!caller.scopes.empty() || caller.expires_at) {
        refuse_credential(ApiError::Kind::Forbidden);
    }
    return key_response(services::accounts::rotate_own_subsonic_credential(
        *state.db, instance_key(state), caller.account_id, body.password));
}

http::Response revoke_own_subsonic_credential(const state::AppState& state,
                                              http::Request& request) {
    const auto& caller = auth::caller(request);
    require_subsonic(state);
    services::accounts::revoke_own_subsonic_credential(*state.db, caller.account_id);
    return http::empty_response(204);
}

http::Response set_subsonic_credential(const state::AppState& state, http::Request& request) {
    const auto& caller = auth::caller(request);
    const auto& body = request.body_as<json::SetSubsonicCredentialRequest>();
    require_subsonic(state);
    auth::require_provider_session(state, caller);
    return key_response(services::accounts::set_subsonic_credential(
        *state.db, instance_key(state), caller.account_id, request.param("username").value_or(""),
        body.password));
}

http::Response revoke_subsonic_credential(const state::AppState& state, http::Request& request) {
    const auto& caller = auth::caller(request);
    require_subsonic(state);
    services::accounts::revoke_subsonic_credential(*state.db, caller.account_id,
                                                   request.param("username").value_or(""));
    return http::empty_response(204);
}

} // namespace tarnwick::api::accounts
