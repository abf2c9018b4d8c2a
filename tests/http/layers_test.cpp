#include "http/layers.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include "http/app.hpp"
#include "http/fallback.hpp"

using namespace tarnwick::http;

TEST(Negotiation, WeightsTiesStarAndIdentity) {
    const struct {
        std::vector<std::string_view> headers;
        Coding coding;
        bool acceptable;
    } cases[] = {
        {{"gzip, br"}, Coding::Brotli, true},
        {{"gzip;q=1, br;q=0.5"}, Coding::Gzip, true},
        {{"br;q=0"}, Coding::Identity, true},
        {{"deflate"}, Coding::Identity, true},
        {{"identity;q=0"}, Coding::Identity, false},
        {{"*;q=0"}, Coding::Identity, false},
        {{"*"}, Coding::Brotli, true},
        {{"br;q=0, *;q=0.5"}, Coding::Gzip, true},
        {{"GZIP"}, Coding::Gzip, true},
        {{"gzip;q=0.8", "br;q=0.9"}, Coding::Brotli, true},
        {{"gzip;q=2, br;q=x"}, Coding::Identity, true}, // malformed weights are ignored
        {{}, Coding::Identity, true},
    };
    for (const auto& c : cases) {
        const auto result = negotiate_encoding(c.headers);
        EXPECT_EQ(result.coding, c.coding) << (c.headers.empty() ? "" : c.headers[0]);
        EXPECT_EQ(result.acceptable, c.acceptable) << (c.headers.empty() ? "" : c.headers[0]);
    }
}

TEST(Compression, CompressibleRules) {
    const struct {
        const char* type;
        std::size_t size;
        const char* extra_header;
        bool expected;
    } cases[] = {
        {"application/json", 32, "", true},
        {"application/json", 31, "", false},
        {"image/png", 100, "", false},
        {"image/svg+xml", 100, "", true},
        {"application/grpc", 100, "", false},
        {"application/grpc-web", 100, "", true},
        {"text/event-stream", 100, "", false},
        {"application/json", 100, "content-encoding", false},
        {"application/json", 100, "content-range", false},
    };
    for (const auto& c : cases) {
        Response response;
        response.headers.set("content-type", c.type);
        response.body.assign(c.size, 'a');
        if (*c.extra_header) {
            response.headers.set(c.extra_header, "x");
        }
        EXPECT_EQ(compressible(response), c.expected) << c.type << " " << c.size;
    }
}

TEST(Compression, HeadersAndGzipRoundTrip) {
    Response response;
    response.headers.set("content-type", "application/json");
    response.headers.set("content-length", "64");
    response.headers.set("accept-ranges", "bytes");
    response.body.assign(64, 'x');
    EXPECT_EQ(apply_compression_headers(response, Coding::Gzip), Coding::Gzip);
    EXPECT_EQ(response.headers.get("content-encoding"), "gzip");
    EXPECT_FALSE(response.headers.contains("content-length"));
    EXPECT_FALSE(response.headers.contains("accept-ranges"));
    EXPECT_EQ(response.headers.get("vary"), "accept-encoding");

    // Large, poorly compressible input forces several 4,096-byte output rounds.
    std::string input;
    for (int i = 0; i < 200000; ++i) {
        input += static_cast<char>((i * 7919) % 251);
    }
    const std::string packed = compress_all(Coding::Gzip, input);
    std::string unpacked(input.size(), '\0');
    z_stream stream{};
    inflateInit2(&stream, 15 + 16);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    stream.avail_in = static_cast<uInt>(packed.size());
    stream.next_out = reinterpret_cast<Bytef*>(unpacked.data());
    stream.avail_out = static_cast<uInt>(unpacked.size());
    EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
    inflateEnd(&stream);
    EXPECT_EQ(unpacked, input);
}

TEST(Compression, IdentityStillAddsVaryOnce) {
    Response response;
    response.headers.set("content-type", "application/json");
    response.headers.add("vary", "Accept-Encoding");
    response.body.assign(40, 'x');
    EXPECT_EQ(apply_compression_headers(response, Coding::Identity), Coding::Identity);
    EXPECT_EQ(response.headers.get_all("vary").size(), 1u);
    EXPECT_FALSE(response.headers.contains("content-encoding"));
}

