#include "api/catalog/artist_enrichment.hpp"

#include "catalog/artists.hpp"
#include "catalog/browse.hpp"

namespace tarnwick::artist_enrichment {

ArtistPage artist_detail(const services::AppState& state, const util::Uuid& account,
                         const util::Uuid& artist_id, Deadline deadline) {
    ArtistPage page;
    page.detail = artists::artist_detail(*state.db, account, artist_id);
    page.detail.appears_on = artists::appears_on(*state.db, account, artist_id);
    page.enrichment = enrichment_of_artist(state, page.detail.artist.name, artist_id, account,
                                           kSimilarArtists, deadline);
    return page;
}

} // namespace tarnwick::artist_enrichment
