#pragma once

#include "config/config.hpp"
#include "config/config_values.hpp"

// The section readers of the configuration, called by load_config in reading order.
namespace tarnwick::config {

// Scrobbling: the outbox numbers are read by load_config; these read the rest.
std::vector<ScrobbleDestination> read_scrobble_destinations(ScrobbleProvider provider,
                                                            std::string_view variable,
                                                            std::string_view text,
                                                            bool allow_plaintext);
void read_scrobble_targets(const Reader& reader, ScrobbleSettings& settings);

MetadataSettings read_metadata(const Reader& reader);
LyricsSettings read_lyrics(const Reader& reader);
PodcastSettings read_podcasts(const Reader& reader, const std::filesystem::path& data_dir);

UpdateCheckSettings read_update_check(const Reader& reader);
std::vector<IpNetwork> read_ip_networks(std::string_view variable, std::string_view text);
std::vector<IpNetwork> read_trusted_proxies(const Reader& reader);
std::optional<IngressSettings> read_ingress(const Reader& reader);
std::optional<OidcSettings> read_oidc(const Reader& reader,
                                      const std::optional<std::string>& public_url);
std::optional<std::string> check_setup_token(const Reader& reader);
std::vector<std::string> read_allowed_origins(const Reader& reader);
// Accepts https, and http only on a loopback host.
void require_https_url(std::string_view variable, std::string_view value);

PidSpec read_pid_spec(const Reader& reader, std::string_view variable,
                      std::string_view default_text, bool allow_albumid);

} // namespace tarnwick::config
