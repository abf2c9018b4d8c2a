#include "api/routes.hpp"

#include "api/auth/access.hpp"
#include "api/media/media_routes.hpp"
#include "api/operations.hpp"
#include "api/server/openapi_route.hpp"
#include "api/shares/public_share.hpp"
#include "http/reference.hpp"
#include "http/webui.hpp"
#include "storage/database.hpp"
#include "subsonic/front.hpp"

namespace tarnwick::api {

RouteContext route_context(state::AppState state) {
    RouteContext ctx;
    ctx.database_ping = [db = state.db](std::string& error) {
        if (!db) {
            error = "no database";
            return false;
        }
        try {
            db->acquire()->exec("SELECT 1");
            return true;
        } catch (const std::exception& e) {
            error = e.what();
            return false;
        }
    };
    ctx.state = std::move(state);
    return ctx;
}

FrontOptions front_options(const config::Config& config) {
    FrontOptions options;
    options.request_timeout = config.request_timeout.as_chrono();
    options.allowed_origins = config.allowed_origins;
    options.subsonic_enabled = config.subsonic_enabled;
    return options;
}

http::Router api_router(const RouteContext& ctx, std::chrono::milliseconds request_timeout) {
    http::Router router;
    for (const OperationArea& area : json_api_areas()) {
        add_operations(router, area.name, area.operations(), ctx,
                       Layers{.timeout = request_timeout});
    }
    return router;
}

std::shared_ptr<const http::Application> build(const FrontOptions& options,
                                               const RouteContext& ctx) {
    const auto timeout =
        std::chrono::duration_cast<std::chrono::milliseconds>(options.request_timeout);
    // Built at its first request, not at every start: most starts are never asked for it.
    auto document = std::make_shared<server::LazyDocument>([] { return openapi_document(); });
    // The JSON API group (and /openapi.json): request time-out and compression.
    http::Router app = api_router(ctx, timeout);
    server::add(app, timeout, document);
    // Later groups merge here in this order: the media routes, then the public share routes (no
    // compression; only the share page has the request time-out).
    auto web_client = std::make_shared<http::WebClient>(http::embedded_web_files());
    app.merge(media::router(ctx.state));
    app.merge(shares::router(ctx.state, web_client, timeout));
    // The API reference group: neither compressed nor timed; the page is rendered once, from
    // the same written document, at its first request.
    http::add_reference_routes(
        app, std::function<std::string()>([document] { return document->text(); }));
    // The Subsonic route merges here when `subsonic_enabled`.
    if (options.subsonic_enabled) {
        subsonic::add_routes(app, ctx.state);
    }
    http::AppOptions app_options;
    app_options.allowed_origins = options.allowed_origins;
    if (ctx.state.db) {
        // Routes with a level resolve their caller after their inputs decode.
        app_options.access_check = auth::access_check(ctx.state);
        app_options.remembered_access = auth::remembered_access(ctx.state);
    }
    // The web client answers every path no route claims (compressed, not timed).
    return std::make_shared<const http::Application>(
        std::move(app),
        [web_client](http::Request& request) { return web_client->fallback(request); },
        std::move(app_options));
}

} // namespace tarnwick::api
