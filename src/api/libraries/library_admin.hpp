#pragma once

#include <optional>

#include "http/message.hpp"
#include "state/app_state.hpp"

// The library administration endpoints beyond the list, the creation and the scans: a library's
// settings and their edit, its change feed with the devices' acknowledgements, and its missing
// tracks with their purge and restore.
//
// They run in the libraries' frame (inputs decoded before the caller is known, then the caller,
// then the library), except that the edit decides its own access level from its body. A
// refused standing reads as no library (404).
namespace tarnwick::api::libraries {

// GET /api/v2/libraries/{library_id}/settings (administrators, member or not).
http::Response library_settings(const state::AppState& state, http::Request& request);
// PATCH /api/v2/libraries/{library_id}: a rename needs write access, any other change admin
// access; 200 with the id of the scan the edit queued, or null.
http::Response update_library(const state::AppState& state, http::Request& request);
// DELETE /api/v2/libraries/{library_id} (administrators): `confirm` must be the name, byte for
// byte; 200 with what the library held.
http::Response delete_library(const state::AppState& state, http::Request& request);
// GET /api/v2/libraries/{library_id}/events: one page of the feed after a cursor (members).
http::Response library_events(const state::AppState& state, http::Request& request);
// PUT /api/v2/libraries/{library_id}/events/ack: 204, or 422 whatever the reason of a refusal.
http::Response library_events_ack(const state::AppState& state, http::Request& request);

// GET /api/v2/libraries/{library_id}/tree: one level of the library's folders on disk (members).
http::Response library_tree(const state::AppState& state, http::Request& request);
// A level kept for the caller (`library_tree` remembers each while the tables it read stand),
// answered on the I/O side; nothing when none is kept.
std::optional<http::Response> library_tree_at_once(const state::AppState& state,
                                                   http::Request& request);

// GET /api/v2/libraries/{library_id}/unavailable-tracks (administrators, owners, managers).
http::Response unavailable_tracks(const state::AppState& state, http::Request& request);
// POST /api/v2/libraries/{library_id}/unavailable-tracks/purge: marks them, or deletes them
// when no grace window is set.
http::Response purge_unavailable_tracks(const state::AppState& state, http::Request& request);
// GET /api/v2/libraries/{library_id}/purged-tracks: those still inside the grace window.
http::Response purged_tracks(const state::AppState& state, http::Request& request);
// POST /api/v2/libraries/{library_id}/purged-tracks/restore.
http::Response restore_purged_tracks(const state::AppState& state, http::Request& request);

} // namespace tarnwick::api::libraries
