#include "remote/remote_state.hpp"

namespace tarnwick::remote {

void set_metadata_providers(RemoteClients& clients,
                            std::shared_ptr<enrichment::MetadataProviders> providers) {
    clients.metadata_providers->replace(std::move(providers));
}

void replace_provider_handle(RemoteClients& clients, std::shared_ptr<lyrics::LrclibClient> client) {
    clients.lyrics_client->replace(std::move(client));
}

} // namespace tarnwick::remote