TEST(Cors, ExactOriginsPreflightAndDecoration) {
    EXPECT_THROW(CorsPolicy({"*"}), std::invalid_argument);
    const CorsPolicy policy({"https://a.example", "https://b.example"});
    Request request;
    request.headers.set("origin", "https://a.example");
    const Response preflight = policy.preflight(request);
    EXPECT_EQ(preflight.status, 200);
    EXPECT_EQ(preflight.headers.get("access-control-allow-origin"), "https://a.example");
    EXPECT_EQ(preflight.headers.get("access-control-allow-methods"),
              "GET,POST,PUT,PATCH,DELETE,OPTIONS");
    EXPECT_EQ(preflight.headers.get("vary"),
              "origin, access-control-request-method, access-control-request-headers");
    for (const char* other : {"https://A.example", "https://a.example/"}) {
        request.headers.set("origin", other);
        Response response(404);
        response.headers.add("vary", "accept-encoding");
        policy.decorate(request, response);
        EXPECT_FALSE(response.headers.contains("access-control-allow-origin")) << other;
        EXPECT_EQ(response.headers.get("access-control-expose-headers"),
                  "accept-ranges,content-length,content-range,x-request-id");
        EXPECT_EQ(response.headers.get_all("vary").size(), 2u);
    }
}

TEST(RequestSpan, RedactionAndClassification) {
    const std::pair<const char*, const char*> cases[] = {
        {"/api/v2/stream/TICKET/anything", "/api/v2/stream/{redacted}"},
        {"/share/TOKEN/cover", "/share/{redacted}"},
        {"/api/v2/scrobble-links/lastfm/callback/STATE/",
         "/api/v2/scrobble-links/lastfm/callback/{redacted}"},
        {"/api/v2/clip-stream/", "/api/v2/clip-stream/{redacted}"},
        {"/api/v2/canvas-stream/t", "/api/v2/canvas-stream/{redacted}"},
        {"/share", "/share"},
        {"/api/v2/streams/abc", "/api/v2/streams/abc"},
        {"/API/v2/stream/abc", "/API/v2/stream/abc"},
        {"/api/v2/tracks/x/stream", "/api/v2/tracks/x/stream"},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(redacted_path(path), expected);
    }
    EXPECT_EQ(status_classification(503), "Status code: 503 Service Unavailable");
}

TEST(Fallback, ReservedPathsAnswerNotFoundOthersNoWebClient) {
    const std::pair<const char*, const char*> cases[] = {
        {"/api/v2/nope", R"({"code":"not_found","message":"Resource not found"})"},
        {"//rest/ping.view", R"({"code":"not_found","message":"Resource not found"})"},
        {"/health", R"({"code":"not_found","message":"Resource not found"})"},
        {"/", R"({"code":"web_client_unavailable",)"
              R"("message":"The web client was not built into this binary"})"},
        {"/albums/x", R"({"code":"web_client_unavailable",)"
                      R"("message":"The web client was not built into this binary"})"},
    };
    for (const auto& [path, body] : cases) {
        Request request;
        request.path = path;
        const Response response = fallback_without_web_client(request);
        EXPECT_EQ(response.status, 404);
        EXPECT_EQ(response.body, body) << path;
    }
}

TEST(Application, OutcomesThroughTheLayers) {
    Router router;
    RouteOptions options;
    options.compress = true;
    router.add(
        "GET", "/api/v2/things",
        [](Request&) {
            Response r;
            r.headers.set("content-type", "application/json");
            r.body = std::string(100, 'a');
            return r;
        },
        options);
    router.add(
        "POST", "/api/v2/things",
        [](Request& request) { return Response(request.body.size() == 20000 ? 201 : 400); },
        [] {
            RouteOptions o;
            o.body_limit = 20000;
            return o;
        }());
    const Application app(std::move(router), fallback_without_web_client,
                          AppOptions{{"https://a.example"}, 16384, {}, {}});

    Request get;
    get.method = "GET";
    get.path = "/api/v2/things";
    get.headers.add("accept-encoding", "identity;q=0");
    get.headers.add("x-request-id", "abc");
    Response response = app.handle(get);
    EXPECT_EQ(response.status, 406);
    const auto id = response.headers.get("x-request-id");
    ASSERT_TRUE(id);
    EXPECT_EQ(id->size(), 36u);
    EXPECT_NE(*id, "abc");

    Request options_request;
    options_request.method = "OPTIONS";
    options_request.path = "/nowhere";
    response = app.handle(options_request);
    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(response.headers.contains("access-control-allow-methods"));

    Request post;
    post.method = "POST";
    post.path = "/api/v2/things";
    post.body.assign(20000, 'x');
    EXPECT_EQ(app.handle(post).status, 201); // the route's own limit beats the default
    post.body.push_back('x');
    EXPECT_EQ(app.handle(post).status, 413);
}
