#pragma once

#include "http/message.hpp"
#include "services/app_state.hpp"

// The upload endpoints: negotiation of a batch of offered files, a session's state, its chunks
// and its commit. All four ask for write access.
namespace tarnwick::api::uploads::uploads_api {

// POST /api/v2/libraries/{library_id}/uploads
http::Response negotiate_uploads(const services::AppState& state, http::Request& request);
// GET /api/v2/uploads/{session_id}
http::Response upload_session(const services::AppState& state, http::Request& request);
// PUT /api/v2/uploads/{session_id}/chunks/{index}: the raw bytes of one chunk.
http::Response upload_chunk(const services::AppState& state, http::Request& request);
// POST /api/v2/uploads/{session_id}/commit
http::Response commit_upload(const services::AppState& state, http::Request& request);

} // namespace tarnwick::api::uploads::uploads_api
