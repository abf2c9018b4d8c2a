#include "http/layers.hpp"
#include "http/encoded_body.hpp"
#include "util/reason_phrase.hpp"

#include <brotli/encode.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace tarnwick::http {

namespace {

// A weight between 0 and 1 with at most three decimals, in thousandths; nothing when malformed.
std::optional<int> parse_weight(std::string_view text) {
    if (text.empty() || (text[0] != '0' && text[0] != '1')) {
        return std::nullopt;
    }
    int value = (text[0] - '0') * 1000;
    if (text.size() == 1) {
        return value;
    }
    if (text[1] != '.' || text.size() > 5) {
        return std::nullopt;
    }
    int scale = 100;
    for (std::size_t i = 2; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return std::nullopt;
        }
        value += (text[i] - '0') * scale;
        scale /= 10;
    }
    if (value > 1000) {
        return std::nullopt;
    }
    return value;
}

} // namespace

Negotiation negotiate_encoding(const std::vector<std::string_view>& accept_encoding) {
    std::optional<int> br;
    std::optional<int> gzip;
    std::optional<int> identity;
    std::optional<int> star;
    for (auto header : accept_encoding) {
        while (!header.empty()) {
            const auto comma = header.find(',');
            auto entry = trim_ows(header.substr(0, comma));
            header =
                comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
            if (entry.empty()) {
                continue;
            }
            int weight = 1000;
            const auto semi = entry.find(';');
            auto name = trim_ows(entry.substr(0, semi));
            if (semi != std::string_view::npos) {
                auto param = trim_ows(entry.substr(semi + 1));
                if (param.size() < 2 || (param[0] != 'q' && param[0] != 'Q') || param[1] != '=') {
                    continue; // a malformed weight: the entry is ignored
                }
                auto parsed = parse_weight(trim_ows(param.substr(2)));
                if (!parsed) {
                    continue;
                }
                weight = *parsed;
            }
            if (iequals_ascii(name, "br")) {
                br = weight;
            } else if (iequals_ascii(name, "gzip")) {
                gzip = weight;
            } else if (iequals_ascii(name, "identity")) {
                identity = weight;
            } else if (name == "*") {
                star = weight;
            }
        }
    }
    if (star) {
        br = br.value_or(*star);
        gzip = gzip.value_or(*star);
        identity = identity.value_or(*star);
    }
    Negotiation result;
    result.gzip_acceptable = gzip.value_or(0) > 0;
    const int br_weight = br.value_or(0);
    const int gzip_weight = gzip.value_or(0);
    if (br_weight > 0 && br_weight >= gzip_weight) {
        result.coding = Coding::Brotli;
    } else if (gzip_weight > 0) {
        result.coding = Coding::Gzip;
    } else {
        result.coding = Coding::Identity;
        result.acceptable = !(identity && *identity == 0);
    }
    return result;
}

bool compressible(const Response& response) {
    if (response.headers.contains("content-encoding") ||
        response.headers.contains("content-range")) {
        return false;
    }
    if (auto size = response.known_size(); size && *size < 32) {
        return false;
    }
    const std::string_view type = response.headers.get("content-type").value_or("");
    const auto starts = [&](std::string_view prefix) { return type.starts_with(prefix); };
    if (starts("application/grpc") && !starts("application/grpc-web")) {
        return false;
    }
    if (starts("image/") && !starts("image/svg+xml")) {
        return false;
    }
    return !starts("text/event-stream");
}

namespace {
// Never sent: the layer takes it off before the head is written.
constexpr std::string_view encoded_mark = "x-tarnwick-encoded";
} // namespace

void mark_encoded(Response& response, Coding coding) {
    response.headers.set(std::string(encoded_mark), coding == Coding::Brotli ? "br"
                                                    : coding == Coding::Gzip ? "gzip"
                                                                             : "identity");
}

std::optional<Coding> take_encoded_mark(Response& response) {
    const auto value = response.headers.get(encoded_mark);
    if (!value) {
        return std::nullopt;
    }
    const Coding coding = *value == "br"         ? Coding::Brotli
                          : *value == "identity" ? Coding::Identity
                                                 : Coding::Gzip;
    response.headers.remove(encoded_mark);
    return coding;
}

