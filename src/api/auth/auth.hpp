#pragma once

#include "http/message.hpp"
#include "state/app_state.hpp"

// Sign-in, refresh and sign-out: three endpoints for native clients (both tokens in the body)
// and three for the web client (the refresh token in its HttpOnly cookie). None takes a
// signed-in caller; each reads the credential it needs itself. The JSON bodies arrive decoded.
namespace tarnwick::api::auth {

http::Response login(const state::AppState& state, http::Request& request);
http::Response refresh(const state::AppState& state, http::Request& request);
http::Response logout(const state::AppState& state, http::Request& request);
http::Response web_login(const state::AppState& state, http::Request& request);
http::Response web_refresh(const state::AppState& state, http::Request& request);
http::Response web_logout(const state::AppState& state, http::Request& request);

// The ingress prefix of a request (none on the main listener).
std::optional<std::string_view> ingress_prefix(const http::Request& request);

} // namespace tarnwick::api::auth
