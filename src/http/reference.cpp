#include "http/reference.hpp"

#include <zlib.h>

#include <atomic>
#include <mutex>
#include <stdexcept>

#include "http/security_headers.hpp"
#include "util/logging.hpp"

extern "C" {
// The stored viewer script, linked in by cmake (tarnwick_embed_blob).
extern const unsigned char tarnwick_reference_viewer_gz[];
extern const unsigned char tarnwick_reference_viewer_gz_end[];
}

namespace tarnwick::http {

namespace {

// The viewer's options, members in byte order, with its quotes written as an HTML attribute
// value needs them.
constexpr std::string_view configuration =
    "{&quot;agent&quot;:{&quot;disabled&quot;:true},&quot;mcp&quot;:{&quot;disabled&quot;:true},"
    "&quot;showDeveloperTools&quot;:&quot;never&quot;,&quot;telemetry&quot;:false,"
    "&quot;withDefaultFonts&quot;:false}";

std::optional<unsigned> weight_thousandths(std::string_view weight) {
    if (weight.empty() || (weight[0] != '0' && weight[0] != '1')) {
        return std::nullopt;
    }
    const unsigned whole = static_cast<unsigned>(weight[0] - '0');
    unsigned fraction = 0;
    if (weight.size() > 1) {
        if (weight[1] != '.' || weight.size() > 5) {
            return std::nullopt;
        }
        unsigned scale = 100;
        for (const char c : weight.substr(2)) {
            if (c < '0' || c > '9') {
                return std::nullopt;
            }
            fraction += static_cast<unsigned>(c - '0') * scale;
            scale /= 10;
        }
    }
    if (whole == 1 && fraction != 0) {
        return std::nullopt;
    }
    return whole * 1000 + fraction;
}

// The entry's weight: 1000 without a "q" parameter, nothing when its "q" is not acceptable.
std::optional<unsigned> entry_weight(std::string_view parameters) {
    std::optional<std::string_view> q;
    while (!parameters.empty()) {
        const auto semicolon = parameters.find(';');
        const auto parameter = parameters.substr(0, semicolon);
        parameters = semicolon == std::string_view::npos ? std::string_view()
                                                         : parameters.substr(semicolon + 1);
        const auto equals = parameter.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        const auto name = trim_ows(parameter.substr(0, equals));
        if (name == "q" || name == "Q") {
            q = trim_ows(parameter.substr(equals + 1)); // the last one counts
        }
    }
    if (!q) {
        return 1000;
    }
    return weight_thousandths(*q);
}

bool visible(std::string_view value) {
    for (const char c : value) {
        if (c != '\t' && (c < ' ' || c > '~')) {
            return false;
        }
    }
    return true;
}

} // namespace

std::string render_reference_page(std::string_view document_json) {
    std::string page;
    page.reserve(document_json.size() + document_json.size() / 8 + 1024);
    page += "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
            "<title>Tarnwick Server API</title>\n</head>\n<body>\n";
    page += "<script id=\"api-reference\" type=\"application/json\" data-configuration=\"";
    page += configuration;
    page += "\">";
    for (const char c : document_json) {
        if (c == '<') {
            page += "\\u003c";
        } else {
            page += c;
        }
    }
    page += "</script>\n<script src=\"";
    page += reference_script_path;
    page += "\"></script>\n</body>\n</html>\n";
    return page;
}

Response reference_page_response(const std::shared_ptr<const std::string>& page) {
    Response response(200);
    response.headers.set("content-type", "text/html; charset=utf-8");
    response.headers.set("cache-control", "no-store");
    apply_page_headers(response.headers, std::string(reference_page_policy));
    response.shared_body = page; // the page is rendered once; answers share its bytes
    return response;
}

bool accepts_gzip(const Headers& headers) {
    std::optional<bool> gzip;
    std::optional<bool> wildcard;
    for (const auto value : headers.get_all("accept-encoding")) {
        if (!visible(value)) {
            continue;
        }
        std::string_view rest = value;
        while (true) {
            const auto comma = rest.find(',');
            const auto entry = rest.substr(0, comma);
            const auto semicolon = entry.find(';');
            const auto coding = trim_ows(entry.substr(0, semicolon));
            const auto weight =
                entry_weight(semicolon == std::string_view::npos ? std::string_view()
                                                                 : entry.substr(semicolon + 1));
            if (weight) {
                if (!gzip && (iequals_ascii(coding, "gzip") || iequals_ascii(coding, "x-gzip"))) {
                    gzip = *weight > 0;
                } else if (!wildcard && coding == "*") {
                    wildcard = *weight > 0;
                }
            }
            if (comma == std::string_view::npos) {
                break;
            }
            rest = rest.substr(comma + 1);
        }
    }
    return gzip.value_or(wildcard.value_or(false));
}

std::string gunzip_member(std::span<const unsigned char> member) {
    z_stream stream{};
    if (inflateInit2(&stream, 15 + 16) != Z_OK) {
        throw std::runtime_error("the decompressor cannot start");
    }
    std::string out;
    unsigned char buffer[32768];
    stream.next_in = const_cast<unsigned char*>(member.data());
    int status = Z_OK;
    std::size_t remaining = member.size();
    while (status != Z_STREAM_END) {
        if (stream.avail_in == 0) {
            const auto take = std::min<std::size_t>(remaining, 1u << 30);
            stream.avail_in = static_cast<uInt>(take);
            remaining -= take;
        }
        stream.next_out = buffer;
        stream.avail_out = sizeof buffer;
        status = ::inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) {
            const std::string message = status == Z_BUF_ERROR
                                            ? "unexpected end of the gzip member"
                                            : (stream.msg ? stream.msg : "corrupt gzip member");
            inflateEnd(&stream);
            throw std::runtime_error(message);
        }
        out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - stream.avail_out);
    }
    inflateEnd(&stream);
    return out;
}

