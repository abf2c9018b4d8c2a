#pragma once

#include "http/message.hpp"
#include "state/app_state.hpp"

// An account's own transcoding profile: its rows with the client names it has streamed with,
// the write of one row and its removal. The caller arrives authenticated at the route's level.
namespace tarnwick::api::transcoding {

http::Response get_transcoding_profiles(const state::AppState& state, http::Request& request);
http::Response put_transcoding_profile(const state::AppState& state, http::Request& request);
http::Response delete_transcoding_profile(const state::AppState& state, http::Request& request);

} // namespace tarnwick::api::transcoding
