#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.hpp"

// The per-request rules of the router's layers: compression negotiation and coders, the
// cross-origin policy, and the request log's path redaction.
namespace tarnwick::http {

// ---- Compression ----

enum class Coding { Identity, Gzip, Brotli };

// The outcome of reading the request's accept-encoding headers.
struct Negotiation {
    Coding coding = Coding::Identity;
    // False when identity is ruled out and neither br nor gzip is acceptable (406).
    bool acceptable = true;
    // Whether gzip has a weight above zero, even where br weighs more: a body whose gzip form
    // is much cheaper to make than its br form may go out in gzip (see `Application::finish`).
    bool gzip_acceptable = false;
};

Negotiation negotiate_encoding(const std::vector<std::string_view>& accept_encoding);

// Whether a response may be compressed (no content-encoding or content-range, a known size of
// at least 32 bytes, a content type that is not excluded).
bool compressible(const Response& response);

// Applies the compression layer's header edits to a response of a covered route. Returns the
// coding the body must be sent in (Identity: unchanged).
Coding apply_compression_headers(Response& response, Coding chosen);

// A streaming coder with a 4,096-byte output buffer.
class Encoder {
public:
    virtual ~Encoder() = default;
    // Compresses `input`, appending whatever output is ready to `out`.
    virtual void write(std::string_view input, std::string& out) = 0;
    // Ends the stream, appending the remaining output.
    virtual void finish(std::string& out) = 0;
};

std::unique_ptr<Encoder> make_encoder(Coding coding);
// Compresses a whole body in one go. The coder's memory is sized to the body and given back
// (brotli) or kept for the thread's next body (gzip), so memory does not grow with the number
// of answers in flight.
std::string compress_all(Coding coding, std::string_view body);

// One text of a gzip body compressed on its own, so that bodies holding the same text share the
// work: raw deflate ending with a full flush (on a byte boundary, with no final block and no
// reference back past its start), with the CRC-32 and length of the text. Any number of such
// pieces one after another, then a final block, are one deflate stream of their texts joined.
struct DeflatedPiece {
    std::string bytes;
    std::uint32_t crc = 0;
    std::uint64_t length = 0;
};
DeflatedPiece deflate_piece(std::string_view text);

// A text of a joined gzip body: compressed as it is joined, or taken as already deflated.
struct GzipPart {
    std::string_view text;
    const DeflatedPiece* deflated = nullptr; // when set, its bytes stand for `text`
};
// The gzip body of the parts' texts one after another: a gzip header, each part's deflate
// stream (the last compressed with the final block, or a final empty block after a deflated
// last part), and the CRC-32 of the whole (combined from the parts') and its length. It
// inflates to the same bytes as `compress_all(Coding::Gzip, ...)` of the joined texts.
std::string join_gzip(const std::vector<GzipPart>& parts);

// ---- Cross-origin policy ----

class CorsPolicy {
public:
    // Throws std::invalid_argument for an origin list holding "*": the policy compares
    // origins byte for byte and cannot hold a wildcard.
    explicit CorsPolicy(std::vector<std::string> origins);

    bool allowed(std::string_view origin) const;
    // The answer to a preflight (every OPTIONS request).
    Response preflight(const Request& request) const;
    // Edits the response of any other request.
    void decorate(const Request& request, Response& response) const;

    static constexpr std::string_view allow_methods = "GET,POST,PUT,PATCH,DELETE,OPTIONS";
    static constexpr std::string_view allow_headers =
        "authorization,content-type,range,x-tarnwick-csrf,x-tarnwick-operation-id,"
        "x-tarnwick-device-id";
    static constexpr std::string_view expose_headers =
        "accept-ranges,content-length,content-range,x-request-id";
    static constexpr std::string_view vary =
        "origin, access-control-request-method, access-control-request-headers";

private:
    std::vector<std::string> origins_;
};

// ---- Request span ----

// The path written into the request span: ticket, share-token and callback-state paths are
// replaced by a fixed text.
std::string redacted_path(std::string_view path);

// "Status code: 503 Service Unavailable"
std::string status_classification(int status);

} // namespace tarnwick::http
