#pragma once

#include "http/message.hpp"
#include "state/app_state.hpp"

// The music-video routes of the media table: the clip the scanner found beside a track, played
// by a member with a credential or a ticket. Every refusal is a bodiless media answer.
namespace tarnwick::api::media {

http::Response clip_for_track(const state::AppState& state, http::Request& request);
http::Response create_clip_ticket(const state::AppState& state, http::Request& request);
http::Response clip_with_ticket(const state::AppState& state, http::Request& request);

} // namespace tarnwick::api::media
