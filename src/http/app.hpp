#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/layers.hpp"
#include "http/message.hpp"
#include "http/router.hpp"
#include "util/logging.hpp"

// The HTTP application: the merged route table, the fallback and the layers around them
// (request id and span, cross-origin policy, body limit, compression, time-out). The server
// drives it in two halves around the handler: `plan` once the request head is read (route,
// body limit, answers that need no handler) and `finish` once a response exists.
namespace tarnwick::http {

// The route's access check: answers a refusal, or nothing to let the handler run (filling
// `request.context.principal` when it identifies the caller). Called for every route whose
// access level is not `None`, on the handler's thread, before the handler.
using AccessCheck = std::function<std::optional<Response>(Request&, AccessLevel)>;

// A refusal of the request's decoding steps (path, query, content type, body): a plain-text
// answer, logged at the lowest level only, since a client's mistake is no server event.
Response rejection(int status, std::string text);

struct AppOptions {
    // The cross-origin policy's origins; empty means no cross-origin layer at all.
    std::vector<std::string> allowed_origins;
    // The body limit of every route that sets none of its own.
    std::uint64_t default_body_limit = 16384;
    // None: every route's handler runs unchecked (the handler does its own checks).
    AccessCheck access_check;
    // The access check without the database, for a route's quick answer on the I/O side: true
    // (with `request.context.principal` filled) when the caller's credential was verified since
    // the last commit and admits the level; false sends the request to `access_check` on a
    // worker. None: no route with a level answers on the I/O side.
    std::function<bool(Request&, AccessLevel)> remembered_access;
};

class Application {
public:
    // `fallback` answers every path no route claims; it is under compression, not under a
    // time-out. Throws std::invalid_argument for an unusable origin list.
    Application(Router router, Handler fallback, AppOptions options);

    struct Plan {
        // Set when the answer needs no handler (preflight, 405, 406).
        std::optional<Response> early;
        const Handler* handler = nullptr;
        const BodyDecoder* decode = nullptr; // the route's body decoder, when it has one
        AccessLevel access = AccessLevel::None;
        std::optional<std::chrono::milliseconds> timeout;
        bool reads_body = true;               // false: a body sent anyway is never read
        bool body_to_file = false;            // the body is spooled to a file, not held in memory
        const BodyAdmission* admit = nullptr; // judged before the body is read, when set
        // Handler: an over-limit or unreadable body goes to the handler flagged, not refused.
        RouteOptions::OverLimit over_limit = RouteOptions::OverLimit::Refuse;
        bool on_io_thread = false;           // the handler may run on the I/O side
        const QuickHandler* quick = nullptr; // the route's answer on the I/O side, if it can
        bool compress = false;               // the route's group is under compression
        Coding coding = Coding::Identity;
        // gzip has a weight above zero (`coding` may still be br): a body its handler holds in
        // gzip already goes out so.
        bool gzip_acceptable = false;
        bool head = false;
        bool preflight = false;
    };

    // Routes the request (its head is enough): fills its path parameters and body limit.
    Plan plan(Request& request) const;

    // The layers on the way out: compression headers, cross-origin headers, request id.
    // Returns the coding the body must be sent in: the plan's, or the one the handler holds
    // its body in (`encoded`, from `take_encoded_mark`) when the request accepts that too.
    Coding finish(const Plan& plan, const Request& request, Response& response,
                  std::optional<Coding> encoded = std::nullopt) const;

    // Runs the route: its body decoder, its access check, then its handler, turning what any
    // of them throws into a response (a decode refusal, an API error, a service error, anything
    // else as a 500). So a body that does not decode is refused whatever the credential.
    Response run(const Plan& plan, Request& request) const;

    // For a route that spools its body, before any byte of it is read: the access check and
    // the route's admission (`RouteOptions::admit_body`). A refusal to answer at once, or
    // nothing (with `request.context.principal` filled when the route has a level).
    std::optional<Response> admit(const Plan& plan, Request& request) const;

    // The route's quick answer on the I/O side (`RouteOptions::quick`), after the access check
    // without the database; nothing when either cannot decide without blocking: then `run`
    // on a worker.
    std::optional<Response> run_quick(const Plan& plan, Request& request) const;

    // Runs a handler, turning what it throws into a response.
    static Response run_handler(const Handler& handler, Request& request);

    // `finish`, then the whole body compressed in the chosen coding when it is a plain one:
    // the response is ready to be written.
    void complete(const Plan& plan, const Request& request, Response& response,
                  Coding& coding) const;

    // The whole pipeline in the calling thread with the body compressed in one go, without a
    // network: the same answer the server gives, for tests and tools. No time-out applies.
    Response handle(Request request) const;

    const Router& router() const noexcept { return router_; }

private:
    Router router_;
    Handler fallback_;
    AppOptions options_;
    std::optional<CorsPolicy> cors_;
};

// The request span and the request log events.
inline constexpr std::string_view request_log_target = "tarnwick_server::app::router";

// Replaces any client `x-request-id` by a fresh UUID v4 and records it on the request.
void assign_request_id(Request& request);
// The fields of the `http_request` span (method, redacted path, request id).
std::vector<util::LogField> request_span_fields(const Request& request);
// Enters the `http_request` span when INFO is enabled for its target.
void enter_request_span(std::optional<util::LogSpan>& span,
                        const std::vector<util::LogField>& fields);
void log_request_started();
void log_request_finished(int status, std::chrono::steady_clock::time_point start);

} // namespace tarnwick::http
