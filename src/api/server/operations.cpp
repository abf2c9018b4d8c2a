#include "api/server/operations.hpp"

#include "api/operations.hpp"
#include "api/routes.hpp"
#include "api/server/probes.hpp"
#include "api/server/server_update.hpp"
#include "openapi/catalogue.hpp"
#include "openapi/server_operations.hpp"
#include "json/server_requests.hpp"

namespace tarnwick::api::server {

namespace {

http::Response health_probe(const RouteContext&, http::Request&) {
    return health();
}

http::Response ready_probe(const RouteContext& ctx, http::Request&) {
    return ready(ctx.database_ping);
}

} // namespace

std::span<const Operation> operations() {
    static const Operation table[] = {
        {.method = "GET",
         .path = "/health",
         .id = "health",
         .tag = "probes",
         .probe = health_probe,
         .on_io_thread = true,
         .openapi = openapi::health_path_item},
        {.method = "GET",
         .path = "/ready",
         .id = "ready",
         .tag = "probes",
         .probe = ready_probe,
         .openapi = openapi::ready_path_item},
        {.method = "GET",
         .path = "/api/v2/server/update",
         .id = "get_server_update",
         .tag = "server",
         .access = Access::Admin,
         .handler = get_server_update,
         .openapi = openapi::get_server_update_path_item},
        {.method = "PUT",
         .path = "/api/v2/server/update",
         .id = "put_server_update",
         .tag = "server",
         .access = Access::Admin,
         .handler = put_server_update,
         .body = json_body<json::UpdateCheckRequest>,
         .openapi = openapi::put_server_update_path_item},
    };
    return table;
}

} // namespace tarnwick::api::server
