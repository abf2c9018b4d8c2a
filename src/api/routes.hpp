#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/server/probes.hpp"
#include "http/app.hpp"
#include "http/router.hpp"
#include "services/app_state.hpp"

// The central route tables and the assembly of the HTTP application. Each area registers its
// routes in `api_routes` (JSON API), with the access level of the route and, for a route whose
// body may be larger than the default 16,384 bytes, its own body limit (below).
namespace tarnwick::api {

// What the route tables bind: the application state (each handler captures its own copy; the
// upload limits are read from it) and the readiness check.
struct RouteContext {
    services::AppState state;
    server::probes::DatabasePing database_ping;
};

// The context over a state: the readiness check runs "SELECT 1" on the state's pool.
RouteContext route_context(services::AppState state);

// The configuration fields the front reads.
struct FrontOptions {
    std::chrono::milliseconds request_timeout{30000};
    std::vector<std::string> allowed_origins;
    bool subsonic_enabled = true;
};

FrontOptions front_options(const config::Config& config);

// The body limits JSON API routes carry of their own, passed where each route is added.
namespace body_limits {
inline constexpr std::uint64_t placements = 25024;        // libraries/{library_id}/placements
inline constexpr std::uint64_t lyrics = 1048576;          // tracks/{track_id}/lyrics/{format}
inline constexpr std::uint64_t artist_image = 10485760;   // artists/{artist_id}/image/{kind}
inline constexpr std::uint64_t playlist_import = 5124096; // playlists/import
inline constexpr std::uint64_t queue = 644096;            // queue
// libraries/{library_id}/uploads: the upload offer limit of the state.
inline std::uint64_t upload_offer(const RouteContext& ctx) {
    return ctx.state.negotiate_body_limit;
}
// uploads/{session_id}/chunks/{index}: the upload chunk limit of the state.
inline std::uint64_t upload_chunk(const RouteContext& ctx) {
    return ctx.state.chunk_body_limit;
}
} // namespace body_limits

// The JSON API table (`/api/v2`, `/health`, `/ready`), under the request time-out and
// compression.
http::Router api_router(const RouteContext& ctx, std::chrono::milliseconds request_timeout);

// The whole application: the groups in their fixed order with their layers, and the fallback.
// Throws std::invalid_argument for an origin list holding "*".
std::shared_ptr<const http::Application> build(const FrontOptions& options,
                                               const RouteContext& ctx);

} // namespace tarnwick::api
