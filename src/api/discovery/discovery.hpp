#pragma once

// The discovery endpoints: today's mixes, one mix with its songs, similar songs and the
// listening statistics.

#include "http/message.hpp"
#include "state/app_state.hpp"

namespace tarnwick::api::discovery {

http::Response list_mixes(const state::AppState& state, http::Request& request);
http::Response get_mix(const state::AppState& state, http::Request& request);
http::Response list_similar_songs(const state::AppState& state, http::Request& request);
http::Response get_listening_stats(const state::AppState& state, http::Request& request);

} // namespace tarnwick::api::discovery
