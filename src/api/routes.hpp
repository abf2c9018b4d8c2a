#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/operation.hpp"
#include "api/server/probes.hpp"
#include "http/app.hpp"
#include "http/router.hpp"
#include "state/app_state.hpp"

// The assembly of the HTTP application: the JSON API group from the areas' operations
// (api/operations.hpp), then the media, public share, reference and Subsonic groups.
namespace tarnwick::api {

// What the route tables bind: the application state (each handler captures its own copy; the
// upload limits are read from it) and the readiness check.
struct RouteContext {
    state::AppState state;
    server::DatabasePing database_ping;
};

// The context over a state: the readiness check runs "SELECT 1" on the state's pool.
RouteContext route_context(state::AppState state);

// The configuration fields the front reads.
struct FrontOptions {
    std::chrono::milliseconds request_timeout{30000};
    std::vector<std::string> allowed_origins;
    bool subsonic_enabled = true;
};

FrontOptions front_options(const config::Config& config);

// The JSON API table (`/api/v2`, `/health`, `/ready`), under the request time-out and
// compression.
http::Router api_router(const RouteContext& ctx, std::chrono::milliseconds request_timeout);

// The whole application: the groups in their fixed order with their layers, and the fallback.
// Throws std::invalid_argument for an origin list holding "*".
std::shared_ptr<const http::Application> build(const FrontOptions& options,
                                               const RouteContext& ctx);

} // namespace tarnwick::api
