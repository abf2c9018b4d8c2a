#pragma once

#include "http/message.hpp"
#include "state/app_state.hpp"

// API tokens: an account lists, issues and revokes its own; an administrator does the same for
// any account named by its user name. The caller arrives authenticated at the route's level.
namespace tarnwick::api::auth {

http::Response list_own_api_tokens(const state::AppState& state, http::Request& request);
http::Response create_own_api_token(const state::AppState& state, http::Request& request);
http::Response revoke_own_api_token(const state::AppState& state, http::Request& request);
http::Response list_api_tokens(const state::AppState& state, http::Request& request);
http::Response create_api_token(const state::AppState& state, http::Request& request);
http::Response revoke_api_token(const state::AppState& state, http::Request& request);

} // namespace tarnwick::api::auth
