#include "api/openapi_route.hpp"
#include "http/encoded_body.hpp"

#include <memory>

#include "http/layers.hpp"
#include "openapi/catalogue.hpp"
#include "openapi/serve.hpp"

namespace tarnwick::api::openapi_route {

http::Response serve(const openapi::OpenApiDocument& document) {
    openapi::ServedDocument served = openapi::serve_document(document);
    http::Response response(served.status);
    response.headers.set("content-type", std::move(served.content_type));
    response.body = std::move(served.body);
    return response;
}

namespace {

// The document never changes after start-up: its text and compressed forms are written once
// and every request is answered from these bytes (the same bytes a fresh write gives).
struct Prepared {
    openapi::ServedDocument served;
    std::string gzip;
    std::string brotli;
};

std::shared_ptr<const Prepared> prepare(const openapi::OpenApiDocument& document) {
    auto prepared = std::make_shared<Prepared>();
    prepared->served = openapi::serve_document(document);
    if (prepared->served.status == 200) {
        prepared->gzip = http::compress_all(http::Coding::Gzip, prepared->served.body);
        prepared->brotli = http::compress_all(http::Coding::Brotli, prepared->served.body);
    }
    return prepared;
}

http::Response answer(const Prepared& prepared, const http::Request& request) {
    http::Response response(prepared.served.status);
    response.headers.set("content-type", prepared.served.content_type);
    const auto coding =
        prepared.served.status == 200
            ? http::negotiate_encoding(request.headers.get_all("accept-encoding")).coding
            : http::Coding::Identity;
    if (request.method == "HEAD") {
        // No body goes out: the head's framing is all that is decided.
        response.body = prepared.served.body;
        return response;
    }
    switch (coding) {
    case http::Coding::Gzip:
        response.body = prepared.gzip;
        http::mark_encoded(response, coding);
        break;
    case http::Coding::Brotli:
        response.body = prepared.brotli;
        http::mark_encoded(response, coding);
        break;
    case http::Coding::Identity:
        response.body = prepared.served.body;
        break;
    }
    return response;
}

} // namespace

void add(http::Router& router, std::chrono::milliseconds request_timeout,
         std::shared_ptr<const openapi::OpenApiDocument> document) {
    http::RouteOptions options;
    options.access = http::AccessLevel::None;
    options.compress = true;
    options.timeout = request_timeout;
    options.reads_body = false;
    options.on_io_thread = true; // bytes written at start-up: nothing to compute or block on
    options.name = "openapi::serve_document";
    router.add(
        "GET", "/openapi.json",
        [prepared = prepare(*document)](http::Request& request) {
            return answer(*prepared, request);
        },
        std::move(options));
}

} // namespace tarnwick::api::openapi_route