const std::string* ReferenceScript::plain() {
    std::call_once(once_, [this] {
        try {
            plain_ = gunzip_member(gzip_);
        } catch (const std::exception& e) {
            util::log_error(reference_log_target,
                            "the embedded API reference bundle does not decompress",
                            {{"error", std::string_view(e.what())}});
        }
    });
    return plain_ ? &*plain_ : nullptr;
}

Response ReferenceScript::answer(const Request& request) {
    const bool gzip = accepts_gzip(request.headers);
    Response response(200);
    if (gzip) {
        response.body.assign(reinterpret_cast<const char*>(gzip_.data()), gzip_.size());
    } else if (const auto* script = plain()) {
        response.body = *script;
    } else {
        return Response(500);
    }
    response.headers.set("content-type", "text/javascript; charset=utf-8");
    response.headers.set("cache-control", "public, max-age=31536000, immutable");
    response.headers.set("vary", "accept-encoding");
    if (gzip) {
        response.headers.set("content-encoding", "gzip");
    }
    apply_page_headers(response.headers, std::string(script_file_policy));
    return response;
}

std::span<const unsigned char> embedded_reference_script() {
    return {
        tarnwick_reference_viewer_gz,
        static_cast<std::size_t>(tarnwick_reference_viewer_gz_end - tarnwick_reference_viewer_gz)};
}

namespace {

void add_script_route(Router& router, RouteOptions options, std::span<const unsigned char> script) {
    auto viewer = std::make_shared<ReferenceScript>(script);
    // The first answer to a client without gzip decompresses the script: a worker's job.
    options.on_io_thread = false;
    options.name = "reference::script";
    router.add(
        "GET", reference_script_path,
        [viewer](Request& request) { return viewer->answer(request); }, options);
}

// The page rendered once, at its first request; until then nothing is written.
class LazyPage {
public:
    explicit LazyPage(std::function<std::string()> document_json)
        : document_json_(std::move(document_json)) {}

    std::shared_ptr<const std::string> get() {
        if (auto page = ready()) {
            return page;
        }
        std::lock_guard lock(mutex_);
        if (!page_) {
            // A throw leaves nothing rendered: the next request tries again.
            page_ = std::make_shared<const std::string>(render_reference_page(document_json_()));
            rendered_.store(page_.get(), std::memory_order_release);
        }
        return page_;
    }

    // The rendered page, or nothing yet; never blocks.
    std::shared_ptr<const std::string> ready() const {
        if (rendered_.load(std::memory_order_acquire) == nullptr) {
            return nullptr;
        }
        return page_; // written once, before `rendered_`, and never again
    }

private:
    std::function<std::string()> document_json_;
    std::mutex mutex_;
    std::shared_ptr<const std::string> page_;
    std::atomic<const std::string*> rendered_{nullptr};
};

} // namespace

void add_reference_routes(Router& router, std::string_view document_json,
                          std::span<const unsigned char> script) {
    auto page = std::make_shared<const std::string>(render_reference_page(document_json));
    RouteOptions options;
    options.reads_body = false;
    options.on_io_thread = true; // a copy of bytes in memory
    options.name = "reference::page";
    router.add(
        "GET", "/reference", [page](Request&) { return reference_page_response(page); }, options);
    add_script_route(router, std::move(options), script);
}

void add_reference_routes(Router& router, std::function<std::string()> document_json,
                          std::span<const unsigned char> script) {
    auto page = std::make_shared<LazyPage>(std::move(document_json));
    RouteOptions options;
    options.reads_body = false;
    options.name = "reference::page";
    // Rendering the page is a worker's job; once rendered, its bytes go out from the I/O side.
    options.quick = [page](Request&) -> std::optional<Response> {
        if (auto rendered = page->ready()) {
            return reference_page_response(rendered);
        }
        return std::nullopt;
    };
    router.add(
        "GET", "/reference", [page](Request&) { return reference_page_response(page->get()); },
        options);
    options.quick = nullptr;
    add_script_route(router, std::move(options), script);
}

} // namespace tarnwick::http
