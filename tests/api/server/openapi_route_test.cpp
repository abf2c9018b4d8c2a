#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <unistd.h>

#include "api/server/openapi_route.hpp"
#include "http/app.hpp"
#include "http/body.hpp"
#include "http/fallback.hpp"
#include "http/layers.hpp"
#include "openapi/catalogue.hpp"

namespace tarnwick::api {
namespace {

using namespace std::chrono_literals;

// The bytes an answer sends: its plain body, or the range of its file body.
std::string body_bytes(const http::Response& response) {
    if (response.kind != http::Response::Kind::File) {
        return std::string(response.plain_bytes());
    }
    std::string bytes(response.file->length(), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::pread(response.file->fd(), bytes.data() + got, bytes.size() - got,
                                  static_cast<off_t>(response.file->offset() + got));
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

// The document is written and compressed once; every answer must still be the bytes a fresh
// write of the document gives, in each coding, with the headers of a body compressed per
// request.
TEST(OpenApiRoute, EveryCodingAnswersTheBytesOfAFreshWrite) {
    auto document = std::make_shared<const openapi::OpenApiDocument>(openapi::openapi_document());
    const std::string text = document->clone().to_json();
    http::Router router;
    server::openapi_route::add(router, 30s, document);
    const http::Application app(std::move(router), http::fallback_without_web_client,
                                http::AppOptions{});
    struct Case {
        const char* accept;
        const char* encoding; // "" for none
        std::string body;
    };
    const Case cases[] = {
        {"", "", text},
        {"gzip", "gzip", http::compress_all(http::Coding::Gzip, text)},
        {"br", "br", http::compress_all(http::Coding::Brotli, text)},
        {"gzip, br", "br", http::compress_all(http::Coding::Brotli, text)},
        {"identity", "", text},
    };
    for (const auto& c : cases) {
        for (const char* method : {"GET", "HEAD"}) {
            http::Request request;
            request.method = method;
            request.path = "/openapi.json";
            if (*c.accept) {
                request.headers.set("accept-encoding", c.accept);
            }
            const http::Response response = app.handle(request);
            EXPECT_EQ(response.status, 200) << c.accept;
            EXPECT_EQ(response.headers.get("content-type").value_or(""), "application/json");
            EXPECT_EQ(response.headers.get("vary").value_or(""), "accept-encoding") << c.accept;
            EXPECT_EQ(response.headers.get("content-encoding").value_or(""), c.encoding)
                << c.accept;
            EXPECT_FALSE(response.headers.contains("x-tarnwick-encoded"));
            EXPECT_EQ(body_bytes(response), std::string(method) == "GET" ? c.body : "")
                << c.accept;
        }
    }
}

} // namespace
} // namespace tarnwick::api
