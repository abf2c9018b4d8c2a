#pragma once

// Boot's building of the scrobble adapters: one destination client and one adapter per declared
// destination, in configuration order; a Last.fm destination only with the application key and
// secret configured, and then also registered as that destination's authoriser.

#include "config/config.hpp"

namespace tarnwick::services {
struct DomainServices;
}

namespace tarnwick::remote::scrobbling {

// Fills `scrobble_adapters` and `lastfm_authorizers`. Throws StartError "the configured
// {provider} destination {name} is unusable: {error}" when a destination cannot be served.
void register_adapters(services::DomainServices& services,
                       const config::ScrobbleSettings& settings);

} // namespace tarnwick::remote::scrobbling
