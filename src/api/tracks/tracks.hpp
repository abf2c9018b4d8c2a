#pragma once

// A library's tracks as files, one track as the catalogue shows it, and its metadata
// correction: the list and the detail, what the file says beside the correction, and the patch.
// Paths, the list's query and the patch body are decoded (and refused) before the caller is
// authenticated.

#include <optional>
#include <string>

#include "catalog/track_reads.hpp"
#include "http/message.hpp"
#include "state/app_state.hpp"
#include "storage/rows/track_rows.hpp"

namespace tarnwick::api::tracks {

// One `TrackRecord` object: the `track` row's own values, `available` last.
void to_json(std::string& out, const storage::rows::TrackRecord& track);
// `TrackDetail`: every `SongItem` member, then `relative_path`.
void detail_to_json(std::string& out, const storage::rows::SongItem& song);
// `TrackOverrides`: `source`, then `overrides` (null where a field is not corrected).
void to_json(std::string& out, const tarnwick::catalog::TrackOverrides& overrides);

// GET /api/v2/libraries/{library_id}/tracks[?q=&offset=&limit=]
http::Response list_tracks(const state::AppState& state, http::Request& request);
// The same answer on the I/O side, for a caller verified since the last commit, when that page
// was read for the account since then (and, when compressed, in that coding); else nothing.
std::optional<http::Response> list_tracks_at_once(const state::AppState& state,
                                                  http::Request& request);
// GET /api/v2/tracks/{track_id}
http::Response get_track(const state::AppState& state, http::Request& request);
// GET /api/v2/tracks/{track_id}/overrides
http::Response get_track_overrides(const state::AppState& state, http::Request& request);
// PATCH /api/v2/tracks/{track_id} with a `TrackMetadataPatch`; the optional
// `x-tarnwick-device-id` becomes the origin device of the change's event.
http::Response update_track(const state::AppState& state, http::Request& request);

} // namespace tarnwick::api::tracks