Coding apply_compression_headers(Response& response, Coding chosen) {
    if (!compressible(response)) {
        return Coding::Identity;
    }
    bool has_vary = false;
    for (auto value : response.headers.get_all("vary")) {
        if (lower_ascii(value).find("accept-encoding") != std::string::npos) {
            has_vary = true;
        }
    }
    if (!has_vary) {
        response.headers.add("vary", "accept-encoding");
    }
    if (chosen == Coding::Identity) {
        return chosen;
    }
    response.headers.remove("accept-ranges");
    response.headers.remove("content-length");
    response.headers.set("content-encoding", chosen == Coding::Brotli ? "br" : "gzip");
    return chosen;
}

namespace {

constexpr std::size_t output_buffer_size = 4096;

class GzipEncoder final : public Encoder {
public:
    GzipEncoder() {
        // windowBits 15 + 16 asks zlib for the gzip wrapper.
        if (deflateInit2(&stream_, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            throw std::runtime_error("gzip encoder initialisation failed");
        }
    }
    ~GzipEncoder() override { deflateEnd(&stream_); }

    void write(std::string_view input, std::string& out) override { run(input, Z_NO_FLUSH, out); }
    void finish(std::string& out) override { run({}, Z_FINISH, out); }

private:
    void run(std::string_view input, int flush, std::string& out) {
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
        stream_.avail_in = static_cast<uInt>(input.size());
        std::array<unsigned char, output_buffer_size> buffer;
        while (true) {
            stream_.next_out = buffer.data();
            stream_.avail_out = buffer.size();
            const int rc = deflate(&stream_, flush);
            if (rc == Z_STREAM_ERROR) {
                throw std::runtime_error("gzip encoding failed");
            }
            out.append(reinterpret_cast<const char*>(buffer.data()),
                       buffer.size() - stream_.avail_out);
            if (flush == Z_FINISH ? rc == Z_STREAM_END
                                  : (stream_.avail_in == 0 && stream_.avail_out != 0)) {
                break;
            }
        }
    }

    z_stream stream_{};
};

class BrotliEncoder final : public Encoder {
public:
    BrotliEncoder() : state_(BrotliEncoderCreateInstance(nullptr, nullptr, nullptr)) {
        if (!state_) {
            throw std::runtime_error("brotli encoder initialisation failed");
        }
        BrotliEncoderSetParameter(state_, BROTLI_PARAM_QUALITY, 4);
        BrotliEncoderSetParameter(state_, BROTLI_PARAM_LGWIN, 22);
    }
    ~BrotliEncoder() override { BrotliEncoderDestroyInstance(state_); }

    void write(std::string_view input, std::string& out) override {
        run(input, BROTLI_OPERATION_PROCESS, out);
    }
    void finish(std::string& out) override { run({}, BROTLI_OPERATION_FINISH, out); }

private:
    void run(std::string_view input, BrotliEncoderOperation op, std::string& out) {
        std::size_t available_in = input.size();
        const auto* next_in = reinterpret_cast<const uint8_t*>(input.data());
        std::array<uint8_t, output_buffer_size> buffer;
        while (true) {
            std::size_t available_out = buffer.size();
            uint8_t* next_out = buffer.data();
            if (!BrotliEncoderCompressStream(state_, op, &available_in, &next_in, &available_out,
                                             &next_out, nullptr)) {
                throw std::runtime_error("brotli encoding failed");
            }
            out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
            const bool pending = BrotliEncoderHasMoreOutput(state_);
            if (op == BROTLI_OPERATION_FINISH) {
                if (BrotliEncoderIsFinished(state_)) {
                    break;
                }
            } else if (available_in == 0 && !pending) {
                break;
            }
        }
    }

