#include "remote/scrobbling/scrobble_destinations.hpp"

#include "remote/remote_state.hpp"
#include "remote/scrobbling/lastfm.hpp"
#include "remote/scrobbling/listenbrainz.hpp"
#include "remote/scrobbling/maloja.hpp"
#include "util/service_error.hpp"
#include "util/start_error.hpp"

namespace tarnwick::remote::scrobbling {

void register_adapters(RemoteClients& clients, const config::ScrobbleSettings& settings) {
    auto adapters = std::make_shared<AdapterMap>();
    auto authorizers =
        std::make_shared<std::map<std::string, std::shared_ptr<const LastFmAuthorizer>>>();
    const std::chrono::milliseconds timeout(settings.request_timeout.as_millis());
    for (const config::ScrobbleDestination& destination : settings.destinations) {
        if (destination.provider == ScrobbleProvider::LastFm && !settings.lastfm_application) {
            continue; // no application: the destination waits without an adapter
        }
        try {
            auto http = http::build_destination_client(timeout);
            std::shared_ptr<const ScrobbleAdapter> adapter;
            switch (destination.provider) {
            case ScrobbleProvider::ListenBrainz:
                adapter = new_listenbrainz_client(std::move(http), destination.base_url);
                break;
            case ScrobbleProvider::Maloja:
                adapter = new_maloja_client(std::move(http), destination.base_url);
                break;
            case ScrobbleProvider::LastFm: {
                auto client = new_lastfm_client(std::move(http), destination.base_url,
                                                settings.lastfm_application->api_key,
                                                settings.lastfm_application->secret, timeout);
                (*authorizers)[destination.name] = client;
                adapter = std::move(client);
                break;
            }
            }
            (*adapters)[{destination.provider, destination.name}] = std::move(adapter);
        } catch (const config::ReasonError& error) {
            throw util::StartError(
                "the configured " + std::string(config::provider_name(destination.provider)) +
                " destination " + destination.name + " is unusable: " + error.what());
        }
    }
    clients.scrobble_adapters = std::move(adapters);
    clients.lastfm_authorizers = std::move(authorizers);
}

std::shared_ptr<const LastFmAuthorizer> authorizer_for(const RemoteClients& clients,
                                                       std::string_view destination) {
    if (clients.lastfm_authorizers) {
        const auto found = clients.lastfm_authorizers->find(std::string(destination));
        if (found != clients.lastfm_authorizers->end()) {
            return found->second;
        }
    }
    throw util::ServiceError::unavailable();
}

} // namespace tarnwick::remote::scrobbling
