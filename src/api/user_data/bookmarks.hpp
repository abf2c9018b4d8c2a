#pragma once

#include "http/message.hpp"
#include "state/app_state.hpp"

// The bookmark routes: the account's track bookmarks listed, one set or removed. `{track_id}`
// takes a podcast episode's id as readily (its bookmark is kept apart and never listed here).
// Path and body are decoded before the caller is authenticated.
namespace tarnwick::api::user_data {

http::Response list_bookmarks(const state::AppState& state, http::Request& request);
http::Response set_bookmark(const state::AppState& state, http::Request& request);
http::Response delete_bookmark(const state::AppState& state, http::Request& request);

} // namespace tarnwick::api::user_data
