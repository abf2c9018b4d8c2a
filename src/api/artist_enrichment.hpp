#pragma once

// The artist page as the enrichment service completes it. No enrichment engine runs in this
// build: the enrichment reads nothing and reports "disabled".

#include <cstddef>
#include <string_view>

#include "api/catalog_json.hpp"
#include "services/app_state.hpp"
#include "storage/rows/catalog_rows.hpp"
#include "util/uuid.hpp"

namespace tarnwick::artist_enrichment {

// How many similar artists the artist page asks for.
inline constexpr std::size_t kSimilarArtists = 20;

// What enrichment holds about the artist for the account.
ArtistEnrichment enrichment_of_artist(const services::AppState& state, std::string_view name,
                                      const util::Uuid& artist_id, const util::Uuid& account,
                                      std::size_t similar_limit);

// The artist page: the catalogue page, `appears_on` and the enrichment, always all three.
struct ArtistPage {
    ArtistDetail detail;
    ArtistEnrichment enrichment;
};

// NotFound when the account cannot see the artist; any step's failure fails the page.
ArtistPage artist_detail(const services::AppState& state, const util::Uuid& account,
                         const util::Uuid& artist_id);

} // namespace tarnwick::artist_enrichment
