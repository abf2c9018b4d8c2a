#include "api/operation.hpp"

#include <stdexcept>
#include <string>

#include "api/routes.hpp"

namespace tarnwick::api {

void add_operations(http::Router& router, std::string_view area,
                    std::span<const Operation> operations, const RouteContext& ctx,
                    const Layers& layers) {
    const state::AppState& state = ctx.state;
    for (const Operation& operation : operations) {
        // Found while the server starts, rather than as a call through a null pointer at the
        // operation's first request.
        if (!operation.handler == !operation.probe) {
            throw std::logic_error("operation " + std::string(operation.id) +
                                   " needs exactly one of a handler and a probe");
        }
        http::RouteOptions options;
        options.access = operation.access;
        options.reads_body = operation.method != "GET" && operation.body_in != BodyIn::None;
        options.body_to_file = operation.body_in == BodyIn::File;
        options.body_limit = operation.body_limit_setting
                                 ? std::optional<std::uint64_t>(state.*operation.body_limit_setting)
                                 : operation.body_limit;
        if (const auto admit = operation.admit) {
            options.admit_body = [admit, state](http::Request& request) {
                return admit(state, request);
            };
        }
        options.on_io_thread = operation.on_io_thread;
        if (const auto quick = operation.quick) {
            options.quick = [quick, state](http::Request& request) {
                return quick(state, request);
            };
        }
        options.compress = layers.compress;
        options.timeout = operation.timeout ? operation.timeout : layers.timeout;
        options.name = std::string(area) + "::" + std::string(operation.id);
        options.path_params = operation.params;
        options.query = operation.query;
        if (operation.body) {
            options.json_body = true;
            options.decode_body = operation.body;
        }
        http::Handler handler;
        if (const auto probe = operation.probe) {
            handler = [probe, ctx](http::Request& request) { return probe(ctx, request); };
        } else {
            handler = [handler = operation.handler, state](http::Request& request) {
                return handler(state, request);
            };
        }
        router.add(operation.method, operation.path, handler, options);
        if (!operation.also_at.empty()) {
            router.add(operation.method, operation.also_at, std::move(handler), std::move(options));
        }
    }
}

} // namespace tarnwick::api
