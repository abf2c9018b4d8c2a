#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/probes.hpp"
#include "http/app.hpp"
#include "http/router.hpp"

// The central route tables and the assembly of the HTTP application. Each area registers its
// routes in `api_routes` (JSON API), with the access level of the route; body limits come from
// the path table below, so a route that needs a larger body gets it by its path.
namespace tarnwick::api {

// What the route tables need from the application state. Boot fills it from `AppState`.
struct RouteContext {
    probes::DatabasePing database_ping;
    // Limits computed once from the configuration when the state is built.
    std::uint64_t upload_offer_limit = 33024;
    std::uint64_t upload_chunk_limit = 4198400;
    std::uint64_t canvas_body_limit = 4194304;
};

// The configuration fields the front reads.
struct FrontOptions {
    std::chrono::seconds request_timeout{30};
    std::vector<std::string> allowed_origins;
    bool subsonic_enabled = true;
};

// Upload offer limit: batch limit x 160 + 1,024, saturating instead of wrapping.
std::uint64_t upload_offer_limit(std::uint64_t batch_limit);
// Upload chunk limit: chunk bytes + 4,096.
std::uint64_t upload_chunk_limit(std::uint64_t chunk_bytes);

// The body limit a JSON API path carries of its own, if any.
std::optional<std::uint64_t> path_body_limit(std::string_view pattern, const RouteContext& ctx);

// The JSON API table (`/api/v2`, `/health`, `/ready`), under the request time-out and
// compression.
http::Router api_router(const RouteContext& ctx, std::chrono::milliseconds request_timeout);

// The whole application: the groups in their fixed order with their layers, and the fallback.
// Throws std::invalid_argument for an origin list holding "*".
std::shared_ptr<const http::Application> build(const FrontOptions& options,
                                               const RouteContext& ctx);

} // namespace tarnwick::api
