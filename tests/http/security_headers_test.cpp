#include "http/security_headers.hpp"

#include <gtest/gtest.h>

#include "auth/security.hpp"
#include "util/base64url.hpp"

namespace tarnwick::http {
namespace {

// The hash source of some content, computed apart from the scan.
std::string source(std::string_view content) {
    std::string text = util::base64_encode(auth::sha256(content));
    while (text.size() % 4 != 0) {
        text += '=';
    }
    return " 'sha256-" + text + "'";
}

TEST(PageElements, FindsInlineElementsOnly) {
    struct Case {
        const char* name;
        std::string html;
        std::string tag;
        std::string expected;
    };
    const Case cases[] = {
        {"external script", R"(<script src="/a.js"></script>)", "script", ""},
        {"inline module x", R"(<script type="module">x</script>)", "script", source("x")},
        {"known digest", "<script>x</script>", "script",
         " 'sha256-LXEWQrcmsEQBYnyp+6wy9chTD7GQPMTbAiWHF5IaSIE='"},
        {"attribute ending in src", R"(<script data-src="a">x</script>)", "script", ""},
        {"white space kept", "<style> a{} </style><style>a{}</style>", "style",
         source(" a{} ") + source("a{}")},
        {"line feed after name", "<style\n>b</style>", "style", source("b")},
        {"longer tag name", "<stylesheet>c</stylesheet><style>d</style>", "style", source("d")},
        {"upper case ignored", "<SCRIPT>x</SCRIPT>", "script", ""},
        {"no closing tag keeps earlier", "<script>a</script><script>b", "script", source("a")},
        {"no > keeps earlier", "<script>a</script><script", "script", source("a")},
        {"twice the same", "<script>a</script><script>a</script>", "script",
         source("a") + source("a")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(inline_element_digests(c.html, c.tag), c.expected) << c.name;
    }
}

TEST(PageCsp, JoinsDigestsAndFrameAncestors) {
    EXPECT_EQ(page_csp("", "'none'"),
              "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data: "
              "blob:; media-src 'self' blob: http: https:; font-src 'self' data:; connect-src "
              "'self'; worker-src 'self'; object-src 'none'; base-uri 'none'; form-action 'self'; "
              "frame-ancestors 'none'");
    const std::string policy = page_csp("<style>s</style><script>j</script>", "'self'");
    EXPECT_NE(
        policy.find("script-src 'self'" + source("j") + "; style-src 'self'" + source("s") + ";"),
        std::string::npos)
        << policy;
    EXPECT_TRUE(policy.ends_with("frame-ancestors 'self'"));
}

TEST(PolicyHeaderValue, FallsBackOnControlBytes) {
    EXPECT_EQ(policy_header_value("a\tb"), "a\tb");
    EXPECT_EQ(policy_header_value("a\nb"), "default-src 'none'");
    EXPECT_EQ(policy_header_value(std::string("a\x7f")), "default-src 'none'");
}

TEST(ReferencePolicy, HasItsFixedLength) {
    EXPECT_EQ(reference_page_policy.size(), 247u);
}

TEST(StrictHeaders, KeepHandlerPolicyReplaceTheRest) {
    Response own(200);
    own.headers.set("content-security-policy", "default-src 'none'");
    own.headers.set("x-frame-options", "SAMEORIGIN");
    own.headers.set("referrer-policy", "same-origin");
    apply_strict_headers(own);
    EXPECT_EQ(own.headers.get("content-security-policy"), "default-src 'none'");
    EXPECT_EQ(own.headers.get("x-frame-options"), "DENY");
    EXPECT_EQ(own.headers.get("referrer-policy"), "no-referrer");
    EXPECT_EQ(own.headers.get("x-content-type-options"), "nosniff");
    EXPECT_EQ(own.headers.get_all("x-frame-options").size(), 1u);

    Response bare(404);
    apply_strict_headers(bare);
    EXPECT_EQ(bare.headers.get("content-security-policy"), "frame-ancestors 'none'");
}

TEST(PageHeaders, ReplaceAnyEarlierValue) {
    Headers headers;
    headers.add("x-frame-options", "DENY");
    headers.add("content-security-policy", "old");
    apply_page_headers(headers, "new");
    EXPECT_EQ(headers.get_all("content-security-policy"), std::vector<std::string_view>{"new"});
    EXPECT_EQ(headers.get_all("x-frame-options"), std::vector<std::string_view>{"SAMEORIGIN"});
    EXPECT_EQ(headers.get("referrer-policy"), "same-origin");
    EXPECT_EQ(headers.get("x-content-type-options"), "nosniff");
}

} // namespace
} // namespace tarnwick::http
