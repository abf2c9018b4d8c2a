#include "api/shares/operations.hpp"

#include "api/operations.hpp"
#include "api/shares/shares.hpp"
#include "openapi/share_operations.hpp"
#include "json/share_requests.hpp"

namespace tarnwick::api::shares {

std::span<const Operation> operations() {
    static const Operation table[] = {
        {.method = "GET",
         .path = "/api/v2/shares",
         .id = "list_shares",
         .tag = "user-data",
         .access = Access::Read,
         .handler = list_shares,
         .openapi = openapi::list_shares_path_item},
        {.method = "POST",
         .path = "/api/v2/shares",
         .id = "create_share",
         .tag = "user-data",
         .access = Access::Write,
         .handler = create_share,
         .body = json_body<json::CreateShareRequest>,
         .openapi = openapi::create_share_path_item},
        {.method = "PATCH",
         .path = "/api/v2/shares/{share_id}",
         .id = "update_share",
         .tag = "user-data",
         .access = Access::Write,
         .handler = update_share,
         .params = {{"share_id"}},
         .body = json_body<json::UpdateShareRequest>,
         .openapi = openapi::update_share_path_item},
        {.method = "DELETE",
         .path = "/api/v2/shares/{share_id}",
         .id = "delete_share",
         .tag = "user-data",
         .access = Access::Write,
         .handler = delete_share,
         .params = {{"share_id"}},
         .openapi = openapi::delete_share_path_item},
    };
    return table;
}

} // namespace tarnwick::api::shares
