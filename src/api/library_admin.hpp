#pragma once

#include "http/message.hpp"
#include "services/app_state.hpp"

// The library administration endpoints beyond the list, the creation and the scans: a library's
// settings and their edit, and its change feed with the devices' acknowledgements.
//
// They run in the libraries' frame (inputs decoded before the caller is known, then the caller,
// then the library), except that the edit decides its own access level from its body. A
// refused standing reads as no library (404).
namespace tarnwick::library_admin {

// GET /api/v2/libraries/{library_id}/settings (administrators, member or not).
http::Response library_settings(const services::AppState& state, http::Request& request);
// PATCH /api/v2/libraries/{library_id}: a rename needs write access, any other change admin
// access; 200 with the id of the scan the edit queued, or null.
http::Response update_library(const services::AppState& state, http::Request& request);
// GET /api/v2/libraries/{library_id}/events: one page of the feed after a cursor (members).
http::Response library_events(const services::AppState& state, http::Request& request);
// PUT /api/v2/libraries/{library_id}/events/ack: 204, or 422 whatever the reason of a refusal.
http::Response library_events_ack(const services::AppState& state, http::Request& request);

} // namespace tarnwick::library_admin
