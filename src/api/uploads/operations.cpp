#include "api/uploads/operations.hpp"

#include "api/operations.hpp"
#include "api/uploads/uploads.hpp"
#include "openapi/upload_operations.hpp"
#include "json/requests.hpp"

namespace tarnwick::api::uploads {

std::span<const Operation> operations() {
    static const Operation table[] = {
        {.method = "POST",
         .path = "/api/v2/libraries/{library_id}/uploads",
         .id = "negotiate_uploads",
         .tag = "catalog",
         .access = Access::Write,
         .handler = negotiate_uploads,
         .params = {{"library_id"}},
         .body = json_body<json::NegotiateUploadsRequest>,
         .body_limit_setting = &state::AppState::negotiate_body_limit,
         .openapi = openapi::negotiate_uploads_path_item},
        {.method = "GET",
         .path = "/api/v2/uploads/{session_id}",
         .id = "upload_session",
         .tag = "catalog",
         .access = Access::Write,
         .handler = upload_session,
         .params = {{"session_id"}},
         .openapi = openapi::upload_session_path_item},
        {.method = "PUT",
         .path = "/api/v2/uploads/{session_id}/chunks/{index}",
         .id = "upload_chunk",
         .tag = "catalog",
         .access = Access::Write,
         .handler = upload_chunk,
         .params = {{"session_id"}, {"index", json::Kind::I64}},
         .body_in = BodyIn::File,
         .body_limit_setting = &state::AppState::chunk_body_limit,
         .admit = admit_chunk,
         .openapi = openapi::upload_chunk_path_item},
        {.method = "POST",
         .path = "/api/v2/uploads/{session_id}/commit",
         .id = "commit_upload",
         .tag = "catalog",
         .access = Access::Write,
         .handler = commit_upload,
         .params = {{"session_id"}},
         .openapi = openapi::commit_upload_path_item},
    };
    return table;
}

} // namespace tarnwick::api::uploads
