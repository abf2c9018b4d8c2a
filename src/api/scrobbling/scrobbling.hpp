#pragma once

#include "http/message.hpp"
#include "state/app_state.hpp"

// The scrobbling endpoints: an account's links with their health, the declared destinations,
// linking and unlinking one, the uncertain queue with its two answers, and both halves of the
// Last.fm browser journey. The callback is the one route without a bearer credential: the
// journey cookie names its browser; every other caller arrives authenticated at its route's
// level.
namespace tarnwick::api::scrobbling {

http::Response list_scrobble_links(const state::AppState& state, http::Request& request);
http::Response list_scrobble_destinations(const state::AppState& state, http::Request& request);
http::Response link_scrobble(const state::AppState& state, http::Request& request);
http::Response unlink_scrobble(const state::AppState& state, http::Request& request);
http::Response list_uncertain_scrobbles(const state::AppState& state, http::Request& request);
http::Response retry_uncertain_scrobble(const state::AppState& state, http::Request& request);
http::Response discard_uncertain_scrobble(const state::AppState& state, http::Request& request);
http::Response authorize_lastfm(const state::AppState& state, http::Request& request);
http::Response lastfm_callback(const state::AppState& state, http::Request& request);

} // namespace tarnwick::api::scrobbling
