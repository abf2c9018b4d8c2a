#pragma once

// The Subsonic podcast methods: getPodcasts, getNewestPodcasts, getPodcastEpisode,
// refreshPodcasts, createPodcastChannel, deletePodcastChannel, deletePodcastEpisode and
// downloadPodcastEpisode. Channels and episodes are the server's; only the position shown with
// an episode is the caller's. The five that change something are podcast management: an
// account that may not manage podcasts is refused (50) before any parameter is read, because a
// listener could otherwise remove every channel with its files or make the server fetch any
// address.

#include <string_view>

#include "state/app_state.hpp"
#include "subsonic/credential_inputs.hpp"
#include "subsonic/params.hpp"
#include "subsonic/tree.hpp"

namespace tarnwick::subsonic::podcasts {

// A refused subscription's message, followed by ": " and the refusal's reason word.
inline constexpr std::string_view feed_unreadable = "The podcast feed could not be fetched or read";

// The handler of the eight names (the dispatcher's last argument).
SubsonicNode podcast_method(const state::AppState& state, const SubsonicPrincipal& caller,
                            const SubsonicParams& params, std::string_view name);

} // namespace tarnwick::subsonic::podcasts
