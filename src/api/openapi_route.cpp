#include "api/openapi_route.hpp"

#include <memory>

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

void add(http::Router& router, std::chrono::milliseconds request_timeout,
         std::shared_ptr<const openapi::OpenApiDocument> document) {
    http::RouteOptions options;
    options.access = http::AccessLevel::None;
    options.compress = true;
    options.timeout = request_timeout;
    options.reads_body = false;
    options.on_io_thread = true; // a copy and a write of a document in memory: nothing blocks
    options.name = "openapi::serve_document";
    router.add(
        "GET", "/openapi.json",
        [document = std::move(document)](http::Request&) { return serve(*document); },
        std::move(options));
}

} // namespace tarnwick::api::openapi_route
