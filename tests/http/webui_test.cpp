#include "http/webui.hpp"

#include <gtest/gtest.h>

#include "http/security_headers.hpp"
#include "web_fixture.hpp"

namespace tarnwick::http::webui {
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
    EXPECT_EQ(shell->csp, security_headers::page_csp(shell->html, "'self'"));
    EXPECT_NE(shell->csp, security_headers::page_csp(page, "'self'"));
    EXPECT_EQ(shell_page("<p>", "")->csp, security_headers::page_csp("", "'self'"));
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
            EXPECT_EQ(response.body, client.root_shell()->html) << c.path;
            EXPECT_EQ(csp, client.root_shell()->csp) << c.path;
        } else {
            EXPECT_EQ(csp, client.bundle_csp()) << c.path;
        }
        if (c.status == 404) {
            EXPECT_EQ(response.body, R"({"code":"not_found","message":"Resource not found"})")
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
    EXPECT_EQ(shell.body, client.root_shell()->html);
    // The shell's digests are those of the fixture's inline script and style.
    EXPECT_NE(shell.headers.get("content-security-policy")->find("'sha256-"), std::string::npos);
}

TEST_F(FixtureClient, IngressShellUsesThePrefix) {
    Request request;
    request.method = "GET";
    request.path = "/";
    request.context.ingress_path = std::make_shared<const std::string>(prefix);
    const Response response = client.fallback(request);
    EXPECT_NE(response.body.find(R"(href=")" + prefix + "/assets/index-3f2a9c.css"),
              std::string::npos);
    EXPECT_NE(response.body.find(R"(content=")" + prefix + R"(")"), std::string::npos);
    EXPECT_EQ(response.body.find("manifest"), std::string::npos);
    EXPECT_NE(response.body.find(R"(href="https://tarnwick.example/")"), std::string::npos);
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
    EXPECT_EQ(response.body, client.root_shell()->html);
    EXPECT_EQ(response.headers.get("content-security-policy"), client.share_page_csp());
    EXPECT_TRUE(client.share_page_csp().ends_with("frame-ancestors 'none'"));
    EXPECT_FALSE(response.headers.contains("x-frame-options"));
}

TEST(WebClientWithoutFiles, ClientPathsAreUnavailable) {
    WebClient client({});
    const std::string unavailable = R"({"code":"web_client_unavailable",)"
                                    R"("message":"The web client was not built into this binary"})";
    for (const char* path : {"", "index.html", "albums/x"}) {
        EXPECT_EQ(client.serve(path, "").first.body, unavailable) << path;
    }
    EXPECT_EQ(client.serve("api/v2/x", "").first.body,
              R"({"code":"not_found","message":"Resource not found"})");
    EXPECT_EQ(client.index().body, unavailable);
    EXPECT_EQ(client.bundle_csp(), security_headers::page_csp("", "'self'"));
    EXPECT_EQ(client.share_page_csp(), security_headers::page_csp("", "'none'"));
}

TEST(WebClientText, InvalidUtf8IsReplaced) {
    testing::FileTable table;
    table.add("index.html", "<p>\xff</p>", "text/html");
    WebClient client(table.files);
    EXPECT_EQ(client.index_html(), "<p>\xEF\xBF\xBD</p>");
}

} // namespace
} // namespace tarnwick::http::webui
