// The notes beside an album or an artist (MusicBrainz id, biography, similar artists) and the
// songs similar to a seed, read from the catalogue and the metadata enrichment cache.

#include "catalog/albums.hpp"
#include "catalog/artists.hpp"
#include "remote/enrichment/artist_enrichment.hpp"
#include "remote/enrichment/similar_songs.hpp"
#include "subsonic/browse/catalog_methods.hpp"
#include "subsonic/elements/catalog_elements.hpp"

namespace tarnwick::subsonic::browse {

subsonic::SubsonicNode get_album_info(const state::AppState& state,
                                      const subsonic::SubsonicPrincipal& caller,
                                      const subsonic::SubsonicParams& params,
                                      std::string_view name) {
    const util::Uuid id = subsonic::param_required_uuid(params, "id");
    const auto found = catalog::album_with_tracks(*state.db, caller.account_id, id);
    subsonic::SubsonicNode node{std::string(name)};
    if (found.album.musicbrainz_id) {
        node.append_child(
            subsonic::SubsonicNode("musicBrainzId").with_content(*found.album.musicbrainz_id));
    }
    return node;
}

subsonic::SubsonicNode get_artist_info(const state::AppState& state,
                                       const subsonic::SubsonicPrincipal& caller,
                                       const subsonic::SubsonicParams& params,
                                       std::string_view name) {
    const std::uint64_t count = subsonic::param_capped(params, "count", 20, 100);
    const util::Uuid id = subsonic::param_required_uuid(params, "id");
    const storage::rows::ArtistSummary artist =
        catalog::artist_by_id(*state.db, caller.account_id, id);
    const storage::rows::ArtistEnrichment enrichment = remote::enrichment::enrichment_of_artist(
        state, artist.artist.name, id, caller.account_id, static_cast<std::size_t>(count));
    subsonic::SubsonicNode node{std::string(name)};
    if (enrichment.bio) {
        const auto& text = enrichment.bio->summary ? enrichment.bio->summary : enrichment.bio->full;
        if (text) {
            node.append_child(subsonic::SubsonicNode("biography").with_content(*text));
        }
    }
    if (enrichment.similar) {
        for (const auto& similar : enrichment.similar->artists) {
            subsonic::SubsonicNode element =
                subsonic::elements::artist_element(similar.artist, similar.album_count);
            element.rename("similarArtist");
            node.append_child(std::move(element));
        }
    }
    return node;
}

SubsonicNode get_similar_songs(const AppState& state, const SubsonicPrincipal& caller,
                               const SubsonicParams& params, std::string_view name) {
    const std::uint64_t count =
        param_capped(params, "count", 50, remote::enrichment::kMaxSimilarSongs);
    const util::Uuid id = param_required_uuid(params, "id");
    SubsonicNode node{std::string(name)};
    for (const auto& song :
         remote::enrichment::similar_songs(state, caller.account_id, id, count)) {
        node.append_child(elements::song_element(song));
    }
    return node;
}

} // namespace tarnwick::subsonic::browse
