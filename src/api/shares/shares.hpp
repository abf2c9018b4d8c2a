#pragma once

#include "http/message.hpp"
#include "state/app_state.hpp"

// The share routes of the JSON API: an account lists, creates, amends and removes its own
// shares. Paths and bodies are decoded before the caller is authenticated; every write takes the
// request's operation id and device and is journalled by the service. Only a creation answers
// `url`: a share read back has no token.
namespace tarnwick::api::shares {

http::Response list_shares(const state::AppState& state, http::Request& request);
http::Response create_share(const state::AppState& state, http::Request& request);
http::Response update_share(const state::AppState& state, http::Request& request);
http::Response delete_share(const state::AppState& state, http::Request& request);

} // namespace tarnwick::api::shares
