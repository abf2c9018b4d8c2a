#include "remote/enrichment/providers.hpp"

#include <limits>

#include "config/config_urls.hpp"

namespace tarnwick::remote::enrichment {

std::string require_secure_address(std::string_view address) {
    config::Url parsed;
    try {
        parsed = config::parse_url(address);
    } catch (const config::UrlError&) {
        throw InsecureAddress("not an absolute URL");
    }
    if (parsed.host_kind == config::Url::HostKind::None || parsed.host.empty()) {
        throw InsecureAddress("not an absolute URL");
    }
    if (parsed.scheme == "https" || (parsed.scheme == "http" && config::is_localhost(parsed))) {
        return std::string(address);
    }
    throw InsecureAddress("a key would travel in clear to " + parsed.host +
                          "; the address must be https");
}

namespace {

std::string without_trailing_slash(std::string base) {
    while (base.size() > 1 && base.back() == '/') {
        base.pop_back();
    }
    return base;
}

std::int64_t days_ms(const config::Duration& ttl) {
    const auto ms = ttl.as_millis(); // saturates at the largest signed 64-bit value
    return ms;
}

// The image origins of a provider: a loopback http base stands in for the provider, and then
// its own origin is the only one; otherwise its public image hosts.
http::ImageHosts image_hosts_for(const std::string& base, std::vector<std::string> hosts) {
    http::ImageHosts out;
    try {
        const config::Url parsed = config::parse_url(base);
        if (parsed.scheme == "http" && config::is_localhost(parsed)) {
            out.loopback_origin = parsed.origin();
            return out;
        }
    } catch (const config::UrlError&) {
    }
    out.hosts = std::move(hosts);
    return out;
}

} // namespace

ProviderEndpoints ProviderEndpoints::builtin() {
    ProviderEndpoints e;
    e.lastfm_base = "https://ws.audioscrobbler.com/2.0/";
    e.deezer_base = "https://api.deezer.com";
    e.deezer_image_hosts = {"e-cdns-images.dzcdn.net", "cdn-images.dzcdn.net"};
    e.theaudiodb_base = "https://www.theaudiodb.com/api/v1/json";
    e.theaudiodb_image_hosts = {"r2.theaudiodb.com", "www.theaudiodb.com"};
    return e;
}

std::chrono::nanoseconds connect_timeout_for(const config::Duration& request_timeout) noexcept {
    const std::uint64_t secs = request_timeout.secs / 3;
    const std::uint64_t carried =
        (request_timeout.secs % 3) * 1000000000ull + request_timeout.nanos;
    const std::uint64_t limit =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (secs > limit / 1000000000ull - 1) {
        return std::chrono::nanoseconds::max();
    }
    return std::chrono::nanoseconds(static_cast<std::int64_t>(secs * 1000000000ull + carried / 3));
}

std::shared_ptr<MetadataProviders>
MetadataProviders::from_settings(storage::Database db, const config::MetadataSettings& settings,
                                 const ProviderEndpoints& endpoints,
                                 std::filesystem::path artwork_dir) {
    const auto connect = connect_timeout_for(settings.request_timeout);
    const std::chrono::nanoseconds paced = http::interval_for_rate(settings.rate_per_sec);
    const std::chrono::nanoseconds audiodb_interval = std::chrono::seconds(2);
    std::shared_ptr<MetadataProviders> set(new MetadataProviders(std::move(db)));
    for (const auto which : settings.providers) {
        http::ClientOptions options;
        options.connect_timeout = std::chrono::ceil<std::chrono::milliseconds>(connect);
        options.user_agent = std::string(http::user_agent);
        std::shared_ptr<const http::Client> client;
        try {
            client = http::Client::build(options);
        } catch (const http::ClientBuildError& error) {
            throw ProviderSetError(error.what());
        }
        std::unique_ptr<ProviderClient> entry;
        switch (which) {
        case config::MetadataProvider::LastFm: {
            if (!settings.lastfm_key) {
                throw ProviderSetError("metadata provider lastfm is configured without a key");
            }
            entry = std::make_unique<ProviderClient>(storage::metadata::Provider::LastFm, paced);
            try {
                entry->base = require_secure_address(endpoints.lastfm_base);
            } catch (const InsecureAddress& error) {
                throw ProviderSetError(error.what());
            }
            entry->key = *settings.lastfm_key;
            break;
        }
        case config::MetadataProvider::Deezer:
            if (!settings.images) {
                continue; // the client built for it is dropped
            }
            entry = std::make_unique<ProviderClient>(storage::metadata::Provider::Deezer, paced);
            entry->base = without_trailing_slash(endpoints.deezer_base);
            entry->image_hosts = image_hosts_for(entry->base, endpoints.deezer_image_hosts);
            break;
        case config::MetadataProvider::TheAudioDb:
            if (!settings.images) {
                continue;
            }
            if (!settings.theaudiodb_key) {
                throw ProviderSetError("metadata provider theaudiodb is configured without a key");
            }
            entry = std::make_unique<ProviderClient>(storage::metadata::Provider::TheAudioDb,
                                                     audiodb_interval);
            try {
                entry->base = require_secure_address(endpoints.theaudiodb_base);
            } catch (const InsecureAddress&) {
                throw ProviderSetError("the TheAudioDB address is not https");
            }
            entry->key = *settings.theaudiodb_key;
            entry->image_hosts = image_hosts_for(entry->base, endpoints.theaudiodb_image_hosts);
            break;
        }
        entry->client = std::move(client);
        set->providers_.push_back(std::move(entry));
    }
    if (set->providers_.empty()) {
        return nullptr;
    }
    set->artwork_dir = std::move(artwork_dir);
    // Nanoseconds hold about 292 years; a longer setting is as good as no bound.
    set->request_timeout = std::chrono::seconds(std::min<std::uint64_t>(
                               settings.request_timeout.secs, 9000000000ull)) +
                           std::chrono::nanoseconds(settings.request_timeout.nanos);
    set->connect_timeout = connect;
    set->hit_ttl_ms = days_ms(settings.ttl);
    set->miss_ttl_ms = days_ms(settings.miss_ttl);
    return set;
}

ProviderClient* MetadataProviders::find(storage::metadata::Provider provider) const noexcept {
    for (const auto& entry : providers_) {
        if (entry->provider == provider) {
            return entry.get();
        }
    }
    return nullptr;
}

std::shared_ptr<MetadataProviders>
metadata_providers_from_config(const storage::Database& db,
                               const config::MetadataSettings& settings,
                               const std::filesystem::path& artwork_dir) {
    ProviderEndpoints endpoints = ProviderEndpoints::builtin();
    // A configured base replaces the built-in one and must itself be a secure address: https,
    // or http to this machine only.
    const auto replace = [](std::string& base, const std::optional<std::string>& configured,
                            std::optional<std::string_view> refusal = std::nullopt) {
        if (!configured) {
            return;
        }
        try {
            base = require_secure_address(*configured);
        } catch (const InsecureAddress& error) {
            throw ProviderSetError(refusal ? std::string(*refusal) : std::string(error.what()));
        }
    };
    replace(endpoints.lastfm_base, settings.lastfm_url);
    replace(endpoints.deezer_base, settings.deezer_url);
    replace(endpoints.theaudiodb_base, settings.theaudiodb_url,
            "the TheAudioDB address is not https");
    return MetadataProviders::from_settings(db, settings, endpoints, artwork_dir);
}

} // namespace tarnwick::remote::enrichment
