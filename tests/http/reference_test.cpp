#include "http/reference.hpp"

#include <zlib.h>

#include <gtest/gtest.h>

namespace tarnwick::http {
namespace {

std::string gzip(std::string_view text) {
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, text.size()) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::span<const unsigned char> bytes(const std::string& text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

TEST(AcceptsGzip, ReadsCodingsAndWeights) {
    const std::pair<std::vector<std::string>, bool> cases[] = {
        {{}, false},
        {{"gzip"}, true},
        {{"GZIP"}, true},
        {{"x-gzip"}, true},
        {{"br"}, false},
        {{"br, gzip"}, true},
        {{"identity"}, false},
        {{"gzip;q=0, *"}, false},
        {{"gzip;q=0.001"}, true},
        {{"gzip; Q=0.5"}, true},
        {{"gzip;q=1.000"}, true},
        {{"gzip;q=1.5, *"}, true}, // the gzip entry is dropped: the wildcard decides
        {{"gzip;q=0.0001, *;q=0"}, false},
        {{"*;q=0"}, false},
        {{"*"}, true},
        {{"gzip;q=0.5;q=0"}, false}, // the last q counts
        {{"gzip;level=1"}, true},
        {{"br", "gzip"}, true},            // every header line
        {{"gzip;q=0", "gzip"}, false},     // the first gzip entry decides
        {{"gzip\x01", "gzip;q=0"}, false}, // a line with a control byte is skipped
    };
    for (const auto& [lines, expected] : cases) {
        Headers headers;
        for (const auto& line : lines) {
            headers.add("accept-encoding", line);
        }
        EXPECT_EQ(accepts_gzip(headers), expected) << (lines.empty() ? "(none)" : lines.front());
    }
}

TEST(RenderPage, TwelveLinesAroundTheEscapedDocument) {
    const std::string page = render_reference_page(R"({"a":"<b></script>"})");
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < page.size()) {
        const auto end = page.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        lines.push_back(page.substr(at, end - at));
        at = end + 1;
    }
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[0], "<!doctype html>");
    EXPECT_EQ(lines[5], "<title>Tarnwick Server API</title>");
    EXPECT_EQ(lines[8],
              R"(<script id="api-reference" type="application/json" data-configuration=")"
              "{&quot;agent&quot;:{&quot;disabled&quot;:true},&quot;mcp&quot;:{&quot;disabled&"
              "quot;:true},&quot;showDeveloperTools&quot;:&quot;never&quot;,&quot;telemetry&quot;"
              ":false,&quot;withDefaultFonts&quot;:false}"
              R"(">{"a":"\u003cb>\u003c/script>"}</script>)");
    EXPECT_EQ(lines[9], R"(<script src="/reference/scalar-1.72.1.js"></script>)");
    EXPECT_EQ(lines[11], "</html>");
}

TEST(ReferenceScript, GzipAsStoredElsePlain) {
    const std::string plain = "console.log('viewer');";
    const std::string stored = gzip(plain);
    ReferenceScript script(bytes(stored));
    Request gzip_request;
    gzip_request.headers.add("accept-encoding", "gzip, br");
    const Response compressed = script.answer(gzip_request);
    EXPECT_EQ(compressed.status, 200);
    EXPECT_EQ(compressed.body, stored);
    EXPECT_EQ(compressed.headers.get("content-encoding"), "gzip");
    EXPECT_EQ(compressed.headers.get("content-security-policy"),
              "default-src 'none'; frame-ancestors 'none'");
    const Response uncompressed = script.answer(Request());
    EXPECT_EQ(uncompressed.body, plain);
    EXPECT_FALSE(uncompressed.headers.contains("content-encoding"));
    EXPECT_EQ(uncompressed.headers.get("vary"), "accept-encoding");
    EXPECT_EQ(uncompressed.headers.get("cache-control"), "public, max-age=31536000, immutable");
    EXPECT_EQ(uncompressed.headers.get("content-type"), "text/javascript; charset=utf-8");
}

TEST(ReferenceScript, BrokenMemberIs500WithoutHeadersAndStaysBroken) {
    std::string stored = gzip(std::string(1000, 'x'));
    stored[stored.size() - 5] ^= 0x55; // the trailer's checks fail
    ReferenceScript script(bytes(stored));
    for (int i = 0; i < 2; ++i) {
        const Response response = script.answer(Request());
        EXPECT_EQ(response.status, 500);
        EXPECT_TRUE(response.body.empty());
        EXPECT_TRUE(response.headers.empty());
    }
    EXPECT_THROW(gunzip_member(bytes(stored.substr(0, stored.size() / 2))), std::runtime_error);
    Request gzip_request;
    gzip_request.headers.add("accept-encoding", "gzip");
    EXPECT_EQ(script.answer(gzip_request).status, 200); // gzip clients are unaffected
}

TEST(EmbeddedScript, Decompresses) {
    const auto stored = embedded_reference_script();
    ASSERT_GT(stored.size(), 1000000u);
    const std::string plain = gunzip_member(stored);
    EXPECT_GT(plain.size(), stored.size());
}

TEST(PageResponse, CarriesTheReferencePolicy) {
    const auto page = std::make_shared<const std::string>("<p>");
    const Response response = reference_page_response(page);
    EXPECT_EQ(response.headers.get("cache-control"), "no-store");
    EXPECT_EQ(response.headers.get("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(response.headers.get("content-security-policy")->size(), 247u);
    EXPECT_EQ(response.headers.get("referrer-policy"), "same-origin");
    EXPECT_EQ(response.plain_bytes(), "<p>");
}

} // namespace
} // namespace tarnwick::http
