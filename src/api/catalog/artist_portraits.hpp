#pragma once

// Choosing an artist's portrait from Deezer: the candidates of a portrait search (each with a
// preview the server fetched and holds) and the pick of one by its Deezer id. Owners and
// managers of the artist's library only; 404 for anyone else and wherever Deezer is not
// configured.

#include <string>

#include "http/message.hpp"
#include "state/app_state.hpp"
#include "storage/rows/user_rows.hpp"
#include "json/fit.hpp"

namespace tarnwick::api::catalog {

// The query of the candidates list: `q`, required.
extern const json::RecordDecl candidates_query;

// One candidate: `artwork_hash`, `deezer_id`, `fans` (left out when Deezer gave none), `name`.
void to_json(std::string& out, const storage::rows::ArtistImageCandidate& candidate);

// GET /api/v2/artists/{artist_id}/image/candidates?q=...: 200 with up to 20 candidates.
http::Response list_artist_image_candidates(const state::AppState& state, http::Request& request);

// PUT /api/v2/artists/{artist_id}/image/portrait/deezer: 200 with the artist page after the pick.
http::Response put_artist_deezer_portrait(const state::AppState& state, http::Request& request);

} // namespace tarnwick::api::catalog
