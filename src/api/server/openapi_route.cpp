#include "api/server/openapi_route.hpp"
#include "http/encoded_body.hpp"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>

#include "http/body.hpp"
#include "http/layers.hpp"
#include "openapi/catalogue.hpp"
#include "openapi/serve.hpp"

namespace tarnwick::api::server {

http::Response serve(const openapi::OpenApiDocument& document) {
    openapi::ServedDocument served = openapi::serve_document(document);
    http::Response response(served.status);
    response.headers.set("content-type", std::move(served.content_type));
    response.body = std::move(served.body);
    return response;
}

namespace {

// The text in an anonymous in-memory file, sealed against change: the uncompressed answer (a
// few hundred kilobytes) goes from its pages to the socket with sendfile, a piece per turn of the
// I/O thread, instead of being copied into every answer and then into the socket. -1 when the
// system offers no such file; the answer is then copied.
int sealed_copy(const std::string& text) {
    const int fd = ::memfd_create("openapi.json", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) {
        return -1;
    }
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ::close(fd);
            return -1;
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

// The document never changes once built: its text and compressed forms are written once and
// every request is answered from these bytes (the same bytes a fresh write gives), shared by the
// answers rather than copied into each.
struct LazyDocument::Prepared {
    int status = 200;
    std::string content_type;
    std::shared_ptr<const std::string> text;
    std::shared_ptr<const std::string> gzip;
    std::shared_ptr<const std::string> brotli;
    int text_fd = -1; // `text` in a sealed in-memory file, or -1

    Prepared() = default;
    Prepared(const Prepared&) = delete;
    Prepared& operator=(const Prepared&) = delete;
    ~Prepared() {
        if (text_fd >= 0) {
            ::close(text_fd);
        }
    }
};

namespace {

using Prepared = LazyDocument::Prepared;

std::shared_ptr<const Prepared> prepare(const openapi::OpenApiDocument& document) {
    auto prepared = std::make_shared<Prepared>();
    openapi::ServedDocument served = openapi::serve_document(document);
    prepared->status = served.status;
    prepared->content_type = std::move(served.content_type);
    auto text = std::make_shared<const std::string>(std::move(served.body));
    if (prepared->status == 200) {
        prepared->gzip =
            std::make_shared<const std::string>(http::compress_all(http::Coding::Gzip, *text));
        prepared->brotli =
            std::make_shared<const std::string>(http::compress_all(http::Coding::Brotli, *text));
        prepared->text_fd = sealed_copy(*text);
    }
    prepared->text = std::move(text);
    return prepared;
}

// The uncompressed text as a file body over its own descriptor of the sealed file (its pages
// are shared, never copied); nothing when no descriptor can be had.
std::shared_ptr<http::FileBody> text_file(const Prepared& prepared) {
    if (prepared.text_fd < 0) {
        return nullptr;
    }
    const int fd = ::fcntl(prepared.text_fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        return nullptr;
    }
    return std::make_shared<http::FileBody>(fd, 0, prepared.text->size());
}

http::Response answer(const Prepared& prepared, const http::Request& request) {
    http::Response response(prepared.status);
    response.headers.set("content-type", prepared.content_type);
    const auto coding =
        prepared.status == 200
            ? http::negotiate_encoding(request.headers.get_all("accept-encoding")).coding
            : http::Coding::Identity;
    if (request.method == "HEAD") {
        // No body goes out: the head's framing is all that is decided.
        response.shared_body = prepared.text;
        return response;
    }
    switch (coding) {
    case http::Coding::Gzip:
        response.shared_body = prepared.gzip;
        http::mark_encoded(response, coding);
        break;
    case http::Coding::Brotli:
        response.shared_body = prepared.brotli;
        http::mark_encoded(response, coding);
        break;
    case http::Coding::Identity:
        // The same head as a plain body of these bytes: a length, no chunks, and the vary the
        // compression layer gives a body it could have compressed (it leaves file bodies
        // alone).
        if (auto file = text_file(prepared)) {
            response.kind = http::Response::Kind::File;
            response.file = std::move(file);
            response.headers.add("vary", "accept-encoding");
        } else {
            response.shared_body = prepared.text;
        }
        break;
    }
    return response;
}

} // namespace

LazyDocument::LazyDocument(std::function<openapi::OpenApiDocument()> make)
    : make_(std::move(make)) {}

LazyDocument::~LazyDocument() = default;

const LazyDocument::Prepared& LazyDocument::get() {
    if (const Prepared* kept = ready()) {
        return *kept;
    }
    std::lock_guard lock(mutex_);
    if (!prepared_) {
        prepared_ = prepare(make_());
        ready_.store(prepared_.get(), std::memory_order_release);
    }
    return *prepared_;
}

const LazyDocument::Prepared* LazyDocument::ready() const {
    return ready_.load(std::memory_order_acquire);
}

std::string LazyDocument::text() {
    const Prepared& prepared = get();
    if (prepared.status != 200) {
        throw std::runtime_error("the OpenAPI document serializes");
    }
    return *prepared.text;
}

void add(http::Router& router, std::chrono::milliseconds request_timeout,
         std::shared_ptr<LazyDocument> document) {
    http::RouteOptions options;
    options.access = http::AccessLevel::None;
    options.compress = true;
    options.timeout = request_timeout;
    options.reads_body = false;
    // Once the bytes are made, nothing is left to compute or block on: the I/O side answers.
    options.quick = [document](http::Request& request) -> std::optional<http::Response> {
        if (const Prepared* prepared = document->ready()) {
            return answer(*prepared, request);
        }
        return std::nullopt;
    };
    options.name = "openapi::serve_document";
    router.add(
        "GET", "/openapi.json",
        [document](http::Request& request) { return answer(document->get(), request); },
        std::move(options));
}

void add(http::Router& router, std::chrono::milliseconds request_timeout,
         std::shared_ptr<const openapi::OpenApiDocument> document) {
    add(router, request_timeout,
        std::make_shared<LazyDocument>([document] { return document->clone(); }));
}

} // namespace tarnwick::api::server
