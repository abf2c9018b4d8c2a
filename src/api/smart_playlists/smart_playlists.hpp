#pragma once

#include "http/message.hpp"
#include "state/app_state.hpp"

// The smart-playlist routes: list, read one (evaluated now), create, update, preview unsaved
// rules, delete. Bodies, paths and queries are decoded before the caller is authenticated at
// the route's level; none of these writes is journalled.
namespace tarnwick::api::smart_playlists {

http::Response list_smart_playlists(const state::AppState& state, http::Request& request);
http::Response get_smart_playlist(const state::AppState& state, http::Request& request);
http::Response create_smart_playlist(const state::AppState& state, http::Request& request);
http::Response update_smart_playlist(const state::AppState& state, http::Request& request);
http::Response preview_smart_playlist(const state::AppState& state, http::Request& request);
http::Response delete_smart_playlist(const state::AppState& state, http::Request& request);

} // namespace tarnwick::api::smart_playlists
