#pragma once

#include "http/message.hpp"
#include "state/app_state.hpp"

// Moving or removing one entry of the caller's playlist by the position it is shown at,
// guarded by the track the client shows there.
namespace tarnwick::api::playlists {

http::Response move_playlist_entry(const state::AppState& state, http::Request& request);
http::Response remove_playlist_entry(const state::AppState& state, http::Request& request);

} // namespace tarnwick::api::playlists
