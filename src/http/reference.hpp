#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "http/message.hpp"
#include "http/router.hpp"

// The API reference page: the OpenAPI document in an HTML page that loads a published viewer
// script, which the server carries gzip-compressed and serves as stored to clients that accept
// gzip (decompressing it once, on first need, for the others).
namespace tarnwick::http {

inline constexpr std::string_view reference_log_target = "tarnwick_server::http::reference";
inline constexpr std::string_view reference_script_path = "/reference/scalar-1.72.1.js";

// The page around the document's compact JSON (twelve lines, each ended by a line feed). Every
// "<" of the document is written "\u003c" so no text of it can close the script element.
std::string render_reference_page(std::string_view document_json);

// 200, HTML, never stored, the reference page policy and the page companions.
Response reference_page_response(const std::shared_ptr<const std::string>& page);

// Whether the accept-encoding headers accept gzip (see the weights' rules in the source).
bool accepts_gzip(const Headers& headers);

// Gunzips one gzip member; throws std::runtime_error naming the fault.
std::string gunzip_member(std::span<const unsigned char> member);

// The viewer script: the stored gzip member, and its plain form made at most once.
class ReferenceScript {
public:
    explicit ReferenceScript(std::span<const unsigned char> gzip_member) : gzip_(gzip_member) {}
    ReferenceScript(const ReferenceScript&) = delete;
    ReferenceScript& operator=(const ReferenceScript&) = delete;

    // The plain script, or nothing when it does not decompress (logged once, never retried).
    const std::string* plain();
    Response answer(const Request& request);

private:
    std::span<const unsigned char> gzip_;
    std::once_flag once_;
    std::optional<std::string> plain_;
};

// The viewer script built into this executable.
std::span<const unsigned char> embedded_reference_script();

// Adds GET /reference (the rendered page) and GET of the script: neither compressed nor timed.
void add_reference_routes(Router& router, std::string_view document_json,
                          std::span<const unsigned char> script = embedded_reference_script());

// The same routes, with the page rendered from `document_json()` at its first request (on a
// worker; later requests are answered from the rendered bytes on the I/O side), so that a server
// nobody asks for the page never writes it. A `document_json` that throws answers that request
// 500, as any handler that throws does, and the next request tries again.
void add_reference_routes(Router& router, std::function<std::string()> document_json,
                          std::span<const unsigned char> script = embedded_reference_script());

} // namespace tarnwick::http
