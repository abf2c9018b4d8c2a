#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <unistd.h>

#include "api/operations.hpp"
#include "api/server/openapi_route.hpp"
#include "http/app.hpp"
#include "http/body.hpp"
#include "http/fallback.hpp"
#include "http/layers.hpp"
#include "http/reference.hpp"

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
    auto document = std::make_shared<const openapi::OpenApiDocument>(api::openapi_document());
    const std::string text = document->clone().to_json();
    http::Router router;
    server::add(router, 30s, document);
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
            EXPECT_EQ(body_bytes(response), std::string(method) == "GET" ? c.body : "") << c.accept;
        }
    }
}

// Nothing is written until the document or the reference page is first asked for; the first
// request makes the bytes on a worker (the I/O side has nothing to answer yet) and both routes
// share them after it, the I/O side answering from them with the bytes the worker gave.
TEST(OpenApiRoute, TheDocumentIsWrittenOnceAtItsFirstRequest) {
    int made = 0;
    auto document = std::make_shared<server::LazyDocument>([&made] {
        ++made;
        return api::openapi_document();
    });
    http::Router router;
    server::add(router, 30s, document);
    http::add_reference_routes(
        router, std::function<std::string()>([document] { return document->text(); }));
    EXPECT_EQ(made, 0);
    // The I/O side's answers of both routes (copies: the routes go into the application below).
    const auto quick_of = [&router](const char* path) {
        const auto match = router.match("GET", path);
        EXPECT_EQ(match.outcome, http::RouteMatch::Outcome::Found) << path;
        return match.endpoint->options.quick;
    };
    const http::QuickHandler document_quick = quick_of("/openapi.json");
    const http::QuickHandler page_quick = quick_of("/reference");
    ASSERT_TRUE(document_quick && page_quick);
    const auto quick = [](const http::QuickHandler& handler, const char* path) {
        http::Request request;
        request.method = "GET";
        request.path = path;
        return handler(request);
    };
    EXPECT_FALSE(quick(document_quick, "/openapi.json").has_value());
    EXPECT_FALSE(quick(page_quick, "/reference").has_value());
    EXPECT_EQ(made, 0) << "the I/O side builds nothing";

    const http::Application app(std::move(router), http::fallback_without_web_client,
                                http::AppOptions{});
    const auto get = [&app](const char* path) {
        http::Request request;
        request.method = "GET";
        request.path = path;
        return app.handle(request);
    };
    const http::Response page = get("/reference");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(std::string(page.plain_bytes()),
              http::render_reference_page(api::openapi_document().to_json()));
    EXPECT_EQ(made, 1);
    const http::Response first = get("/openapi.json");
    EXPECT_EQ(body_bytes(first), api::openapi_document().to_json());
    const auto quick_page = quick(page_quick, "/reference");
    ASSERT_TRUE(quick_page.has_value());
    EXPECT_EQ(quick_page->plain_bytes(), page.plain_bytes());
    const auto quick_document = quick(document_quick, "/openapi.json");
    ASSERT_TRUE(quick_document.has_value());
    EXPECT_EQ(body_bytes(*quick_document), body_bytes(first));
    EXPECT_EQ(made, 1) << "both routes share the one written document";
}

} // namespace
} // namespace tarnwick::api
