#include "http/app.hpp"
#include "http/body.hpp"
#include "http/encoded_body.hpp"
#include "http/shed_log.hpp"

#include <atomic>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "http/api_error.hpp"
#include "util/service_error.hpp"
#include "util/uuid.hpp"
#include "json/query.hpp"

namespace tarnwick::http {

Application::Application(Router router, Handler fallback, AppOptions options)
    : router_(std::move(router)), fallback_(std::move(fallback)), options_(std::move(options)) {
    if (!options_.allowed_origins.empty()) {
        cors_.emplace(options_.allowed_origins);
    }
}

Response rejection(int status, std::string text) {
    util::log_trace(request_log_target, "rejecting request",
                    {{"status", status}, {"body", std::string_view(text)}});
    return text_response(status, std::move(text));
}

namespace {

// What the route declares is decoded before any body byte is read: the path parameters, the
// query, then the content type of a JSON body.
std::optional<Response> refuse_before_body(const RouteOptions& options, const Request& request) {
    for (const PathParam& declared : options.path_params) {
        const auto value = request.param(declared.name);
        if (!value) {
            continue;
        }
        if (auto refusal = json::check_path_value(declared.name, declared.kind, *value)) {
            return rejection(400, std::move(*refusal));
        }
    }
    if (options.query) {
        try {
            json::decode_query(*options.query, request.query);
        } catch (const json::DecodeError& e) {
            return rejection(e.status(), e.body());
        }
    }
    if (options.json_body && !is_json_content_type(request.headers)) {
        return rejection(415, json::failure_text(json::FailureKind::UnsupportedBodyType, {}));
    }
    return std::nullopt;
}

} // namespace

Application::Plan Application::plan(Request& request) const {
    Plan plan;
    if (cors_ && request.method == "OPTIONS") {
        // Every OPTIONS request is a preflight answered here; no route, body limit or time-out
        // ever sees it.
        plan.preflight = true;
        plan.early = cors_->preflight(request);
        return plan;
    }
    request.body_limit = options_.default_body_limit;
    auto match = router_.match(request.method, request.path);
    switch (match.outcome) {
    case RouteMatch::Outcome::Found: {
        const auto& options = match.endpoint->options;
        if (options.body_limit) {
            request.body_limit = *options.body_limit;
        }
        request.path_params = std::move(match.params);
        plan.access = options.access;
        plan.timeout = options.timeout;
        plan.reads_body = options.reads_body;
        plan.body_to_file = options.body_to_file;
        if (options.admit_body) {
            plan.admit = &options.admit_body;
        }
        plan.over_limit = options.over_limit;
        plan.on_io_thread = options.on_io_thread;
        if (options.quick) {
            plan.quick = &options.quick;
        }
        plan.compress = options.compress;
        plan.head = match.head;
        if (auto refusal = refuse_before_body(options, request)) {
            plan.early = std::move(*refusal);
            break;
        }
        plan.handler = &match.endpoint->handler;
        if (options.decode_body) {
            plan.decode = &options.decode_body;
        }
        break;
    }
    case RouteMatch::Outcome::MethodNotAllowed: {
        Response response(405);
        response.headers.set("allow", match.allow);
        plan.early = std::move(response);
        plan.compress = match.path_endpoint->options.compress;
        break;
    }
    case RouteMatch::Outcome::NotFound:
        plan.handler = &fallback_;
        plan.reads_body = false;
        plan.on_io_thread = true;
        plan.compress = true;
        plan.head = request.method == "HEAD";
        break;
    }
    if (plan.compress) {
        const auto negotiation = negotiate_encoding(request.headers.get_all("accept-encoding"));
        plan.coding = negotiation.coding;
        plan.gzip_acceptable = negotiation.gzip_acceptable;
        if (!negotiation.acceptable) {
            // Decided before the handler runs, so a request that would change something is
            // never reported as failed after it happened.
            Response response(406);
            response.headers.add("vary", "accept-encoding");
            plan.early = std::move(response);
            plan.handler = nullptr;
            plan.compress = false;
        }
    }
    return plan;
}

Coding Application::finish(const Plan& plan, const Request& request, Response& response,
                           std::optional<Coding> encoded) const {
    Coding coding = Coding::Identity;
    // A handler may hold its body in gzip where the request weighs br higher (a body joined
    // from kept compressed pieces): any coding of non-zero weight is acceptable to the client.
    // One marked plain is sent as it is, whatever the request accepts.
    const Coding chosen = encoded && *encoded == Coding::Identity ? Coding::Identity
                          : encoded && *encoded == Coding::Gzip && plan.gzip_acceptable
                              ? Coding::Gzip
                              : plan.coding;
    // A file (or a pipe of an announced length) keeps its exact length and ranges, and event
    // channels and upgrades are never compressed; a plain, computed or piped body may be.
    const bool codable =
        response.kind == Response::Kind::Plain || response.kind == Response::Kind::Stream ||
        (response.kind == Response::Kind::Pipe && !(response.pipe && response.pipe->length()));
    if (plan.compress && codable) {
        coding = apply_compression_headers(response, chosen);
    }
    if (cors_ && !plan.preflight) {
        cors_->decorate(request, response);
    }
    if (!response.headers.contains("x-request-id") && !request.request_id.empty()) {
        response.headers.set("x-request-id", request.request_id);
    }
    return coding;
}

namespace {

// Compresses a plain body in the chosen coding, unless its handler holds it so already.
void encode_body(Coding coding, std::optional<Coding> encoded, Response& response) {
    if (encoded && *encoded != coding) {
        // Both sides read the same accept-encoding: a mismatch is a fault of the handler.
        throw std::logic_error("a body encoded for another coding");
    }
    if (!encoded && coding != Coding::Identity && response.kind == Response::Kind::Plain) {
        response.join_pieces();
        response.body = compress_all(coding, response.plain_bytes());
        response.shared_body.reset();
    }
}

} // namespace

void Application::complete(const Plan& plan, const Request& request, Response& response,
                           Coding& coding) const {
    const auto encoded = take_encoded_mark(response);
    coding = finish(plan, request, response, encoded);
    if (!plan.head) {
        encode_body(coding, encoded, response);
    }
}

Response Application::run(const Plan& plan, Request& request) const {
    const bool check = plan.access != AccessLevel::None && options_.access_check;
    if (!check && !plan.decode) {
        return run_handler(*plan.handler, request);
    }
    return run_handler(
        [&](Request& checked) -> Response {
            if (plan.decode) {
                (*plan.decode)(checked);
            }
            if (check) {
                if (auto refusal = options_.access_check(checked, plan.access)) {
                    return std::move(*refusal);
                }
            }
            return (*plan.handler)(checked);
        },
        request);
}

std::optional<Response> Application::run_quick(const Plan& plan, Request& request) const {
    if (!plan.quick || plan.decode) {
        return std::nullopt; // bodies are decoded on a worker
    }
    if (plan.access != AccessLevel::None) {
        if (!options_.remembered_access || !options_.remembered_access(request, plan.access)) {
            return std::nullopt;
        }
    }
    bool declined = false;
    Response response = run_handler(
        [&](Request& checked) -> Response {
            auto answer = (*plan.quick)(checked);
            if (!answer) {
                declined = true;
                return Response();
            }
            return std::move(*answer);
        },
        request);
    if (declined) {
        request.context.principal.reset(); // the worker's access check places the caller again
        return std::nullopt;
    }
    return response;
}

std::optional<Response> Application::admit(const Plan& plan, Request& request) const {
    const bool check = plan.access != AccessLevel::None && options_.access_check;
    bool admitted = false;
    auto answer = run_handler(
        [&](Request& judged) -> Response {
            if (check) {
                if (auto refusal = options_.access_check(judged, plan.access)) {
                    return std::move(*refusal);
                }
            }
            if (plan.admit) {
                if (auto refusal = (*plan.admit)(judged)) {
                    return std::move(*refusal);
                }
            }
            admitted = true;
            return Response();
        },
        request);
    if (admitted) {
        return std::nullopt;
    }
    return answer;
}

Response Application::run_handler(const Handler& handler, Request& request) {
    try {
        return handler(request);
    } catch (const json::DecodeError& e) {
        // A body that does not decode never reaches the handler's own work.
        return rejection(e.status(), e.body());
    } catch (const ApiErrorException& e) {
        return e.error().into_response();
    } catch (const util::ServiceError& e) {
        return from_catalog_error(e).into_response();
    } catch (const std::exception& e) {
        util::log_error("tarnwick_server::http::app", "request handler failed",
                        {{"error", std::string_view(e.what())}});
        return text_response(500, "internal error");
    } catch (...) {
        util::log_error("tarnwick_server::http::app", "request handler failed",
                        {{"error", "unknown exception"}});
        return text_response(500, "internal error");
    }
}

Response Application::handle(Request request) const {
    assign_request_id(request);
    const auto start = std::chrono::steady_clock::now();
    const auto fields = request_span_fields(request);
    std::optional<util::LogSpan> span;
    enter_request_span(span, fields);
    log_request_started();
    const Plan plan = this->plan(request);
    Response response;
    if (plan.early) {
        response = *plan.early;
    } else if (request.body.size() > request.body_limit &&
               plan.over_limit == RouteOptions::OverLimit::Refuse) {
        response = text_response(413, "Failed to buffer the request body: length limit exceeded");
    } else {
        if (request.body.size() > request.body_limit) {
            request.body.clear();
            request.body_unreadable = true;
        }
        auto quick = run_quick(plan, request);
        response = quick ? std::move(*quick) : run(plan, request);
    }
    const auto encoded = take_encoded_mark(response);
    const Coding coding = finish(plan, request, response, encoded);
    encode_body(coding, encoded, response);
    if (plan.head) {
        response.body.clear();
        response.shared_body.reset();
        response.shared_pieces.clear();
    } else if (!response.shared_pieces.empty()) {
        response.join_pieces();
    } else if (response.shared_body) {
        // Bytes the handler shares are copied out, so that a caller reads every plain answer
        // from its body.
        response.body = *response.shared_body;
        response.shared_body.reset();
    }
    log_request_finished(response.status, start);
    return response;
}

void assign_request_id(Request& request) {
    request.request_id = util::new_uuid_v4();
    request.headers.set("x-request-id", request.request_id);
}

std::vector<util::LogField> request_span_fields(const Request& request) {
    std::string id;
    if (auto header = request.headers.get("x-request-id")) {
        bool visible = true;
        for (const char c : *header) {
            if (c != '\t' && (c < 32 || c > 126)) {
                visible = false;
            }
        }
        if (visible) {
            id = std::string(*header);
        }
    }
    return {{"method", request.method},
            {"path", redacted_path(request.path)},
            {"request_id", std::move(id)}};
}

void enter_request_span(std::optional<util::LogSpan>& span,
                        const std::vector<util::LogField>& fields) {
    if (util::log_enabled(util::LogLevel::Info, request_log_target)) {
        span.emplace("http_request", fields);
    }
}

void log_request_started() {
    util::log_debug(request_log_target, "started processing request");
}

void log_request_finished(int status, std::chrono::steady_clock::time_point start) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
    const std::string latency = std::to_string(elapsed) + " ms";
    util::log_debug(request_log_target, "finished processing request",
                    {{"latency", latency}, {"status", status}});
    if (status >= 500 && status <= 599) {
        util::log_error(request_log_target, "response failed",
                        {{"classification", status_classification(status)}, {"latency", latency}});
    }
}

