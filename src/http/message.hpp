#pragma once

#include <any>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/content.hpp"

// The request and response types handlers see. They carry no Beast or Asio type so that
// handlers and services are plain synchronous functions, testable without a network.
namespace tarnwick::http {

// An ordered multi-map of headers. Names are stored and compared in lower case.
class Headers {
public:
    struct Entry {
        std::string name;
        std::string value;
    };

    // The first value of the header, or nothing.
    std::optional<std::string_view> get(std::string_view name) const;
    std::vector<std::string_view> get_all(std::string_view name) const;
    bool contains(std::string_view name) const { return get(name).has_value(); }
    // Replaces every value of the header by one.
    void set(std::string_view name, std::string value);
    // Adds one more value, keeping the others.
    void add(std::string_view name, std::string value);
    void remove(std::string_view name);

    const std::vector<Entry>& entries() const noexcept { return entries_; }
    bool empty() const noexcept { return entries_.empty(); }

private:
    std::vector<Entry> entries_;
};

std::string lower_ascii(std::string_view text);
bool iequals_ascii(std::string_view a, std::string_view b);
// The text without the spaces and tabs around it (HTTP's optional white space).
std::string_view trim_ows(std::string_view text) noexcept;

} // namespace tarnwick::http

namespace tarnwick::auth {
struct Principal; // the authenticated caller, defined by the sign-in module
}

namespace tarnwick::http {

class FileBody;
class PipeBody;
class ChannelBody;
class WebSocketUpgrade;

// The validated Home Assistant ingress prefix of a request that came through the ingress
// listener ("/api/hassio_ingress/" and the proxy's token): shared immutable text.
using IngressPath = std::shared_ptr<const std::string>;

// What the server knows of a request beyond its message, for handlers and the access check.
struct RequestContext {
    // When the request's answer is due (its route's time-out); none for routes without one.
    // Blocking waits of the handler (the write lock, a pooled connection) give up at it.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    std::string peer_address; // "ip:port" of the TCP peer
    // Filled by the route's access check once the caller is known.
    std::shared_ptr<const auth::Principal> principal;
    // Set by the ingress layer on the ingress listener only (read with request_ingress_prefix).
    IngressPath ingress_path;
};

// A request body the connection wrote to a file of the spool folder instead of memory (a route
// that reads its body as a file); the file is removed when the last copy goes with the request.
struct SpooledFile {
    std::filesystem::path path;
    std::uint64_t size = 0;
    std::shared_ptr<const void> hold; // its share of the spool budget, back once it is removed
    SpooledFile() = default;
    ~SpooledFile();
    SpooledFile(const SpooledFile&) = delete;
    SpooledFile& operator=(const SpooledFile&) = delete;
};

struct Request {
    std::string method;    // as sent, e.g. "GET"
    std::string target;    // path and query as received
    std::string path;      // raw path, not percent-decoded
    std::string query;     // without the '?'; empty when none
    unsigned version = 11; // HTTP/1.1; 10 for HTTP/1.0
    Headers headers;
    std::string body;
    std::string request_id; // the id the server gave this request
    RequestContext context;
    // Path parameters of the matched route, percent-decoded, in pattern order.
    std::vector<std::pair<std::string, std::string>> path_params;
    // The body limit in force for this request (bytes).
    std::uint64_t body_limit = 16384;
    // Set instead of a refusal on a route that takes over-limit bodies itself: the body was
    // longer than the limit or could not be read, and `body` is empty.
    bool body_unreadable = false;
    // The share of the process's body budget the body holds, given back with the request.
    std::shared_ptr<const void> body_hold;
    // On a route that reads its body as a file: the body, `body` left empty. Nothing when the
    // server has no spool folder, and the body is in `body` as on any other route.
    std::shared_ptr<const SpooledFile> body_file;
    // The route's decoded JSON body (its request type), set before the access check runs.
    std::any decoded_body;

    // The decoded body as its type; throws std::bad_any_cast when the route declared another.
    template <class T>
    const T& body_as() const {
        return std::any_cast<const T&>(decoded_body);
    }

    std::optional<std::string_view> param(std::string_view name) const;
};

// The request's body wherever it waits: its file on a route that spools bodies, else its bytes.
util::Content body_content(const Request& request);

// A computed body the server pulls piece by piece on a worker thread (short work such as a
// generated document); `read` appends the next piece to `out` and returns false once the body
// is done. Long-lived bodies (a file, a child's pipe, server-sent events, a WebSocket) are never
// pulled on a worker: they are the body drivers of body.hpp, run by the I/O side.
class BodySource {
public:
    virtual ~BodySource() = default;
    virtual bool read(std::string& out) = 0;
};

struct Response {
    enum class Kind {
        Plain,   // `body` holds the whole body
        Stream,  // `stream` computes the body on a worker; sent chunked
        File,    // `file`: one range of an open file, sent with content-length
        Pipe,    // `pipe`: a child process's output, sent chunked
        Channel, // `channel`: pieces posted by producers (server-sent events), sent chunked
        Upgrade, // `upgrade`: the connection becomes a WebSocket
    };

    int status = 200;
    Headers headers;
    std::string body;
    // Bytes that outlive the answer (a document written once at start-up): when set they are
    // the plain body, `body` stays empty, and they go out to the socket without being copied.
    std::shared_ptr<const std::string> shared_body;
    // Or a plain body of several such pieces, sent one after another without being joined (a
    // kept answer holding another kept answer's text): set only with `body` and `shared_body`
    // empty, and never compressed as pieces (`join_pieces` first).
    std::vector<std::shared_ptr<const std::string>> shared_pieces;
    Kind kind = Kind::Plain;
    std::shared_ptr<BodySource> stream;
    std::shared_ptr<FileBody> file;
    std::shared_ptr<PipeBody> pipe;
    std::shared_ptr<ChannelBody> channel;
    std::shared_ptr<WebSocketUpgrade> upgrade;

    Response() = default;
    explicit Response(int status_code) : status(status_code) {}

    // The exact size of the body when it is known in advance.
    std::optional<std::uint64_t> known_size() const;
    // A plain body's bytes: the shared ones when set, else `body`. A body of pieces is joined
    // first (`join_pieces`); its bytes are not in one place.
    std::string_view plain_bytes() const noexcept {
        return shared_body ? std::string_view(*shared_body) : std::string_view(body);
    }
    // The length of a plain body, pieces or not.
    std::size_t plain_size() const noexcept;
    // A body of pieces written into `body`, for a caller that reads the bytes in one place.
    void join_pieces();
};

// Common answers.
Response text_response(int status, std::string text);
Response empty_response(int status);

// Percent-decodes one path segment; nothing when an escape is malformed, the result is not
// UTF-8 or it holds a NUL.
std::optional<std::string> percent_decode(std::string_view text);

// Whether the request's Content-Type names JSON: printable ASCII (and tabs) only, a media type
// "application/json" or "application/<anything>+json" in any letter case, parameters ignored.
bool is_json_content_type(const Headers& headers);

// A header value is visible ASCII, space and horizontal tab only.
bool valid_header_value(std::string_view value);

// Visible ASCII, space and horizontal tab only, obs-text (bytes from 0x80) refused too: a header
// value read as text.
bool visible_ascii(std::string_view text);

} // namespace tarnwick::http
