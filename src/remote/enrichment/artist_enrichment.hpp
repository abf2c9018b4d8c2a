#pragma once

// What enrichment holds about an artist for one account: what the metadata providers cached
// about the artist's name, merged field by field in the operator's order of providers, with a
// state that tells "disabled", "pending", "ready" and "none" apart, and the provider's
// neighbours that the account can see. Only the cache is read; the cache read asks for the
// refreshes. The artist page (JSON API) and the Subsonic artist notes both read it here.

#include <chrono>
#include <cstddef>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "remote/remote_state.hpp"
#include "storage/metadata/enrichment_picks.hpp"
#include "storage/rows/catalog_rows.hpp"
#include "util/uuid.hpp"

namespace tarnwick::remote::enrichment {

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// How many similar artists the artist page asks for.
inline constexpr std::size_t kSimilarArtists = 20;
// The limit meaning "no cap".
inline constexpr std::size_t kNoCap = std::numeric_limits<std::size_t>::max();

// The neighbours of the first provider row (not a miss) whose list names artists the account
// can see: those artists in the provider's rank order, each once, at most `limit`; none when no
// row yields one or `limit` is 0. Failures are `ServiceError::Database`.
std::optional<storage::rows::EnrichedSimilar>
similar_artists(const services::ServiceState& state,
                const std::vector<storage::metadata::MetadataArtistRow>& rows,
                std::string_view canonical_name, const util::Uuid& account, std::size_t limit);

// What enrichment holds about the artist for the account; "disabled" without reading anything
// when enrichment is off.
storage::rows::ArtistEnrichment
enrichment_of_artist(const remote::RemoteState& state, std::string_view name,
                     const util::Uuid& artist_id, const util::Uuid& account,
                     std::size_t similar_limit, Deadline deadline = std::nullopt);

} // namespace tarnwick::remote::enrichment
