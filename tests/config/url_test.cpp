#include "config/config_urls.hpp"

#include <gtest/gtest.h>

namespace tarnwick::config {
namespace {

// Expected forms are what a browser's URL parser writes for the same input.
TEST(Url, NormalisesLikeABrowser) {
    const std::pair<const char*, const char*> cases[] = {
        {"HTTPS://B\xc3\xbc\x63her.EXAMPLE/a/../b/./c?x y#f g",
         "https://xn--bcher-kva.example/b/c?x%20y#f%20g"},
        {"http://0x7f.1/", "http://127.0.0.1/"},
        {"http://[::ffff:10.1.2.3]:80/", "http://[::ffff:a01:203]/"},
        {"https://a.example:443", "https://a.example/"},
        {"https:\\\\host\\path", "https://host/path"},
        {"https:host", "https://host/"},
        {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
        {"http://user:pw@h/", "http://user:pw@h/"},
        {"http://ex%41mple.com/", "http://example.com/"},
        {"http://a:/", "http://a/"},
        {"  http://a.example:8080/x/  ", "http://a.example:8080/x/"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(parse_url(input).serialize(), expected) << input;
    }
}

TEST(Url, ReasonsForRefusal) {
    const std::pair<const char*, const char*> cases[] = {
        {"example.com", "relative URL without a base"},
        {"", "relative URL without a base"},
        {"https://", "empty host"},
        {"http://user@/", "empty host"},
        {"http://a:b/", "invalid port number"},
        {"http://a:65536/", "invalid port number"},
        {"http://192.168.0.257/", "invalid IPv4 address"},
        {"http://1.2.3.4.5/", "invalid IPv4 address"},
        {"http://a b/", "invalid domain character"},
        {"http://%zz/", "invalid domain character"},
        {"http://[::1/", "invalid IPv6 address"},
    };
    for (const auto& [input, reason] : cases) {
        try {
            parse_url(input);
            ADD_FAILURE() << input << " was accepted";
        } catch (const UrlError& error) {
            EXPECT_STREQ(error.what(), reason) << input;
        }
    }
}

TEST(Url, OriginAndLoopback) {
    EXPECT_EQ(parse_url("https://Music.Example:8443/").origin(), "https://music.example:8443");
    EXPECT_EQ(parse_url("http://[::1]:80").origin(), "http://[::1]");
    EXPECT_TRUE(is_localhost(parse_url("http://LOCALHOST:8080")));
    EXPECT_TRUE(is_localhost(parse_url("http://127.1.2.3")));
    EXPECT_TRUE(is_localhost(parse_url("http://[::1]")));
    EXPECT_FALSE(is_localhost(parse_url("http://localhost.example")));
    EXPECT_FALSE(is_localhost(parse_url("http://[::2]")));
}

} // namespace
} // namespace tarnwick::config

namespace tarnwick::config {
namespace {

// References resolved as a browser follows a link found on the base's page.
TEST(Url, ReferencesAgainstABase) {
    const Url base = parse_url("http://h.example:8000/feeds/show.xml?k=1#top");
    const std::pair<const char*, const char*> cases[] = {
        {"ep/1.mp3", "http://h.example:8000/feeds/ep/1.mp3"},
        {"../cover.png", "http://h.example:8000/cover.png"},
        {"/abs/x", "http://h.example:8000/abs/x"},
        {"//other.example/y", "http://other.example/y"},
        {"?k=2", "http://h.example:8000/feeds/show.xml?k=2"},
        {"#frag", "http://h.example:8000/feeds/show.xml?k=1#frag"},
        {"", "http://h.example:8000/feeds/show.xml?k=1"},
        {"https://elsewhere.example/z", "https://elsewhere.example/z"},
        {"http:rel", "http://h.example:8000/feeds/rel"},
        {"  a b.mp3 ", "http://h.example:8000/feeds/a%20b.mp3"},
        {"\\\\back.example\\p", "http://back.example/p"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(parse_url(input, base).serialize(), expected) << input;
    }
    EXPECT_THROW(parse_url("//", base), UrlError);
    EXPECT_THROW(parse_url("x", parse_url("mailto:a@b")), UrlError);
}

} // namespace
} // namespace tarnwick::config
