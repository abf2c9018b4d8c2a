#pragma once

#include "http/message.hpp"
#include "state/app_state.hpp"

// Sign-in through the identity provider: which sign-in methods this server offers, and the start
// of a sign-in, a link or a first-run setup at the provider. Provider failures become API errors
// here; the provider client and the attempt know nothing of HTTP answers.
namespace tarnwick::api::oidc {

// GET /api/v2/web/auth/methods: from memory, no credential, no Origin check.
http::Response sign_in_methods(const state::AppState& state, http::Request& request);

// POST /api/v2/web/auth/oidc/start, body OidcStartRequest (decoded before the handler runs).
http::Response oidc_start(const state::AppState& state, http::Request& request);

// POST /api/v2/web/auth/oidc/complete, body OidcCompleteRequest: back from the provider, the
// attempt is opened and spent, the code redeemed and the identity signed in, created, made the
// first administrator or linked.
http::Response oidc_complete(const state::AppState& state, http::Request& request);

} // namespace tarnwick::api::oidc
