#pragma once

#include <optional>

#include "http/message.hpp"
#include "state/app_state.hpp"

// The upload endpoints: negotiation of a batch of offered files, a session's state, its chunks
// and its commit. All four ask for write access.
namespace tarnwick::api::uploads {

// POST /api/v2/libraries/{library_id}/uploads
http::Response negotiate_uploads(const state::AppState& state, http::Request& request);
// GET /api/v2/uploads/{session_id}
http::Response upload_session(const state::AppState& state, http::Request& request);
// PUT /api/v2/uploads/{session_id}/chunks/{index}: the raw bytes of one chunk.
// Before a chunk's body is read (the caller already checked): the session is the caller's and
// open, the index one it takes, and the announced length the chunk's; its body limit is
// lowered to what the chunk may hold. A refusal is the answer the handler would give.
std::optional<http::Response> admit_chunk(const state::AppState& state, http::Request& request);
http::Response upload_chunk(const state::AppState& state, http::Request& request);
// POST /api/v2/uploads/{session_id}/commit
http::Response commit_upload(const state::AppState& state, http::Request& request);

} // namespace tarnwick::api::uploads
