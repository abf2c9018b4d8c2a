#pragma once

// Choosing an artist's portrait or banner by upload, and taking the choice back. Owners and
// managers of the artist's library only; anyone else gets the 404 of a missing artist.

#include "http/message.hpp"
#include "state/app_state.hpp"

namespace tarnwick::api::catalog {

// PUT /api/v2/artists/{artist_id}/image/{kind}: 200 with the artist page read after the change.
http::Response put_artist_image(const state::AppState& state, http::Request& request);

// DELETE /api/v2/artists/{artist_id}/image/{kind}: 204, or 404 when nothing was chosen.
http::Response delete_artist_image(const state::AppState& state, http::Request& request);

} // namespace tarnwick::api::catalog
