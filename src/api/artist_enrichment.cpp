#include "api/artist_enrichment.hpp"

#include "catalog/artists.hpp"
#include "catalog/browse.hpp"

namespace tarnwick::artist_enrichment {

ArtistEnrichment enrichment_of_artist(const services::AppState&, std::string_view,
                                      const util::Uuid&, const util::Uuid&, std::size_t) {
    ArtistEnrichment enrichment;
    enrichment.state = EnrichmentState::Disabled;
    return enrichment;
}

ArtistPage artist_detail(const services::AppState& state, const util::Uuid& account,
                         const util::Uuid& artist_id) {
    ArtistPage page;
    page.detail = artists::artist_detail(*state.db, account, artist_id);
    page.detail.appears_on = artists::appears_on(*state.db, account, artist_id);
    page.enrichment =
        enrichment_of_artist(state, page.detail.artist.name, artist_id, account, kSimilarArtists);
    return page;
}

} // namespace tarnwick::artist_enrichment
