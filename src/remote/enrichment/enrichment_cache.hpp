#pragma once

// The read side of the artist metadata cache: what each configured provider has cached about a
// name, in the operator's order. On the way it asks for a background lookup of every provider
// whose answer is missing or expired, and gives every artist row of the name the cached
// portrait and fanart it does not show yet. It never waits for a provider.
//
//     auto rows = enrichment::cached_artist(providers, artist.name, request.context.deadline);

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "remote/enrichment/providers.hpp"
#include "storage/metadata/enrichment_picks.hpp"

namespace tarnwick::remote::enrichment {

inline constexpr std::string_view cache_log_target = "tarnwick_server::remote::enrichment::handle";

// Empty without a handle or for a name without letters or digits (nothing read or started).
// Throws `storage::Error` when the rows cannot be read or decoded (an outcome other than
// "hit" or "miss": "unknown enrichment outcome {outcome}"). The link writes wait for the write
// lock until `deadline` at most; a failed link is a warning, never the call's failure.
std::vector<storage::metadata::MetadataArtistRow>
cached_artist(const std::shared_ptr<MetadataProviders>& providers, std::string_view display_name,
              std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

} // namespace tarnwick::remote::enrichment
