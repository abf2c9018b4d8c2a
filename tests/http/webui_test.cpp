#include "http/webui.hpp"

#include <gtest/gtest.h>

#include "http/encoded_body.hpp"
#include "http/security_headers.hpp"
#include "web_fixture.hpp"

namespace tarnwick::http {
namespace {

using testing::fixture_web_files;

const std::string prefix = "/api/hassio_ingress/abc";

TEST(ShellPage, RewritesOnlyRootRelativeReferences) {
    struct Case {
        const char* name;
        std::string prefix;
        std::string page;
        std::string expected;
    };
    const Case cases[] = {
        {"root value", "", R"(<a href="/">)", R"(<a href="/">)"},
        {"dot slash at root", "", R"(<img src="./a.png">)", R"(<img src="/a.png">)"},
        {"prefixed", prefix, R"(<img src="/a.png"><a href="./b">)",
         R"(<img src=")" + prefix + R"(/a.png"><a href=")" + prefix + R"(/b">)"},
        {"lone slash", prefix, R"(<a href="/">)", R"(<a href=")" + prefix + R"(/">)"},
        {"untouched", prefix,
         R"(<a href="//cdn.example/x"><a href="https://x/"><a href="../x"><a href="#top"><a href="">)",
         R"(<a href="//cdn.example/x"><a href="https://x/"><a href="../x"><a href="#top"><a href="">)"},
        {"inside script text", prefix, R"(<script>s='src="/x"'</script>)",
         R"(<script>s='src=")" + prefix + R"(/x"'</script>)"},
        {"single quotes and upper case", prefix, R"(<a href='/x'><A HREF="/y">)",
         R"(<a href='/x'><A HREF="/y">)"},
        {"earlier quote wins", prefix, R"(<a href="/h" data-src="/s">)",
         R"(<a href=")" + prefix + R"(/h" data-src=")" + prefix + R"(/s">)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell_page(c.page, c.prefix)->html, c.expected) << c.name;
    }
}

TEST(ShellPage, FillsFirstBaseMetaAndDropsManifestOnlyWithPrefix) {
    const std::string meta = R"(<meta name="tarnwick-base" content="">)";
    const std::string link = R"(<link rel="manifest" href="/m">)";
    const std::string page = meta + meta + link;
    EXPECT_EQ(shell_page(page, "")->html, meta + meta + link);
    EXPECT_EQ(shell_page(page, prefix)->html,
              R"(<meta name="tarnwick-base" content=")" + prefix + R"(">)" + meta);
    // A manifest link never closed is left alone.
    EXPECT_EQ(shell_page(R"(<link rel="manifest")", prefix)->html, R"(<link rel="manifest")");
}

TEST(ShellPage, PolicyIsThatOfTheRewrittenText) {
    const std::string page = R"(<script>s='src="/x"'</script><style>p{}</style>)";
    const auto shell = shell_page(page, prefix);
    EXPECT_EQ(shell->csp, page_csp(shell->html, "'self'"));
    EXPECT_NE(shell->csp, page_csp(page, "'self'"));
    EXPECT_EQ(shell_page("<p>", "")->csp, page_csp("", "'self'"));
}

class FixtureClient : public ::testing::Test {
protected:
    WebClient client{fixture_web_files().files};
};

TEST_F(FixtureClient, AnswersByPath) {
    struct Case {
        const char* path;
        int status;
        const char* content_type;
        const char* cache_control;
        bool shell;
    };
    const Case cases[] = {
        {"", 200, "text/html; charset=utf-8", "no-cache", true},
        {"albums/x", 200, "text/html; charset=utf-8", "no-cache", true},
        // The client's pages at addresses the server and identity providers hand browsers.
        {"authorize", 200, "text/html; charset=utf-8", "no-cache", true},
        {"login/oidc", 200, "text/html; charset=utf-8", "no-cache", true},
        {"login/oidc/invitation", 200, "text/html; charset=utf-8", "no-cache", true},
        {"settings/scrobbling", 200, "text/html; charset=utf-8", "no-cache", true},
        {"index.html", 200, "text/html; charset=utf-8", "no-cache", true},
        {"assets/missing.js", 200, "text/html; charset=utf-8", "no-cache", true},
        {"assets/index-3f2a9c.js", 200, "text/javascript", "public, max-age=31536000, immutable",
         false},
        // "\" reads as "/" for the lookup; the cache rule looks at the path as asked.
        {"assets\\index-3f2a9c.css", 200, "text/css", "no-cache", false},
        {"sw.js", 200, "text/javascript", "no-cache", false},
        {"icons/icon-192.png", 200, "image/png", "no-cache", false},
        {"icons/nope.png", 404, "application/json", nullptr, false},
        {"brand/logo.svg", 404, "application/json", nullptr, false},
        {"favicon.ico", 404, "application/json", nullptr, false},
        {"api/v2/nope", 404, "application/json", nullptr, false},
        {"rest/ping", 404, "application/json", nullptr, false},
        {"share/x", 404, "application/json", nullptr, false},
        {"health", 404, "application/json", nullptr, false},
        {"openapi.json", 404, "application/json", nullptr, false},
        {"Index.html", 200, "text/html; charset=utf-8", "no-cache", true},
    };
    for (const auto& c : cases) {
        auto [response, csp] = client.serve(c.path, "");
        EXPECT_EQ(response.status, c.status) << c.path;
        EXPECT_EQ(response.headers.get("content-type"), c.content_type) << c.path;
        if (c.cache_control) {
            EXPECT_EQ(response.headers.get("cache-control"), c.cache_control) << c.path;
        }
        if (c.shell) {
            EXPECT_EQ(response.plain_bytes(), client.root_shell()->html) << c.path;
            EXPECT_EQ(csp, client.root_shell()->csp) << c.path;
        } else {
            EXPECT_EQ(csp, client.bundle_csp()) << c.path;
        }
        if (c.status == 404) {
            EXPECT_EQ(response.plain_bytes(),
                      R"({"code":"not_found","message":"Resource not found"})")
                << c.path;
        }
    }
}

TEST_F(FixtureClient, FallbackStripsSlashesAndSetsPageHeaders) {
    Request request;
    request.method = "POST";
    request.path = "//assets/index-3f2a9c.js";
    const Response file = client.fallback(request);
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.headers.get("content-security-policy"), client.bundle_csp());
    EXPECT_EQ(file.headers.get("x-frame-options"), "SAMEORIGIN");
    request.path = "/albums/x";
    const Response shell = client.fallback(request);
    EXPECT_EQ(shell.plain_bytes(), client.root_shell()->html);
    // The shell's digests are those of the fixture's inline script and style.
    EXPECT_NE(shell.headers.get("content-security-policy")->find("'sha256-"), std::string::npos);
}

TEST_F(FixtureClient, IngressShellUsesThePrefix) {
    Request request;
    request.method = "GET";
    request.path = "/";
    request.context.ingress_path = std::make_shared<const std::string>(prefix);
    const Response response = client.fallback(request);
    EXPECT_NE(response.plain_bytes().find(R"(href=")" + prefix + "/assets/index-3f2a9c.css"),
              std::string::npos);
    EXPECT_NE(response.plain_bytes().find(R"(content=")" + prefix + R"(")"), std::string::npos);
    EXPECT_EQ(response.plain_bytes().find("manifest"), std::string::npos);
    EXPECT_NE(response.plain_bytes().find(R"(href="https://tarnwick.example/")"),
              std::string::npos);
    // The inline script and style are unchanged, so the digests are the root shell's.
    EXPECT_EQ(response.headers.get("content-security-policy"), client.root_shell()->csp);
}

TEST_F(FixtureClient, ShellCacheHoldsEightPrefixes) {
    std::vector<std::shared_ptr<const ShellPage>> first;
    for (int i = 0; i < 8; ++i) {
        first.push_back(client.prefixed_shell(prefix + std::to_string(i)));
    }
    EXPECT_EQ(client.cached_shells(), 8u);
    EXPECT_EQ(client.prefixed_shell(prefix + "3"), first[3]); // served from the cache
    const auto ninth = client.prefixed_shell(prefix + "9");
    EXPECT_EQ(client.cached_shells(), 1u);
    EXPECT_EQ(client.prefixed_shell(prefix + "9"), ninth);
    EXPECT_NE(first[0]->html.find(prefix + "0/"), std::string::npos); // still usable
}

TEST_F(FixtureClient, SharePageIsTheRootShellFramedByNobody) {
    const Response response = client.index();
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.plain_bytes(), client.root_shell()->html);
    EXPECT_EQ(response.headers.get("content-security-policy"), client.share_page_csp());
    EXPECT_TRUE(client.share_page_csp().ends_with("frame-ancestors 'none'"));
    EXPECT_FALSE(response.headers.contains("x-frame-options"));
}

TEST_F(FixtureClient, ShareLinkNoRouteTakesIsTheSharePagesNotFoundForABrowser) {
    struct Case {
        const char* method;
        const char* path;
        const char* accept;
        bool page;
    };
    const Case cases[] = {
        {"GET", "/share/", "text/html,application/xhtml+xml,*/*;q=0.8", true},
        {"GET", "/share/tw_abc/extra", "text/html", true},
        {"HEAD", "/share/tw_abc/extra", nullptr, true},
        // Asked for as data, or refused as HTML, it stays the API's refusal.
        {"GET", "/share/tw_abc/extra", "application/json", false},
        {"GET", "/share/tw_abc/extra", "text/html;q=0", false},
        {"POST", "/share/tw_abc/extra", "text/html", false},
        // Other reserved paths are never the share page.
        {"GET", "/api/v2/nope", "text/html", false},
    };
    for (const auto& c : cases) {
        Request request;
        request.method = c.method;
        request.path = c.path;
        if (c.accept) {
            request.headers.set("accept", c.accept);
        }
        const Response response = client.fallback(request);
        EXPECT_EQ(response.status, 404) << c.method << " " << c.path;
        if (c.page) {
            EXPECT_EQ(response.plain_bytes(), client.root_shell()->html) << c.path;
            EXPECT_EQ(response.headers.get("content-security-policy"), client.share_page_csp());
            EXPECT_EQ(response.headers.get("cache-control"), "no-store");
            EXPECT_EQ(response.headers.get("x-frame-options"), "DENY");
        } else {
            EXPECT_EQ(response.headers.get("content-type"), "application/json")
                << c.method << " " << c.path << " " << (c.accept ? c.accept : "");
        }
    }
}
TEST(WebClientWithoutFiles, ClientPathsAreUnavailable) {
    WebClient client({});
    const std::string unavailable = R"({"code":"web_client_unavailable",)"
                                    R"("message":"The web client was not built into this binary"})";
    for (const char* path : {"", "index.html", "albums/x"}) {
        EXPECT_EQ(client.serve(path, "").first.plain_bytes(), unavailable) << path;
    }
    EXPECT_EQ(client.serve("api/v2/x", "").first.plain_bytes(),
              R"({"code":"not_found","message":"Resource not found"})");
    EXPECT_EQ(client.index().plain_bytes(), unavailable);
    EXPECT_EQ(client.bundle_csp(), page_csp("", "'self'"));
    EXPECT_EQ(client.share_page_csp(), page_csp("", "'none'"));
}

// The build's forms of a file are sent as they are, chosen by the request's accept-encoding,
// with their length (a plain body the layer never compresses again), their own entity tag and
// `vary`; a tag the request holds is answered 304.
TEST(WebClientForms, EachCodingItsOwnFormAndTag) {
    testing::FileTable table;
    table.add("assets/app.js", std::string(400, 'a'), "text/javascript");
    table.add("assets/only-gzip.js", std::string(400, 'b'), "text/javascript");
    table.add("icons/i.png", std::string(400, 'c'), "image/png");
    const std::string gzip = "GZIP-FORM";
    const std::string brotli = "BR-FORM";
    table.files[0].gzip = reinterpret_cast<const unsigned char*>(gzip.data());
    table.files[0].gzip_size = gzip.size();
    table.files[0].brotli = reinterpret_cast<const unsigned char*>(brotli.data());
    table.files[0].brotli_size = brotli.size();
    table.files[1].gzip = table.files[0].gzip;
    table.files[1].gzip_size = gzip.size();
    table.sort();
    WebClient client(table.files);
    const std::string tag(*client.asset_response("assets/app.js")->headers.get("etag"));
    ASSERT_TRUE(tag.starts_with('"') && tag.ends_with('"')) << tag;
    const std::string bare = tag.substr(1, tag.size() - 2);
    struct Case {
        const char* path;
        const char* accept;        // nullptr: no header
        std::string if_none_match; // "" for none
        int status;
        const char* encoding; // "" for none
        std::string body;
        std::string etag;
    };
    const std::string a(400, 'a');
    const std::string b(400, 'b');
    const Case cases[] = {
        {"assets/app.js", nullptr, "", 200, "", a, tag},
        {"assets/app.js", "gzip, deflate, br, zstd", "", 200, "br", brotli, "\"" + bare + "-br\""},
        {"assets/app.js", "gzip", "", 200, "gzip", gzip, "\"" + bare + "-gzip\""},
        {"assets/app.js", "br;q=0.5, gzip", "", 200, "gzip", gzip, "\"" + bare + "-gzip\""},
        {"assets/app.js", "identity", "", 200, "", a, tag},
        {"assets/app.js", "br", "\"" + bare + "-br\"", 304, "", "", "\"" + bare + "-br\""},
        {"assets/app.js", "gzip", "W/\"" + bare + "-gzip\"", 304, "", "", "\"" + bare + "-gzip\""},
        // A tag of another coding is not the one held.
        {"assets/app.js", "gzip", "\"" + bare + "-br\"", 200, "gzip", gzip,
         "\"" + bare + "-gzip\""},
        // No brotli form: gzip where it is accepted, else the plain bytes.
        {"assets/only-gzip.js", "br, gzip", "", 200, "gzip", gzip, ""},
        {"assets/only-gzip.js", "br", "", 200, "", b, ""},
        // A raster image is sent as it is, varying by nothing.
        {"icons/i.png", "gzip, br", "", 200, "", std::string(400, 'c'), ""},
    };
    for (const auto& c : cases) {
        Headers headers;
        if (c.accept) {
            headers.add("accept-encoding", c.accept);
        }
        if (!c.if_none_match.empty()) {
            headers.add("if-none-match", c.if_none_match);
        }
        const std::string label = std::string(c.path) + " " + (c.accept ? c.accept : "-");
        auto response = client.asset_response(c.path, &headers);
        ASSERT_TRUE(response) << label;
        EXPECT_EQ(response->status, c.status) << label;
        EXPECT_EQ(response->headers.get("content-encoding").value_or(""), c.encoding) << label;
        EXPECT_EQ(response->plain_bytes(), c.body) << label;
        if (!c.etag.empty()) {
            EXPECT_EQ(response->headers.get("etag"), c.etag) << label;
        }
        const bool image = std::string_view(c.path).ends_with(".png");
        EXPECT_EQ(response->headers.get("vary").value_or(""), image ? "" : "accept-encoding")
            << label;
        // Never compressed again on its way out, whatever the request accepts.
        EXPECT_EQ(take_encoded_mark(*response),
                  c.status == 200 && !*c.encoding ? std::optional(Coding::Identity) : std::nullopt)
            << label;
    }
}

TEST_F(FixtureClient, ShellPagesAreSentInTheirOwnCompressedForms) {
    for (const std::string& under : {std::string(), prefix}) {
        Request request;
        request.method = "GET";
        request.path = "/albums/x";
        if (!under.empty()) {
            request.context.ingress_path = std::make_shared<const std::string>(under);
        }
        const std::string html =
            under.empty() ? client.root_shell()->html : client.prefixed_shell(under)->html;
        const Response plain = client.fallback(request);
        EXPECT_EQ(plain.plain_bytes(), html) << under;
        request.headers.add("accept-encoding", "gzip");
        const Response gzip = client.fallback(request);
        EXPECT_EQ(gzip.headers.get("content-encoding"), "gzip") << under;
        EXPECT_EQ(gzip.headers.get("cache-control"), "no-cache") << under;
        EXPECT_EQ(gzip.headers.get("vary"), "accept-encoding") << under;
        EXPECT_LT(gzip.plain_bytes().size(), html.size()) << under;
        const std::string plain_tag(*plain.headers.get("etag"));
        EXPECT_EQ(gzip.headers.get("etag"), plain_tag.substr(0, plain_tag.size() - 1) + "-gzip\"")
            << under;
        request.headers.add("if-none-match", std::string(*gzip.headers.get("etag")));
        EXPECT_EQ(client.fallback(request).status, 304) << under;
    }
}

TEST(WebClientText, InvalidUtf8IsReplaced) {
    testing::FileTable table;
    table.add("index.html", "<p>\xff</p>", "text/html");
    WebClient client(table.files);
    EXPECT_EQ(client.index_html(), "<p>\xEF\xBF\xBD</p>");
}

} // namespace
} // namespace tarnwick::http
