#include "api/transcoding/operations.hpp"

#include "api/operations.hpp"
#include "api/transcoding/transcoding_profiles.hpp"
#include "openapi/transcoding_operations.hpp"
#include "json/transcoding_requests.hpp"

namespace tarnwick::api::transcoding {

std::span<const Operation> operations() {
    static const Operation table[] = {
        {.method = "GET",
         .path = "/api/v2/transcoding-profiles",
         .id = "get_transcoding_profiles",
         .tag = "transcoding-profiles",
         .access = Access::Read,
         .handler = get_transcoding_profiles,
         .openapi = openapi::get_transcoding_profiles_path_item},
        {.method = "PUT",
         .path = "/api/v2/transcoding-profiles",
         .id = "put_transcoding_profile",
         .tag = "transcoding-profiles",
         .access = Access::Write,
         .handler = put_transcoding_profile,
         .body = json_body<json::TranscodingProfileRequest>,
         .openapi = openapi::put_transcoding_profile_path_item},
        {.method = "DELETE",
         .path = "/api/v2/transcoding-profiles",
         .id = "delete_transcoding_profile",
         .tag = "transcoding-profiles",
         .access = Access::Write,
         .handler = delete_transcoding_profile,
         .query = &json::TranscodingProfileQuery::declaration,
         .openapi = openapi::delete_transcoding_profile_path_item},
    };
    return table;
}

} // namespace tarnwick::api::transcoding