namespace {

struct ShedLine {
    std::atomic<std::uint64_t> since_line{0};
    std::atomic<std::int64_t> last_line_ms{std::numeric_limits<std::int64_t>::min() / 2};
};
ShedLine shed_lines[4];

} // namespace

void log_shed(std::chrono::steady_clock::time_point start, Shed reason) {
    auto& line = shed_lines[static_cast<std::size_t>(reason)];
    auto& shed_since_line = line.since_line;
    auto& last_shed_line_ms = line.last_line_ms;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
    util::log_debug(request_log_target, "finished processing request",
                    {{"latency", std::to_string(elapsed) + " ms"}, {"status", 503}});
    shed_since_line.fetch_add(1);
    const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
    std::int64_t last = last_shed_line_ms.load();
    if (now - last < 1000 || !last_shed_line_ms.compare_exchange_strong(last, now)) {
        return; // a line went out less than a second ago (or another thread writes it now)
    }
    const std::uint64_t shed = shed_since_line.exchange(0);
    if (reason == Shed::BodyBudget) {
        util::log_warn(request_log_target,
                       "requests shed: no room for their bodies in the request body memory",
                       {{"shed", shed}});
    } else if (reason == Shed::Spool) {
        util::log_warn(request_log_target, "requests shed: no room for their bodies in the spool",
                       {{"shed", shed}});
    } else if (reason == Shed::Sockets) {
        util::log_warn(request_log_target,
                       "upgrades shed: the sockets' share of the connections is taken",
                       {{"shed", shed}});
    } else {
        util::log_warn(request_log_target, "requests shed: every worker busy and the queue full",
                       {{"shed", shed}});
    }
}

} // namespace tarnwick::http
