#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "auth/authentication.hpp"
#include "http/message.hpp"
#include "state/app_state.hpp"

// Browser sessions: the refresh token lives in an HttpOnly cookie only the browser-session
// endpoints receive, beside a script-readable CSRF cookie echoed in "x-tarnwick-csrf". Calls the
// browser authenticates by cookie alone pass the origin check and the CSRF check. Failures throw
// `http::ApiErrorException`.
namespace tarnwick::api::auth {

inline constexpr std::string_view refresh_cookie = "tarnwick-refresh";
inline constexpr std::string_view csrf_cookie = "tarnwick-csrf";
inline constexpr std::string_view csrf_header = "x-tarnwick-csrf";
inline constexpr std::string_view refresh_cookie_path = "/api/v2/web/auth";
// A browser's WebSocket cannot send an Authorization header, so the sync socket's handshake
// carries the session's access token in this HttpOnly cookie, set beside every web sign-in and
// refresh answer and received by the socket's address only. Set by the server rather than the
// page, the browser's jar holds the current token for every page of the browser at once.
inline constexpr std::string_view socket_cookie = "tarnwick-socket";
inline constexpr std::string_view socket_cookie_path = "/api/v2/sync/socket";

struct CookieContext {
    std::string path_prefix; // the ingress prefix, empty on the main listener
    bool secure = false;
};

std::optional<std::string> cookie_value(const http::Headers& headers, std::string_view name);
std::optional<std::string> first_header_item(const http::Headers& headers, std::string_view name);
bool url_is_https(const std::optional<std::string>& text);

CookieContext cookie_context(const state::AppState& state,
                             std::optional<std::string_view> ingress_prefix,
                             const http::Headers& headers);

// The 200 `WebAuthResponse` with the refresh, CSRF and socket cookies.
http::Response web_auth_response(const state::AppState& state, const CookieContext& context,
                                 const tarnwick::auth::IssuedSession& issued,
                                 const std::optional<std::string>& return_to);

// The Set-Cookie text that removes the cookie `name` set at `path` (below the ingress prefix).
std::string clear_cookie(std::string_view name, std::string_view path, bool http_only,
                         const CookieContext& context);

// Adds a Set-Cookie header; a text holding a control byte cannot be a header value and is
// refused with ServiceUnavailable.
void append_set_cookie(http::Response& response, std::string text);

void check_origin(const state::AppState& state, std::optional<std::string_view> ingress_prefix,
                  const http::Headers& headers);
void check_csrf(const state::AppState& state, std::optional<std::string_view> ingress_prefix,
                const http::Headers& headers);

std::string invitation_url(std::string_view public_url, std::string_view token);

} // namespace tarnwick::api::auth
