#pragma once

#include "openapi/model.hpp"

// The operations of the upload endpoints: negotiation, a session's state, its chunks and its
// commit.
namespace tarnwick::openapi {

OpenApiOperation negotiate_uploads_path_item();
OpenApiOperation upload_session_path_item();
OpenApiOperation upload_chunk_path_item();
OpenApiOperation commit_upload_path_item();

} // namespace tarnwick::openapi
