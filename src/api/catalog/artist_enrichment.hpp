#pragma once

// The artist page as enrichment completes it: the catalogue page beside what enrichment holds
// about the artist (remote/artist_enrichment.hpp).

#include "api/catalog/catalog_json.hpp"
#include "remote/enrichment/artist_enrichment.hpp"
#include "state/app_state.hpp"
#include "storage/rows/catalog_rows.hpp"
#include "util/uuid.hpp"

namespace tarnwick::api::catalog {

// The artist page: the catalogue page, `appears_on` and the enrichment, always all three.
struct ArtistPage {
    storage::rows::ArtistDetail detail;
    storage::rows::ArtistEnrichment enrichment;
};

// NotFound when the account cannot see the artist; any step's failure fails the page. The
// cache's link writes give up at `deadline`.
ArtistPage artist_detail(const state::AppState& state, const util::Uuid& account,
                         const util::Uuid& artist_id,
                         remote::enrichment::Deadline deadline = std::nullopt);

} // namespace tarnwick::api::catalog
