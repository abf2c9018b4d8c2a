#include "api/sync/operations.hpp"

#include "api/operations.hpp"
#include "api/sync/sync.hpp"
#include "api/sync/sync_socket.hpp"
#include "openapi/sync_operations.hpp"
#include "json/requests.hpp"

namespace tarnwick::api::sync {

std::span<const Operation> operations() {
    static const Operation table[] = {
        {.method = "GET",
         .path = "/api/v2/sync/changes",
         .id = "sync_changes",
         .tag = "sync",
         .access = Access::Read,
         .handler = sync_changes,
         .query = &json::AfterLimitQuery::declaration,
         .openapi = openapi::sync_changes_path_item},
        {.method = "PUT",
         .path = "/api/v2/sync/ack",
         .id = "sync_ack",
         .tag = "sync",
         .access = Access::Write,
         .handler = sync_ack,
         .body = json_body<json::SyncAckRequest>,
         .openapi = openapi::sync_ack_path_item},
        {.method = "GET",
         .path = "/api/v2/sync/snapshot",
         .id = "sync_snapshot",
         .tag = "sync",
         .access = Access::Read,
         .handler = sync_snapshot,
         .quick = sync_snapshot_at_once,
         .openapi = openapi::sync_snapshot_path_item},
        // The socket checks its upgrade before it authenticates, so it resolves its caller itself;
        // after its 101 no request time-out applies.
        {.method = "GET",
         .path = "/api/v2/sync/socket",
         .id = "sync_socket",
         .tag = "sync",
         .handler = sync_socket,
         .query = &json::AfterLimitQuery::declaration,
         .openapi = openapi::sync_socket_path_item},
    };
    return table;
}

} // namespace tarnwick::api::sync
