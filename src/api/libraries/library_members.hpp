#pragma once

#include "http/message.hpp"
#include "state/app_state.hpp"

// A library's members: the list for its members, and the memberships administrators give,
// change and take away. Ownership is never given here, and an owner's row is never removed.
namespace tarnwick::api::libraries {

// GET /api/v2/libraries/{library_id}/members: by username, case aside; 404 for a non-member.
http::Response list_library_members(const state::AppState& state, http::Request& request);
// PUT /api/v2/libraries/{library_id}/members/{user_id}: 204; 422 for "owner", an unknown
// account or an unknown library. A changed role keeps the membership's creation time.
http::Response set_library_member(const state::AppState& state, http::Request& request);
// DELETE /api/v2/libraries/{library_id}/members/{user_id}: 204, or 404 when no row other than
// an owner's was there to delete.
http::Response remove_library_member(const state::AppState& state, http::Request& request);

} // namespace tarnwick::api::libraries
