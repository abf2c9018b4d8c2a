#pragma once

#include "http/message.hpp"
#include "state/app_state.hpp"

// Subsonic credentials over the JSON API: an account reads, rotates and revokes its own; an
// administrator sets or revokes any account's, named by its user name. Every route answers 409
// "subsonic_disabled" while the Subsonic API is turned off.
namespace tarnwick::api::accounts {

http::Response own_subsonic_credential(const state::AppState& state, http::Request& request);
http::Response rotate_own_subsonic_credential(const state::AppState& state, http::Request& request);
http::Response revoke_own_subsonic_credential(const state::AppState& state, http::Request& request);
http::Response set_subsonic_credential(const state::AppState& state, http::Request& request);
http::Response revoke_subsonic_credential(const state::AppState& state, http::Request& request);

} // namespace tarnwick::api::accounts
