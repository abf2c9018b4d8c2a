#pragma once

#include "http/message.hpp"
#include "state/app_state.hpp"

// The authorisation-code grant with PKCE for native clients: a signed-in person grants a client
// a one-time code on the consent page, and the client redeems it with its verifier for a session
// of the same scopes and origin.
namespace tarnwick::api::oidc {

// POST /api/v2/oauth/authorize, body AuthorizeRequest, at the write level.
http::Response oauth_authorize(const state::AppState& state, http::Request& request);

// POST /api/v2/oauth/token, body TokenRequest, public: the code and the verifier are the proof.
http::Response oauth_token(const state::AppState& state, http::Request& request);

} // namespace tarnwick::api::oidc
