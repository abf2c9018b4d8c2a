#include "api/auth/auth.hpp"

#include "api/accounts/account_json.hpp"
#include "api/auth/access.hpp"
#include "api/auth/web_session.hpp"
#include "http/ingress.hpp"
#include "json/requests.hpp"

namespace tarnwick::api::auth {

namespace {

using http::ApiError;
using tarnwick::auth::AuthenticationFailure;

http::Response tokens_response(const tarnwick::auth::IssuedSession& issued) {
    accounts::AuthTokens body;
    body.access_token = issued.access_token;
    body.refresh_token = issued.refresh_token;
    body.token_type = issued.token_type;
    body.expires_in = issued.expires_in;
    body.user = {issued.user_id, issued.username, issued.role, issued.scopes};
    body.device_id = issued.device_id;
    return http::json_response([&](std::string& out) { accounts::to_json(out, body); });
}

void refuse_when_provider_only(const state::AppState& state) {
    if (services::provider_only(state)) {
        throw http::ApiErrorException(ApiError::Kind::PasswordSignInDisabled);
    }
}

tarnwick::auth::IssuedSession password_sign_in(const state::AppState& state,
                                               const http::Request& request,
                                               tarnwick::auth::SignInSurface surface) {
    const auto& body = request.body_as<json::LoginRequest>();
    const tarnwick::auth::SignInContext context{
        services::accounts::client_address(state, request.context.peer_address,
                                           request.headers.get_all("x-forwarded-for")),
        surface};
    return tarnwick::auth::sign_in_with_password(*state.auth, body.username, body.password,
                                                 body.device_name, context);
}

} // namespace

std::optional<std::string_view> ingress_prefix(const http::Request& request) {
    // The prefix text is shared with the request's own context, so the view lives as long as
    // the request does.
    const auto prefix = http::request_ingress_prefix(request);
    if (!prefix || !*prefix) {
        return std::nullopt;
    }
    return std::string_view(**prefix);
}

http::Response login(const state::AppState& state, http::Request& request) {
    refuse_when_provider_only(state);
    try {
        return tokens_response(
            password_sign_in(state, request, tarnwick::auth::SignInSurface::Native));
    } catch (const AuthenticationFailure& e) {
        return auth::api_error(e.error()).into_response();
    }
}

http::Response refresh(const state::AppState& state, http::Request& request) {
    try {
        return tokens_response(tarnwick::auth::refresh_session(
            *state.auth, request.body_as<json::RefreshRequest>().refresh_token));
    } catch (const AuthenticationFailure& e) {
        return auth::api_error(e.error()).into_response();
    }
}

http::Response logout(const state::AppState& state, http::Request& request) {
    const auto token = bearer_token(request.headers);
    if (!token) {
        return ApiError(ApiError::Kind::Unauthorized).into_response();
    }
    try {
        tarnwick::auth::revoke_by_access_token(*state.auth, *token);
    } catch (const AuthenticationFailure& e) {
        return auth::api_error(e.error()).into_response();
    }
    return http::empty_response(204);
}

http::Response web_login(const state::AppState& state, http::Request& request) {
    const auto prefix = ingress_prefix(request);
    check_origin(state, prefix, request.headers);
    refuse_when_provider_only(state);
    try {
        const auto issued = password_sign_in(state, request, tarnwick::auth::SignInSurface::Web);
        const auto context = auth::cookie_context(state, prefix, request.headers);
        return web_auth_response(state, context, issued, std::nullopt);
    } catch (const AuthenticationFailure& e) {
        return auth::api_error(e.error()).into_response();
    }
}

http::Response web_refresh(const state::AppState& state, http::Request& request) {
    const auto prefix = ingress_prefix(request);
    check_csrf(state, prefix, request.headers);
    const auto cookie = cookie_value(request.headers, refresh_cookie);
    if (!cookie) {
        return ApiError(ApiError::Kind::Unauthorized).into_response();
    }
    try {
        const auto issued = tarnwick::auth::refresh_session(*state.auth, *cookie);
        const auto context = auth::cookie_context(state, prefix, request.headers);
        return web_auth_response(state, context, issued, std::nullopt);
    } catch (const AuthenticationFailure& e) {
        return auth::api_error(e.error()).into_response();
    }
}

http::Response web_logout(const state::AppState& state, http::Request& request) {
    const auto prefix = ingress_prefix(request);
    // A failed CSRF check answers alone: the cookies stay.
    check_csrf(state, prefix, request.headers);
    http::Response response = http::empty_response(204);
    if (const auto cookie = cookie_value(request.headers, refresh_cookie)) {
        try {
            tarnwick::auth::revoke_by_refresh_token(*state.auth, *cookie);
        } catch (const AuthenticationFailure& e) {
            response = auth::api_error(e.error()).into_response();
        }
    } else {
        response = ApiError(ApiError::Kind::Unauthorized).into_response();
    }
    const auto context = cookie_context(state, prefix, request.headers);
    try {
        append_set_cookie(response,
                          clear_cookie(refresh_cookie, refresh_cookie_path, true, context));
        append_set_cookie(response, clear_cookie(csrf_cookie, "/", false, context));
        append_set_cookie(response, clear_cookie(socket_cookie, socket_cookie_path, true, context));
    } catch (const http::ApiErrorException& e) {
        return e.error().into_response();
    }
    return response;
}

} // namespace tarnwick::api::auth
