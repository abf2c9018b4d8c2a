#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth/credentials.hpp"
#include "http/message.hpp"
#include "json/fit.hpp"

// The route table: path patterns with method tables, matched by one prefix tree over every
// group. Literal segments win over `{name}` segments, but matching falls back to the `{name}`
// branch when the literal subtree cannot match the rest of the path; once a path matches, a
// method it does not serve is 405, never a sibling route.
namespace tarnwick::http {

// The access a route requires of its credential; `None` for unauthenticated routes.
using AccessLevel = auth::AccessLevel;

using Handler = std::function<Response(Request&)>;
// A route's answer on the I/O side, or nothing to have its handler run on a worker.
using QuickHandler = std::function<std::optional<Response>(Request&)>;
// Decodes a route's JSON body into `Request::decoded_body` (throws `json::DecodeError`).
using BodyDecoder = std::function<void(Request&)>;
// A route's judgement of a request from its head alone, before a byte of its body is read: a
// refusal (the answer the handler would give), or nothing to read the body. It may lower
// `Request::body_limit`. It runs on a worker after the route's access check.
using BodyAdmission = std::function<std::optional<Response>(Request&)>;

// A `{name}` segment that must hold a value of `kind` (a UUID or an integer).
struct PathParam {
    std::string name;
    json::Kind kind = json::Kind::Uuid;
};

// Per-route settings, held as data so the table can be listed and tested.
struct RouteOptions {
    AccessLevel access = AccessLevel::None;
    // Replaces the application's default body limit for this route when set.
    std::optional<std::uint64_t> body_limit;
    // False for a route that never reads a request body: a body sent anyway is discarded (or
    // the connection closed after the answer) and no body limit applies.
    bool reads_body = true;
    // The body is written to a file of the server's spool folder as it arrives and handed over
    // as `Request::body_file`: for a large body the handler reads as a file anyway. Such a
    // body takes nothing of the memory budget for bodies.
    bool body_to_file = false;
    // For a route that spools its body: what must hold of the head before the body is read
    // (the caller's own upload session, the announced length). Without it, only the access
    // check runs first.
    BodyAdmission admit_body;
    // A body over the limit, or one whose framing breaks while it is read: refused by the front
    // (413, 400), or handed to the handler without its body and with `Request::body_unreadable`
    // set (for a protocol that answers such a body in its own form); the connection then closes
    // after the answer.
    enum class OverLimit : std::uint8_t { Refuse, Handler };
    OverLimit over_limit = OverLimit::Refuse;
    // The handler never blocks (no database, no file, no lock held for long): it runs on the
    // I/O side, saving the hand-off to a worker thread.
    bool on_io_thread = false;
    // For a route whose handler may block: what it can answer on the I/O side without blocking
    // (no database read, no lock held for long, no file but one of the server's own data
    // folder opened to be sent, as its bytes are sent there anyway), or nothing, and the
    // request goes to a worker as usual. On a route with a level it runs only when the caller's
    // credential was verified since the last commit (`AppOptions::remembered_access`).
    QuickHandler quick;
    // Layers of the route's group.
    bool compress = false;
    std::optional<std::chrono::milliseconds> timeout;
    // The handler's name, e.g. "catalog::list_albums".
    std::string name;
    // What the application decodes before the handler runs, in this order, each refusal in
    // plain text and before any body byte is read: the typed path parameters (400 "Invalid
    // URL: ..."), the query (400), and for a route that takes JSON the content type (415). The
    // body itself is decoded by `decode_body` once it is read, before the access check and the
    // handler.
    std::vector<PathParam> path_params;
    const json::RecordDecl* query = nullptr;
    bool json_body = false;
    BodyDecoder decode_body;
};

struct Endpoint {
    std::string method;
    std::string pattern;
    Handler handler;
    RouteOptions options;
};

struct RouteMatch {
    enum class Outcome { Found, MethodNotAllowed, NotFound };
    Outcome outcome = Outcome::NotFound;
    // Found: the endpoint to run (for HEAD, the path's GET endpoint).
    const Endpoint* endpoint = nullptr;
    // MethodNotAllowed: the methods the path serves, e.g. "GET,HEAD,POST", and the settings of
    // the path's first endpoint (the 405 is answered inside that route's layers).
    std::string allow;
    const Endpoint* path_endpoint = nullptr;
    std::vector<std::pair<std::string, std::string>> params;
    bool head = false;
};

class Router {
public:
    Router();
    ~Router();
    Router(Router&&) noexcept;
    Router& operator=(Router&&) noexcept;

    // Registers one method on a path pattern ("/api/v2/albums/{album_id}"). Throws
    // std::logic_error when the same method and pattern are registered twice.
    void add(std::string_view method, std::string_view pattern, Handler handler,
             RouteOptions options = {});
    // Moves every route of another router into this one (its registration order kept).
    void merge(Router&& other);

    RouteMatch match(std::string_view method, std::string_view path) const;

    // Every endpoint in registration order.
    std::vector<const Endpoint*> endpoints() const;
    std::size_t path_count() const;

private:
    struct Node;
    struct Path;
    std::unique_ptr<Node> root_;
    std::vector<std::unique_ptr<Path>> paths_;
};

} // namespace tarnwick::http
