#pragma once

#include "media/tools.hpp"
#include "remote/oidc/oidc_provider.hpp"
#include "remote/remote_state.hpp"

#include <memory>

namespace tarnwick::state {

// The application state: the one record through which request handlers, background tasks and
// command-line commands reach everything the running server shares. Boot builds it once; every
// member is either a small copied value or a shared handle, so copying it is cheap and every
// copy shares the same pool, locks, maps, semaphores and clients.
//
// Each module below reaches only its share of it, through the record its layer adds:
// services::ServiceState (the database, configuration, authentication, caches and locks),
// library::LibraryState (the scanner), remote::RemoteState (the outbound clients). This one adds
// what no module below reaches through a state: the media tools (handed to the streams
// explicitly) and the identity provider.
struct AppState : remote::RemoteState {
    std::shared_ptr<media::MediaTools> media;
    std::shared_ptr<remote::oidc::OidcProvider> oidc; // none unless configured
};

} // namespace tarnwick::state