    BrotliEncoderState* state_;
};

} // namespace

std::unique_ptr<Encoder> make_encoder(Coding coding) {
    switch (coding) {
    case Coding::Gzip:
        return std::make_unique<GzipEncoder>();
    case Coding::Brotli:
        return std::make_unique<BrotliEncoder>();
    case Coding::Identity:
        break;
    }
    return nullptr;
}

namespace {

// One deflate state per thread and framing, reset between bodies: its 256 KiB of tables are
// made once per thread rather than once per answer. `WindowBits` is zlib's: 15 + 16 for a whole
// gzip body, -15 for the raw deflate of a piece (the joined body writes the gzip wrapper once).
template <int WindowBits>
z_stream* thread_deflate_state() {
    struct Holder {
        z_stream stream{};
        bool ready = false;
        ~Holder() {
            if (ready) {
                deflateEnd(&stream);
            }
        }
    };
    thread_local Holder holder;
    if (!holder.ready) {
        if (deflateInit2(&holder.stream, 6, Z_DEFLATED, WindowBits, 8, Z_DEFAULT_STRATEGY) !=
            Z_OK) {
            throw std::runtime_error("gzip encoder initialisation failed");
        }
        holder.ready = true;
    } else if (deflateReset(&holder.stream) != Z_OK) {
        throw std::runtime_error("gzip encoding failed");
    }
    return &holder.stream;
}

z_stream* thread_deflate() {
    return thread_deflate_state<15 + 16>();
}

// A coder's output is made in room for its worst case (about the body's size, every byte of it
// written when the string is sized): the room past the bytes is given back, so that a kept
// form holds its compressed size, not its text's.
void give_back_room(std::string& out) {
    if (out.capacity() - out.size() > out.size() / 8 + 4096) {
        out.shrink_to_fit();
    }
}

std::string gzip_all(std::string_view body) {
    z_stream* stream = thread_deflate();
    std::string out;
    out.resize(deflateBound(stream, static_cast<uLong>(body.size())));
    stream->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    stream->avail_in = static_cast<uInt>(body.size());
    stream->next_out = reinterpret_cast<Bytef*>(out.data());
    stream->avail_out = static_cast<uInt>(out.size());
    if (deflate(stream, Z_FINISH) != Z_STREAM_END) {
        throw std::runtime_error("gzip encoding failed");
    }
    out.resize(out.size() - stream->avail_out);
    give_back_room(out);
    return out;
}

std::string brotli_all(std::string_view body) {
    // The one-shot coder sizes its window and tables to the body and frees them on return.
    std::size_t size = BrotliEncoderMaxCompressedSize(body.size());
    if (size == 0) {
        throw std::runtime_error("brotli encoding failed");
    }
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(4, 22, BROTLI_MODE_GENERIC, body.size(),
                               reinterpret_cast<const uint8_t*>(body.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
        throw std::runtime_error("brotli encoding failed");
    }
    out.resize(size);
    give_back_room(out);
    return out;
}

z_stream* thread_raw_deflate() {
    return thread_deflate_state<-15>();
}

// Deflates `text` on a fresh raw stream, appending to `out` and ending with `flush` (a full
// flush or the final block). zlib counts in 32-bit units: the text goes in slices of 1 GiB.
void deflate_raw(std::string_view text, int flush, std::string& out) {
    z_stream* stream = thread_raw_deflate();
    constexpr std::size_t slice = std::size_t{1} << 30;
    std::size_t offset = 0;
    while (true) {
        const std::size_t take = std::min(slice, text.size() - offset);
        const bool last = offset + take == text.size();
        const int mode = last ? flush : Z_NO_FLUSH;
        stream->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data() + offset));
        stream->avail_in = static_cast<uInt>(take);
        offset += take;
        // Room for the whole slice at once, plus the flush's marker; grown if ever short.
        const std::size_t start = out.size();
        out.resize(start + deflateBound(stream, static_cast<uLong>(take)) + 16);
        std::size_t used = start;
        while (true) {
            stream->next_out = reinterpret_cast<Bytef*>(out.data() + used);
            stream->avail_out = static_cast<uInt>(out.size() - used);
            const int rc = deflate(stream, mode);
            if (rc == Z_STREAM_ERROR) {
                throw std::runtime_error("gzip encoding failed");
            }
            used = out.size() - stream->avail_out;
            const bool done = mode == Z_FINISH ? rc == Z_STREAM_END
                                               : stream->avail_in == 0 && stream->avail_out != 0;
            if (done) {
                break;
            }
            if (stream->avail_out == 0) {
                out.resize(out.size() + output_buffer_size);
            }
        }
        out.resize(used);
        if (last) {
            return;
        }
    }
}

std::uint32_t crc_of(std::string_view text) {
    constexpr std::size_t slice = std::size_t{1} << 30;
    uLong crc = crc32(0L, Z_NULL, 0);
    for (std::size_t offset = 0; offset < text.size(); offset += slice) {
        const std::size_t take = std::min(slice, text.size() - offset);
        crc = crc32(crc, reinterpret_cast<const Bytef*>(text.data() + offset),
                    static_cast<uInt>(take));
    }
    return static_cast<std::uint32_t>(crc);
}

void append_le32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    }
}

} // namespace

DeflatedPiece deflate_piece(std::string_view text) {
    DeflatedPiece piece;
    deflate_raw(text, Z_FULL_FLUSH, piece.bytes);
    give_back_room(piece.bytes);
    piece.crc = crc_of(text);
    piece.length = text.size();
    return piece;
}

