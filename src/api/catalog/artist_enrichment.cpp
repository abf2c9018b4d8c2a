#include "api/catalog/artist_enrichment.hpp"

#include "catalog/artists.hpp"
#include "catalog/browse.hpp"

namespace tarnwick::api::catalog {

ArtistPage artist_detail(const state::AppState& state, const util::Uuid& account,
                         const util::Uuid& artist_id, remote::enrichment::Deadline deadline) {
    ArtistPage page;
    page.detail = tarnwick::catalog::artist_detail(*state.db, account, artist_id);
    page.detail.appears_on = tarnwick::catalog::appears_on(*state.db, account, artist_id);
    page.enrichment =
        remote::enrichment::enrichment_of_artist(state, page.detail.artist.name, artist_id, account,
                                                 remote::enrichment::kSimilarArtists, deadline);
    return page;
}

} // namespace tarnwick::api::catalog
