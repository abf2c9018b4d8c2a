#pragma once

#include "http/message.hpp"
#include "services/app_state.hpp"

// The bookmark routes: the account's track bookmarks listed, one set or removed. `{track_id}`
// takes a podcast episode's id as readily (its bookmark is kept apart and never listed here).
// Path and body are decoded before the caller is authenticated.
namespace tarnwick::api::user_data {

http::Response list_bookmarks(const services::AppState& state, http::Request& request);
http::Response set_bookmark(const services::AppState& state, http::Request& request);
http::Response delete_bookmark(const services::AppState& state, http::Request& request);

} // namespace tarnwick::api::user_data
