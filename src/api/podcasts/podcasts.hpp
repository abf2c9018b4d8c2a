#pragma once

// The podcast endpoints: the podcasts page, one channel with its episodes, subscribing, the
// refresh of every channel and the removal of one; the newest episodes, one episode, its
// download and its deletion. Reads serve every account; the writes answer 404 to an account that
// may not manage podcasts, before anything is fetched or changed.

#include "http/message.hpp"
#include "state/app_state.hpp"

namespace tarnwick::api::podcasts {

http::Response podcast_overview(const state::AppState& state, http::Request& request);
http::Response get_podcast_channel(const state::AppState& state, http::Request& request);
http::Response create_podcast_channel(const state::AppState& state, http::Request& request);
http::Response refresh_podcasts(const state::AppState& state, http::Request& request);
http::Response delete_podcast_channel(const state::AppState& state, http::Request& request);
http::Response newest_podcast_episodes(const state::AppState& state, http::Request& request);
http::Response get_podcast_episode(const state::AppState& state, http::Request& request);
http::Response download_podcast_episode(const state::AppState& state, http::Request& request);
http::Response delete_podcast_episode(const state::AppState& state, http::Request& request);

} // namespace tarnwick::api::podcasts
