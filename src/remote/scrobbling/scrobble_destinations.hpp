#pragma once

// Boot's building of the scrobble adapters: one destination client and one adapter per declared
// destination, in configuration order; a Last.fm destination only with the application key and
// secret configured, and then also registered as that destination's authoriser.

#include "config/config.hpp"

#include <memory>
#include <string_view>

namespace tarnwick::remote {
struct RemoteClients;
}

namespace tarnwick::remote::scrobbling {

// Fills `scrobble_adapters` and `lastfm_authorizers`. Throws StartError "the configured
// {provider} destination {name} is unusable: {error}" when a destination cannot be served.
void register_adapters(RemoteClients& clients, const config::ScrobbleSettings& settings);

class LastFmAuthorizer;

// The shared authoriser of a declared Last.fm destination; ServiceError Unavailable when the
// name has none (also when it is not a declared Last.fm destination).
std::shared_ptr<const LastFmAuthorizer> authorizer_for(const RemoteClients& clients,
                                                       std::string_view destination);

} // namespace tarnwick::remote::scrobbling
