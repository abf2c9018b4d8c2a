#pragma once

#include "library/library_state.hpp"
#include "remote/enrichment/providers.hpp"
#include "remote/lyrics/lrclib.hpp"
#include "remote/scrobbling/lastfm.hpp"
#include "remote/scrobbling/scrobble_adapter.hpp"
#include "services/service_state.hpp"

#include <map>
#include <memory>
#include <string>

namespace tarnwick::remote::enrichment {
class SearchRunner;
}
namespace tarnwick::remote::update {
class UpdateCheckClient;
}

namespace tarnwick::remote {

// The outbound clients, shared by every copy of the state: boot fills them before any task
// starts, and the provider slots may be replaced while the server runs.
struct RemoteClients {
    std::shared_ptr<services::ProviderSlot<enrichment::MetadataProviders>> metadata_providers =
        std::make_shared<services::ProviderSlot<enrichment::MetadataProviders>>();
    std::shared_ptr<services::ProviderSlot<lyrics::LrclibClient>> lyrics_client =
        std::make_shared<services::ProviderSlot<lyrics::LrclibClient>>();
    // The scrobble adapters by (provider, destination name) and the Last.fm authorisers by
    // destination name, registered by boot (scrobbling::register_adapters) before any task
    // starts and only read afterwards; none outside a booted server.
    std::shared_ptr<const scrobbling::AdapterMap> scrobble_adapters;
    std::shared_ptr<
        const std::map<std::string, std::shared_ptr<const scrobbling::LastFmAuthorizer>>>
        lastfm_authorizers;
    std::shared_ptr<update::UpdateCheckClient> update_check_client; // none when unbuilt
    // The workers of portrait searches; boot makes it, serve runs it.
    std::shared_ptr<enrichment::SearchRunner> portrait_searches;
};

// What the remote module's functions reach: everything below it and the outbound clients.
// A function that uses no client takes services::ServiceState instead.
struct RemoteState : library::LibraryState {
    std::shared_ptr<RemoteClients> remote = std::make_shared<RemoteClients>();
};

void set_metadata_providers(RemoteClients& clients,
                            std::shared_ptr<enrichment::MetadataProviders> providers);
void replace_provider_handle(RemoteClients& clients, std::shared_ptr<lyrics::LrclibClient> client);

} // namespace tarnwick::remote
