#include "http/layers.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "decoded_body.hpp"
#include "http/app.hpp"
#include "http/fallback.hpp"

using namespace tarnwick::http;

TEST(Negotiation, WeightsTiesStarAndIdentity) {
    const struct {
        std::vector<std::string_view> headers;
        Coding coding;
        bool acceptable;
        bool gzip_acceptable;
    } cases[] = {
        {{"gzip, br"}, Coding::Brotli, true, true},
        {{"gzip, deflate, br, zstd"}, Coding::Brotli, true, true},
        {{"gzip;q=1, br;q=0.5"}, Coding::Gzip, true, true},
        {{"br;q=0"}, Coding::Identity, true, false},
        {{"br"}, Coding::Brotli, true, false},
        {{"br, gzip;q=0"}, Coding::Brotli, true, false},
        {{"br, gzip;q=0.001"}, Coding::Brotli, true, true},
        {{"deflate"}, Coding::Identity, true, false},
        {{"identity;q=0"}, Coding::Identity, false, false},
        {{"*;q=0"}, Coding::Identity, false, false},
        {{"*"}, Coding::Brotli, true, true},
        {{"br;q=0, *;q=0.5"}, Coding::Gzip, true, true},
        {{"br, *;q=0.5"}, Coding::Brotli, true, true},
        {{"br, gzip;q=0, *"}, Coding::Brotli, true, false},
        {{"GZIP"}, Coding::Gzip, true, true},
        {{"gzip;q=0.8", "br;q=0.9"}, Coding::Brotli, true, true},
        {{"gzip;q=2, br;q=x"}, Coding::Identity, true, false}, // malformed weights are ignored
        {{}, Coding::Identity, true, false},
    };
    for (const auto& c : cases) {
        const auto result = negotiate_encoding(c.headers);
        const std::string label = c.headers.empty() ? "" : std::string(c.headers[0]);
        EXPECT_EQ(result.coding, c.coding) << label;
        EXPECT_EQ(result.acceptable, c.acceptable) << label;
        EXPECT_EQ(result.gzip_acceptable, c.gzip_acceptable) << label;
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
    EXPECT_EQ(tarnwick::testing::gunzip(packed), input);
}

namespace {

using tarnwick::testing::gunzip;

// The same body inflated by Python's gzip module, which checks the trailer itself.
std::optional<std::string> python_gunzip(const std::string& packed) {
    char name[] = "/tmp/tw-joined-gzip-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) {
        return std::nullopt;
    }
    const bool written =
        ::write(fd, packed.data(), packed.size()) == static_cast<ssize_t>(packed.size());
    ::close(fd);
    std::optional<std::string> out;
    if (written) {
        const std::string command =
            std::string("python3 -c 'import gzip, sys; sys.stdout.buffer.write(gzip.decompress("
                        "open(sys.argv[1], \"rb\").read()))' ") +
            name;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            std::string text;
            std::array<char, 65536> buffer;
            std::size_t got = 0;
            while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
                text.append(buffer.data(), got);
            }
            if (::pclose(pipe) == 0) {
                out = std::move(text);
            }
        }
    }
    ::unlink(name);
    return out;
}

} // namespace

// Pieces compressed on their own and joined, each either compressed as it is joined or given
// already deflated, inflate to exactly the texts one after another: empty, small and large
// pieces, incompressible ones (stored blocks, more output than input), a deflated piece first,
// between, last (then closed by an empty final block) or alone.
TEST(Compression, JoinedGzipInflatesToThePiecesJoined) {
    std::string large;
    for (int i = 0; large.size() < 300000; ++i) {
        large += "{\"id\":" + std::to_string(i * 7919 % 100003) + ",\"title\":\"Song\"},";
    }
    std::string noise;
    std::uint32_t state = 12345;
    for (int i = 0; i < 100000; ++i) {
        state = state * 1664525u + 1013904223u;
        noise += static_cast<char>(state >> 24);
    }
    const std::string texts[] = {"", "{\"cursor\":7,\"playlists\":", large, noise, "]}"};
    enum { Empty, Small, Large, Noise, Tail };
    struct Part {
        int text;
        bool deflated;
    };
    const std::vector<std::vector<Part>> cases = {
        {},
        {{Empty, false}},
        {{Empty, true}},
        {{Large, false}},
        {{Large, true}},
        {{Small, false}, {Large, true}, {Tail, false}},
        {{Empty, false}, {Large, true}, {Empty, false}},
        {{Small, false}, {Large, false}, {Tail, false}},
        {{Large, true}, {Noise, true}},
        {{Small, true}, {Large, false}, {Small, true}},
        {{Noise, false}, {Noise, true}, {Large, false}},
        {{Empty, true}, {Tail, false}},
    };
    for (std::size_t k = 0; k < cases.size(); ++k) {
        std::vector<DeflatedPiece> deflated;
        deflated.reserve(cases[k].size());
        std::vector<GzipPart> parts;
        std::string joined;
        for (const auto& part : cases[k]) {
            GzipPart piece{texts[part.text]};
            if (part.deflated) {
                deflated.push_back(deflate_piece(texts[part.text]));
                piece.deflated = &deflated.back();
            }
            parts.push_back(piece);
            joined += texts[part.text];
        }
        const std::string packed = join_gzip(parts);
        EXPECT_EQ(gunzip(packed), joined) << "case " << k;
        EXPECT_EQ(python_gunzip(packed), joined) << "case " << k;
    }
    // A piece deflated on its own is no larger than the same text in one gzip body (header and
    // trailer aside, plus its flush marker): joining costs no ratio.
    EXPECT_LE(deflate_piece(large).bytes.size(), compress_all(Coding::Gzip, large).size());
}

// A compressed form is made in room for the coder's worst case, about the body's size and
// every byte of it written: what is kept holds its compressed bytes, not that room.
TEST(Compression, AFormHoldsLittleMoreThanItsBytes) {
    std::string text;
    for (int i = 0; text.size() < 2000000; ++i) {
        text += "{\"id\":" + std::to_string(i % 1000) + ",\"title\":\"Song\"},";
    }
    const auto near = [](const std::string& form) {
        return form.capacity() <= form.size() + form.size() / 8 + 4096;
    };
    for (const Coding coding : {Coding::Gzip, Coding::Brotli}) {
        const std::string form = compress_all(coding, text);
        EXPECT_LT(form.size(), text.size() / 10);
        EXPECT_TRUE(near(form)) << form.size() << " bytes in " << form.capacity();
    }
    const DeflatedPiece piece = deflate_piece(text);
    EXPECT_TRUE(near(piece.bytes)) << piece.bytes.size() << " bytes in " << piece.bytes.capacity();
    const std::string joined = join_gzip({{"[", nullptr}, {text, &piece}, {text, nullptr}});
    EXPECT_TRUE(near(joined)) << joined.size() << " bytes in " << joined.capacity();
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
