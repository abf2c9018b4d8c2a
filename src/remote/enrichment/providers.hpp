#pragma once

// The metadata provider set, built once at boot from the metadata settings: one client per
// configured provider in the operator's order, each with its API base, key, image origins and
// rate gate. No provider left means no set at all, and enrichment is off.
//
//     auto providers = enrichment::metadata_providers_from_config(db, config.metadata, dir);
//     if (providers) services::set_metadata_providers(*domain, providers);
//     if (const auto* deezer = providers->find(enrichment::Provider::Deezer)) { ... }

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "remote/enrichment/enrichment_lanes.hpp"
#include "remote/http/image_fetch.hpp"
#include "remote/http/outbound.hpp"
#include "remote/http/rate_gate.hpp"
#include "storage/database.hpp"
#include "storage/metadata/enrichment_picks.hpp"

namespace tarnwick::remote::enrichment {

// The address refused by `require_secure_address`: "not an absolute URL", or "a key would
// travel in clear to {host}; the address must be https".
class InsecureAddress : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Accepts an absolute https URL with a host, or http to localhost, 127.0.0.0/8 or [::1]; gives
// the address unchanged. Throws InsecureAddress.
std::string require_secure_address(std::string_view address);

// The built-in addresses of the three services.
struct ProviderEndpoints {
    std::string lastfm_base;
    std::string deezer_base;
    std::vector<std::string> deezer_image_hosts;
    std::string theaudiodb_base;
    std::vector<std::string> theaudiodb_image_hosts;

    static ProviderEndpoints builtin();
};

// A failure that ends start-up, with its fixed text.
class ProviderSetError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ProviderClient {
    ProviderClient(storage::metadata::Provider provider, std::chrono::nanoseconds gate_interval)
        : provider(provider), gate(gate_interval) {}

    storage::metadata::Provider provider;
    std::string base; // no trailing "/"
    std::string key;
    std::shared_ptr<const http::Client> client;
    http::ImageHosts image_hosts;
    http::RateGate gate;
};

class MetadataProviders {
public:
    // None when no provider remains; throws ProviderSetError (or http::ClientBuildError's
    // text as ProviderSetError) on the first failure.
    static std::shared_ptr<MetadataProviders>
    from_settings(storage::Database db, const config::MetadataSettings& settings,
                  const ProviderEndpoints& endpoints, std::filesystem::path artwork_dir);

    // The configured client of a provider, or nothing.
    ProviderClient* find(storage::metadata::Provider provider) const noexcept;
    std::size_t size() const noexcept { return providers_.size(); }
    const std::vector<std::unique_ptr<ProviderClient>>& providers() const noexcept {
        return providers_;
    }

    storage::Database db;
    std::filesystem::path artwork_dir;
    std::chrono::nanoseconds request_timeout{0};
    std::chrono::nanoseconds connect_timeout{0};
    std::int64_t hit_ttl_ms = 0;
    std::int64_t miss_ttl_ms = 0;
    // The background lookups, one lane per provider; boot sets them once the engine is wired,
    // and without them reads start nothing.
    std::shared_ptr<LookupLanes> lanes;

private:
    explicit MetadataProviders(storage::Database database) : db(std::move(database)) {}
    std::vector<std::unique_ptr<ProviderClient>> providers_;
};

// The request time-out divided by three, to the nanosecond.
std::chrono::nanoseconds connect_timeout_for(const config::Duration& request_timeout) noexcept;

// The built-in endpoints, with any configured base put in place of its built-in one.
std::shared_ptr<MetadataProviders>
metadata_providers_from_config(const storage::Database& db,
                               const config::MetadataSettings& settings,
                               const std::filesystem::path& artwork_dir);

} // namespace tarnwick::remote::enrichment
