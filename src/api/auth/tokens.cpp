#include "api/auth/tokens.hpp"

#include "api/accounts/account_json.hpp"
#include "api/auth/access.hpp"
#include "services/accounts/api_tokens.hpp"
#include "storage/accounts/account_store.hpp"
#include "util/clock.hpp"
#include "util/service_error.hpp"
#include "json/requests.hpp"

namespace tarnwick::api::auth {

namespace {

using http::ApiError;

[[noreturn]] void refuse_token(ApiError::Kind kind) {
    throw http::ApiErrorException(kind);
}

// A refused scope request is a plain 403 here, not the blurred 404 of the generic mapping.
void derive_scopes(const tarnwick::auth::Principal& caller,
                   const std::vector<std::string>& requested) {
    try {
        storage::rows::derive_scopes(caller.scopes, requested);
    } catch (const util::ServiceError& e) {
        if (e.kind() == util::ServiceError::Kind::Forbidden) {
            refuse_token(ApiError::Kind::Forbidden);
        }
        throw;
    }
}

// The administrator guard; `refusal` is what its refusal is answered with on this route.
void require_admin(const state::AppState& state, const tarnwick::auth::Principal& caller,
                   ApiError::Kind refusal) {
    try {
        services::accounts::require_admin(*state.db, caller.account_id);
    } catch (const util::ServiceError& e) {
        if (e.kind() == util::ServiceError::Kind::Forbidden) {
            refuse_token(refusal);
        }
        throw;
    }
}

util::Uuid account_named(const state::AppState& state, const http::Request& request) {
    std::optional<storage::rows::AccountRow> account;
    try {
        account =
            storage::accounts::find_by_username(*state.db, request.param("username").value_or(""));
    } catch (const storage::Error& e) {
        throw util::ServiceError::database(e.what());
    }
    if (!account) {
        refuse_token(ApiError::Kind::NotFound);
    }
    return account->id;
}

util::Uuid token_id(const http::Request& request) {
    // The path decoder has already refused anything that is no UUID.
    auto id = util::Uuid::parse_any(request.param("token_id").value_or(""));
    if (!id) {
        refuse_token(ApiError::Kind::NotFound);
    }
    return *id;
}

http::Response list_response(const std::vector<storage::rows::ApiTokenRecord>& records) {
    return http::json_response([&](std::string& out) { accounts::to_json(out, records); });
}

http::Response created_response(services::accounts::CreatedApiToken created) {
    accounts::CreateApiTokenResponse body{std::move(created.record), std::move(created.secret)};
    return http::json_response([&](std::string& out) { accounts::to_json(out, body); }, 201);
}

} // namespace

http::Response list_own_api_tokens(const state::AppState& state, http::Request& request) {
    return list_response(
        services::accounts::list_api_tokens(*state.db, auth::caller(request).account_id));
}

http::Response create_own_api_token(const state::AppState& state, http::Request& request) {
    const auto& caller = auth::caller(request);
    const auto& body = request.body_as<json::CreateApiTokenRequest>();
    require_provider_session(state, caller);
    derive_scopes(caller, body.scopes);
    std::optional<std::int64_t> lifetime;
    if (state.services && state.services->api_token_ttl) {
        lifetime = state.services->api_token_ttl->count();
    }
    const auto expiry =
        services::accounts::own_token_expiry(util::now_millis(), lifetime, caller.expires_at);
    return created_response(services::accounts::create_api_token(
        *state.db, caller.account_id, caller.account_id, body.name, body.scopes, expiry));
}

http::Response revoke_own_api_token(const state::AppState& state, http::Request& request) {
    const auto& caller = auth::caller(request);
    services::accounts::revoke_api_token(*state.db, caller.account_id, caller.account_id,
                                         token_id(request));
    return http::empty_response(204);
}

http::Response list_api_tokens(const state::AppState& state, http::Request& request) {
    const auto& caller = auth::caller(request);
    require_admin(state, caller, ApiError::Kind::NotFound);
    return list_response(
        services::accounts::list_api_tokens(*state.db, account_named(state, request)));
}

http::Response create_api_token(const state::AppState& state, http::Request& request) {
    const auto& caller = auth::caller(request);
    const auto& body = request.body_as<json::CreateApiTokenRequest>();
    require_provider_session(state, caller);
    require_admin(state, caller, ApiError::Kind::Forbidden);
    derive_scopes(caller, body.scopes);
    const util::Uuid owner = account_named(state, request);
    // A token an administrator issues for an account never expires. The administrator is
    // checked again under the lock; that refusal is the route's own 403.
    try {
        return created_response(services::accounts::create_api_token(
            *state.db, caller.account_id, owner, body.name, body.scopes, std::nullopt,
            storage::accounts::ActorCheck::Admin));
    } catch (const util::ServiceError& e) {
        if (e.kind() == util::ServiceError::Kind::Forbidden) {
            refuse_token(ApiError::Kind::Forbidden);
        }
        throw;
    }
}

http::Response revoke_api_token(const state::AppState& state, http::Request& request) {
    const auto& caller = auth::caller(request);
    require_admin(state, caller, ApiError::Kind::NotFound);
    const util::Uuid owner = account_named(state, request);
    services::accounts::revoke_api_token(*state.db, caller.account_id, owner, token_id(request),
                                         storage::accounts::ActorCheck::Admin);
    return http::empty_response(204);
}

} // namespace tarnwick::api::auth
