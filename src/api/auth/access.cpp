#include "api/auth/access.hpp"

#include "auth/credentials.hpp"
#include "catalog/read_support.hpp"
#include "storage/database.hpp"
#include "storage/decode.hpp"
#include "util/clock.hpp"

namespace tarnwick::api::auth {

namespace {

[[noreturn]] void refuse_access(http::ApiError error) {
    throw http::ApiErrorException(error);
}

http::ApiError refusal_error(tarnwick::auth::Refusal refusal) {
    switch (refusal) {
    case tarnwick::auth::Refusal::Unauthorized:
        return http::ApiError::Kind::Unauthorized;
    case tarnwick::auth::Refusal::Forbidden:
        return http::ApiError::Kind::Forbidden;
    case tarnwick::auth::Refusal::Unavailable:
        return http::ApiError::Kind::ServiceUnavailable;
    }
    return http::ApiError::Kind::ServiceUnavailable;
}

// A client id header: the first value, visible ASCII and tab, one of the UUID text forms.
util::Uuid header_uuid(std::string_view value) {
    if (!http::valid_header_value(value)) {
        refuse_access(http::ApiError::Kind::Validation);
    }
    auto id = util::Uuid::parse_any(value);
    if (!id) {
        refuse_access(http::ApiError::Kind::Validation);
    }
    return *id;
}

} // namespace

std::optional<std::string_view> bearer_token(const http::Headers& headers) {
    return tarnwick::auth::bearer_token_value(headers.get("authorization"));
}

tarnwick::auth::Principal authenticate(const state::AppState& state, const http::Request& request,
                                       tarnwick::auth::AccessLevel level) {
    const auto token = bearer_token(request.headers);
    if (!token) {
        refuse_access(http::ApiError::Kind::Unauthorized);
    }
    return authenticate_token(state, *token, level);
}

tarnwick::auth::Principal authenticate_token(const state::AppState& state, std::string_view token,
                                             tarnwick::auth::AccessLevel level) {
    auto resolution = resolve(*state.db, token, level, util::now_millis());
    if (!resolution.principal) {
        refuse_access(refusal_error(resolution.refusal));
    }
    return std::move(*resolution.principal);
}

http::AccessCheck access_check(state::AppState state) {
    return [state = std::move(state)](
               http::Request& request,
               tarnwick::auth::AccessLevel level) -> std::optional<http::Response> {
        try {
            request.context.principal = std::make_shared<const tarnwick::auth::Principal>(
                authenticate(state, request, level));
        } catch (const http::ApiErrorException& e) {
            return e.error().into_response();
        }
        return std::nullopt;
    };
}

std::shared_ptr<const tarnwick::auth::Principal>
remembered_bearer(const state::AppState& state, const http::Request& request,
                  tarnwick::auth::AccessLevel level) {
    const auto token = bearer_token(request.headers);
    if (!token || !state.db) {
        return nullptr;
    }
    return tarnwick::auth::remembered_caller(*state.db, *token, level, util::now_millis());
}

std::function<bool(http::Request&, tarnwick::auth::AccessLevel)>
remembered_access(state::AppState state) {
    return [state = std::move(state)](http::Request& request, tarnwick::auth::AccessLevel level) {
        auto principal = remembered_bearer(state, request, level);
        if (!principal) {
            return false; // checked on a worker, with the usual answer
        }
        request.context.principal = std::move(principal);
        return true;
    };
}

const tarnwick::auth::Principal& caller(const http::Request& request) {
    if (!request.context.principal) {
        // A route without a level asked for its caller: nobody was authenticated.
        refuse_access(http::ApiError::Kind::Unauthorized);
    }
    return *request.context.principal;
}

std::optional<util::Uuid> device_id(const state::AppState& state, const http::Request& request,
                                    const util::Uuid& account_id) {
    const auto header = request.headers.get("x-tarnwick-device-id");
    if (!header) {
        return std::nullopt;
    }
    const util::Uuid id = header_uuid(*header);
    bool live = false;
    try {
        live = tarnwick::auth::device_is_live(*state.db, request.context.deadline, id, account_id);
    } catch (const storage::Error& e) {
        refuse_access(http::log_database_failure(e.what()));
    }
    if (!live) {
        refuse_access(http::ApiError::Kind::Validation);
    }
    return id;
}

OperationContext operation_id(const state::AppState& state, const http::Request& request,
                              const util::Uuid& account_id) {
    const auto header = request.headers.get("x-tarnwick-operation-id");
    const util::Uuid operation = header ? header_uuid(*header) : util::Uuid::v4();
    return {device_id(state, request, account_id), operation};
}

void require_provider_session(const state::AppState& state,
                              const tarnwick::auth::Principal& caller) {
    if (services::provider_only(state) && caller.origin != storage::rows::SessionOrigin::Oidc) {
        throw http::ApiErrorException(http::ApiError::Kind::ProviderSignInRequired);
    }
}

bool admin_claim(const tarnwick::auth::Principal& principal) {
    return principal.role == storage::rows::AccountRole::Admin &&
           tarnwick::auth::scopes_admit(tarnwick::auth::AccessLevel::Admin, principal.scopes);
}

util::Uuid require_interactive_session(const tarnwick::auth::Principal& caller) {
    if (!caller.session_id || !caller.origin ||
        (*caller.origin != storage::rows::SessionOrigin::Password &&
         *caller.origin != storage::rows::SessionOrigin::Oidc)) {
        throw http::ApiErrorException(http::ApiError::Kind::InteractiveSessionRequired);
    }
    return *caller.session_id;
}

void check_own_password(const state::AppState& state, const http::Request& request,
                        std::string_view username, std::string_view password) {
    const tarnwick::auth::SignInContext context{
        services::accounts::client_address(state, request.context.peer_address,
                                           request.headers.get_all("x-forwarded-for")),
        tarnwick::auth::SignInSurface::Web};
    try {
        (void)tarnwick::auth::check_password(*state.auth, username, password, context);
    } catch (const tarnwick::auth::AuthenticationFailure& e) {
        if (e.error() == tarnwick::auth::AuthenticationError::InvalidCredentials) {
            throw http::ApiErrorException(http::ApiError::Kind::PasswordIncorrect);
        }
        throw http::ApiErrorException(auth::api_error(e.error()));
    }
}

util::Uuid path_id(const http::Request& request, std::string_view name) {
    auto id = util::Uuid::parse_any(request.param(name).value_or(""));
    if (!id) {
        throw http::ApiErrorException(http::ApiError::Kind::NotFound);
    }
    return *id;
}

} // namespace tarnwick::api::auth

namespace tarnwick::api::auth {

http::ApiError api_error(tarnwick::auth::AuthenticationError error) {
    using tarnwick::auth::AuthenticationError;
    switch (error) {
    case AuthenticationError::InvalidCredentials:
    case AuthenticationError::InvalidToken:
        return http::ApiError::Kind::Unauthorized;
    case AuthenticationError::InvalidDeviceName:
        return http::ApiError::Kind::Validation;
    case AuthenticationError::RateLimited:
        return http::ApiError::Kind::TooManyAttempts;
    case AuthenticationError::Unavailable:
        return http::ApiError::Kind::ServiceUnavailable;
    }
    return http::ApiError::Kind::ServiceUnavailable;
}

} // namespace tarnwick::api::auth
