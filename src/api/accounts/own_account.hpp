#pragma once

#include "http/message.hpp"
#include "state/app_state.hpp"

// A person's own sign-in: a new web password (the current one asked again) and signing out
// their other devices. Both take a session a person opened, never an API token.
namespace tarnwick::api::accounts {

// PUT /api/v2/account/password: 204; every other session of the account ends.
http::Response change_own_password(const state::AppState& state, http::Request& request);

// DELETE /api/v2/account/sessions: every session but the caller's ends; `{"ended": n}`.
http::Response end_other_sessions(const state::AppState& state, http::Request& request);

} // namespace tarnwick::api::accounts