std::string join_gzip(const std::vector<GzipPart>& parts) {
    // The fixed gzip header: no name, no time, the Unix system byte (as zlib writes it).
    static constexpr unsigned char header[10] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3};
    // A final fixed-code block with no data, closing a stream whose last piece was flushed.
    static constexpr unsigned char final_empty_block[2] = {0x03, 0x00};
    std::size_t room = sizeof header + sizeof final_empty_block + 8;
    for (const auto& part : parts) {
        room += part.deflated ? part.deflated->bytes.size() : part.text.size() / 4 + 64;
    }
    std::string out;
    out.reserve(room);
    out.append(reinterpret_cast<const char*>(header), sizeof header);
    uLong crc = crc32(0L, Z_NULL, 0);
    std::uint64_t length = 0;
    bool closed = false;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto& part = parts[i];
        const bool last = i + 1 == parts.size();
        std::uint32_t part_crc = 0;
        std::uint64_t part_length = 0;
        if (part.deflated) {
            out += part.deflated->bytes;
            part_crc = part.deflated->crc;
            part_length = part.deflated->length;
        } else {
            deflate_raw(part.text, last ? Z_FINISH : Z_FULL_FLUSH, out);
            part_crc = crc_of(part.text);
            part_length = part.text.size();
            closed = last;
        }
        crc = crc32_combine(crc, part_crc, static_cast<z_off_t>(part_length));
        length += part_length;
    }
    if (!closed) {
        out.append(reinterpret_cast<const char*>(final_empty_block), sizeof final_empty_block);
    }
    append_le32(out, static_cast<std::uint32_t>(crc));
    append_le32(out, static_cast<std::uint32_t>(length & 0xffffffffu)); // the length modulo 2^32
    give_back_room(out);
    return out;
}

std::string compress_all(Coding coding, std::string_view body) {
    // zlib counts input in 32-bit units; larger bodies go through the streaming coder.
    if (coding == Coding::Gzip && body.size() < (1u << 30)) {
        return gzip_all(body);
    }
    if (coding == Coding::Brotli) {
        return brotli_all(body);
    }
    auto encoder = make_encoder(coding);
    if (!encoder) {
        return std::string(body);
    }
    std::string out;
    encoder->write(body, out);
    encoder->finish(out);
    give_back_room(out);
    return out;
}

CorsPolicy::CorsPolicy(std::vector<std::string> origins) : origins_(std::move(origins)) {
    for (const auto& origin : origins_) {
        if (origin == "*") {
            throw std::invalid_argument(
                "invalid TARNWICK_ALLOWED_ORIGINS entry \"*\": list each allowed origin "
                "exactly; a wildcard is not supported");
        }
    }
}

bool CorsPolicy::allowed(std::string_view origin) const {
    for (const auto& entry : origins_) {
        if (entry == origin) {
            return true;
        }
    }
    return false;
}

Response CorsPolicy::preflight(const Request& request) const {
    Response response(200);
    if (auto origin = request.headers.get("origin"); origin && allowed(*origin)) {
        response.headers.set("access-control-allow-origin", std::string(*origin));
    }
    response.headers.add("vary", std::string(vary));
    response.headers.set("access-control-allow-methods", std::string(allow_methods));
    response.headers.set("access-control-allow-headers", std::string(allow_headers));
    return response;
}

void CorsPolicy::decorate(const Request& request, Response& response) const {
    response.headers.add("vary", std::string(vary));
    if (auto origin = request.headers.get("origin"); origin && allowed(*origin)) {
        response.headers.set("access-control-allow-origin", std::string(*origin));
    }
    response.headers.set("access-control-expose-headers", std::string(expose_headers));
}

std::string redacted_path(std::string_view path) {
    static constexpr std::string_view prefixes[] = {
        "/api/v2/stream/",
        "/api/v2/canvas-stream/",
        "/api/v2/clip-stream/",
        "/share/",
        "/api/v2/scrobble-links/lastfm/callback/",
    };
    for (const auto prefix : prefixes) {
        if (path.starts_with(prefix)) {
            return std::string(prefix) + "{redacted}";
        }
    }
    return std::string(path);
}

std::string status_classification(int status) {
    std::string text = "Status code: " + std::to_string(status);
    const auto reason = util::reason_phrase(status);
    if (!reason.empty()) {
        text += ' ';
        text += reason;
    }
    return text;
}

} // namespace tarnwick::http
