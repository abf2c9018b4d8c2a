#pragma once

#include "http/message.hpp"
#include "state/app_state.hpp"

// Identity links as the API shows and changes them: an account's own link and its removal, and
// the administrators' invitations, links and unlinks by user name. Each handler decides its
// caller's standing itself, so that a server without a provider answers 404 where the
// operation says so before anyone is authenticated.
namespace tarnwick::api::oidc {

// GET /api/v2/account/oidc: the provider's name, the caller's link, whether the provider made it.
http::Response own_oidc_link(const state::AppState& state, http::Request& request);

// DELETE /api/v2/account/oidc, body OidcUnlinkRequest: only a session a person opened, and only
// with the account's password (behind the sign-in limiter).
http::Response unlink_own_oidc(const state::AppState& state, http::Request& request);

// POST /api/v2/admin/users/{username}/oidc/invitation: an address, shown once.
http::Response issue_oidc_invitation(const state::AppState& state, http::Request& request);

// PUT /api/v2/admin/users/{username}/oidc, body OidcSubjectRequest.
http::Response link_oidc_subject(const state::AppState& state, http::Request& request);

// DELETE /api/v2/admin/users/{username}/oidc: no body, no provider-only test.
http::Response unlink_oidc(const state::AppState& state, http::Request& request);

} // namespace tarnwick::api::oidc
