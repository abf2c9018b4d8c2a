#pragma once

#include "openapi/model.hpp"

// The operations of the upload endpoints: negotiation, a session's state, its chunks and its
// commit.
namespace tarnwick::openapi {

namespace negotiate_uploads {
OpenApiOperation path_item();
}
namespace upload_session {
OpenApiOperation path_item();
}
namespace upload_chunk {
OpenApiOperation path_item();
}
namespace commit_upload {
OpenApiOperation path_item();
}

} // namespace tarnwick::openapi
