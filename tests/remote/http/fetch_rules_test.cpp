// The rules of remote fetches: which IP addresses may be connected to, which addresses may be
// fetched or typed as a feed, where a redirect leads, and the failures of the guarded fetch
// against a local answering server with a stood-in resolver.

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <stop_token>
#include <thread>

#include "remote/http/image_fetch.hpp"
#include "remote/stub_http.hpp"

namespace tarnwick::remote::http {
namespace {

using namespace std::chrono_literals;
using test::StubHttp;
using test::StubReply;
using Kind = FetchFailure::Kind;

IpAddress ip(const std::string& text) {
    IpAddress out;
    if (::inet_pton(AF_INET, text.c_str(), out.bytes.data()) == 1) {
        return out;
    }
    out.v6 = true;
    EXPECT_EQ(::inet_pton(AF_INET6, text.c_str(), out.bytes.data()), 1) << text;
    return out;
}

struct AddressCase {
    const char* address;
    bool fetchable;     // loopback not allowed
    bool with_loopback; // loopback allowed
};

TEST(FetchRules, Ipv4RangesAtTheirEdges) {
    const AddressCase cases[] = {
        {"100.63.255.255", true, true},    {"100.64.0.1", false, false},
        {"100.127.255.255", false, false}, {"100.128.0.0", true, true},
        {"172.15.255.255", true, true},    {"172.16.0.1", false, false},
        {"172.31.255.255", false, false},  {"172.32.0.0", true, true},
        {"169.253.0.1", true, true},       {"169.254.1.1", false, false},
        {"192.0.1.1", true, true},         {"192.0.0.8", false, false},
        {"192.88.98.1", true, true},       {"192.88.99.1", false, false},
        {"198.17.255.255", true, true},    {"198.18.0.0", false, false},
        {"198.19.255.255", false, false},  {"198.20.0.0", true, true},
        {"127.0.0.1", false, true},        {"127.255.255.254", false, true},
        {"0.0.0.0", false, false},         {"10.255.255.255", false, false},
        {"192.0.2.1", false, false},       {"198.51.100.7", false, false},
        {"203.0.113.9", false, false},     {"224.0.0.1", false, false},
        {"239.255.255.255", false, false}, {"255.255.255.255", false, false},
        {"11.0.0.1", true, true},          {"8.8.8.8", true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(address_is_fetchable(false, ip(c.address)), c.fetchable) << c.address;
        EXPECT_EQ(address_is_fetchable(true, ip(c.address)), c.with_loopback) << c.address;
    }
}

TEST(FetchRules, Ipv6Forms) {
    const AddressCase cases[] = {
        {"::1", false, true},
        {"::ffff:127.0.0.1", false, true},
        {"::ffff:10.0.0.1", false, false},
        {"::ffff:100.64.0.1", false, false},
        {"::ffff:8.8.8.8", true, true},
        {"::", false, false},
        {"::8.8.8.8", false, false}, // IPv4-compatible
        {"64:ff9b::808:808", false, false},
        {"fc00::1", false, false},
        {"fd00::1", false, false},
        {"fe80::1", false, false},
        {"ff02::1", false, false},
        {"2001::1", false, false},
        {"2001:0:1::1", false, false},
        {"2001:db8::1", false, false},
        {"2002::1", false, false},
        {"2001:4860::8888", true, true},
        {"2606:4700::1", true, true},
        {"3fff::1", true, true},
        {"4000::1", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(address_is_fetchable(false, ip(c.address)), c.fetchable) << c.address;
        EXPECT_EQ(address_is_fetchable(true, ip(c.address)), c.with_loopback) << c.address;
    }
}

TEST(FetchRules, TypedFeedAddresses) {
    const std::string at_limit = "https://h.example/" + std::string(2048 - 18, 'a');
    const std::string over_limit = at_limit + "a";
    const struct {
        std::string text;
        bool allow_http;
        std::optional<std::string> stored; // nothing: refused
    } cases[] = {
        {" HTTP://Host:80/a ", true, "http://host/a"},
        {"http://host/a", true, "http://host/a"},
        {"https://h.example", true, "https://h.example/"},
        {"http://h.example/", false, std::nullopt},
        {"https://h.example/", false, "https://h.example/"},
        {"ftp://x/", true, std::nullopt},
        {"http://u:p@11.0.0.1/", true, std::nullopt},
        {"https://u@h.example/", true, std::nullopt},
        {"https://:p@h.example/", true, std::nullopt},
        {"", true, std::nullopt},
        {"   ", true, std::nullopt},
        {"/relative", true, std::nullopt},
        {"mailto:a@b.example", true, std::nullopt},
        {"  " + at_limit + "  ", true, at_limit},
        {over_limit, true, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_feed_url(c.text, c.allow_http, false);
        ASSERT_EQ(parsed.has_value(), c.stored.has_value()) << c.text;
        if (parsed) {
            EXPECT_EQ(parsed->serialize(), *c.stored) << c.text;
        }
    }
    // The loopback permission admits plain http too.
    EXPECT_TRUE(parse_feed_url("http://127.0.0.1/", false, true));
    EXPECT_TRUE(url_is_acceptable(config::parse_url("http://x.example/"), false, true));
    EXPECT_FALSE(url_is_acceptable(config::parse_url("http://x.example/"), false, false));
}

TEST(FetchRules, RedirectTargets) {
    const config::Url https = config::parse_url("https://a.example/dir/page");
    const config::Url http = config::parse_url("http://a.example/dir/page");
    const struct {
        std::optional<std::string> location;
        const config::Url* current;
        std::optional<std::string> target;
        Kind refusal = Kind::TooManyRedirects;
    } cases[] = {
        {"next", &https, "https://a.example/dir/next"},
        {"/root", &https, "https://a.example/root"},
        {"//b.example/x", &http, "http://b.example/x"},
        {"http://b.example/x", &https, std::nullopt, Kind::DestinationRefused},
        {"//b.example/x", &https, "https://b.example/x"},
        {"https://b.example/x", &http, "https://b.example/x"},
        {std::nullopt, &http, std::nullopt},
        {"/caf\xc3\xa9", &http, std::nullopt},
        {"/a\x01", &http, std::nullopt},
        {"/a\tb", &http, "http://a.example/ab"},
        {"http://", &http, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto target = redirect_target(c.location, *c.current);
        const std::string name = c.location.value_or("(none)");
        if (c.target) {
            ASSERT_TRUE(std::holds_alternative<config::Url>(target)) << name;
            EXPECT_EQ(std::get<config::Url>(target).serialize(), *c.target) << name;
        } else {
            ASSERT_TRUE(std::holds_alternative<FetchFailure>(target)) << name;
            EXPECT_EQ(std::get<FetchFailure>(target).kind, c.refusal) << name;
        }
    }
}

TEST(FetchRules, FailureCodes) {
    const std::pair<FetchFailure, const char*> cases[] = {
        {{Kind::DestinationRefused}, "destination_refused"},
        {{Kind::AddressRefused}, "address_refused"},
        {{Kind::TooManyRedirects}, "too_many_redirects"},
        {{Kind::TooLarge}, "too_large"},
        {{Kind::Unreached}, "unreached"},
        {{Kind::Status, 404}, "http_404"},
        {{Kind::Status, 503}, "http_503"},
    };
    for (const auto& [failure, code] : cases) {
        EXPECT_EQ(failure.code(), code);
    }
}

StubReply reply(int status, const std::string& extra, const std::string& body,
                bool with_length = true) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " X\r\n" + extra;
    if (with_length) {
        head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    return {head + "Connection: close\r\n\r\n" + body};
}

// A local server standing in for feed hosts: the resolver sends every name to it.
class GuardedFetch : public ::testing::Test {
protected:
    GuardedFetch()
        : stub_([this](const std::string& head) { return answer(head); }),
          port_(stub_.origin().substr(stub_.origin().rfind(':') + 1)) {}

    StubReply answer(const std::string& head) {
        const auto path_at = head.find(' ') + 1;
        const std::string path = head.substr(path_at, head.find(' ', path_at) - path_at);
        if (path.starts_with("/hop/")) {
            const int n = std::atoi(path.c_str() + 5);
            return n > 0 ? reply(302, "Location: /hop/" + std::to_string(n - 1) + "\r\n", "")
                         : reply(200, "", "arrived");
        }
        if (path == "/no-location") {
            return reply(301, "", "");
        }
        if (path == "/to-private") {
            return reply(301, "Location: http://10.1.2.3/x\r\n", "");
        }
        if (path == "/missing") {
            return reply(404, "", "gone");
        }
        if (path == "/empty") {
            return reply(204, "", "", false);
        }
        if (path == "/unbounded") {
            return reply(200, "", std::string(101, 'x'), false);
        }
        if (path == "/announced") {
            return reply(200, "", std::string(101, 'x'));
        }
        if (path == "/stall") {
            return StubReply{reply(200, "", "late").bytes, 60s};
        }
        return reply(200, "", "ok");
    }

    std::variant<CappedBody, FetchFailure> fetch(const std::string& path,
                                                 std::vector<std::string> addresses = {"11.0.0.1"},
                                                 const std::stop_token* stop = nullptr,
                                                 std::chrono::milliseconds timeout = 5000ms) {
        RemoteFetchOptions options;
        options.cap = 100;
        options.stop = stop;
        // Names resolve to what the case says; the connection still goes to this machine's
        // server, because the checked address is pinned to the loopback address below.
        options.resolve = [addresses](const std::string&, std::uint16_t, Clock::time_point) {
            std::vector<IpAddress> out;
            for (const auto& one : addresses) {
                out.push_back(ip(one));
            }
            return std::optional(out);
        };
        return fetch_remote(config::parse_url("http://feeds.test:" + port_ + path), timeout, true,
                            true, options);
    }

    static std::optional<Kind> failure(const std::variant<CappedBody, FetchFailure>& r) {
        if (const auto* f = std::get_if<FetchFailure>(&r)) {
            return f->kind;
        }
        return std::nullopt;
    }

    StubHttp stub_;
    std::string port_;
};

TEST_F(GuardedFetch, RedirectsStatusesAndLimits) {
    // The stand-in resolver names 127.0.0.1, admitted by the loopback permission.
    const std::vector<std::string> local = {"127.0.0.1"};
    const auto five = fetch("/hop/5", local);
    ASSERT_FALSE(failure(five));
    EXPECT_EQ(std::get<CappedBody>(five).body, "arrived");
    const struct {
        const char* path;
        std::vector<std::string> addresses;
        std::optional<Kind> kind;
        std::uint16_t status = 0;
    } cases[] = {
        {"/hop/6", local, Kind::TooManyRedirects},
        {"/no-location", local, Kind::TooManyRedirects},
        {"/to-private", local, Kind::AddressRefused},
        {"/", {"127.0.0.1", "10.0.0.1"}, Kind::AddressRefused},
        {"/", {"8.8.8.8", "192.168.1.1"}, Kind::AddressRefused},
        {"/", {}, Kind::Unreached},
        {"/missing", local, Kind::Status, 404},
        {"/empty", local, std::nullopt},
        {"/unbounded", local, Kind::TooLarge},
        {"/announced", local, Kind::TooLarge},
    };
    for (const auto& c : cases) {
        const auto result = fetch(c.path, c.addresses);
        EXPECT_EQ(failure(result), c.kind) << c.path;
        if (c.status) {
            EXPECT_EQ(std::get<FetchFailure>(result).status, c.status) << c.path;
        }
    }
    // A refused address was never connected to.
    const auto before = stub_.request_count();
    fetch("/", {"127.0.0.1", "10.0.0.1"});
    EXPECT_EQ(stub_.request_count(), before);
}

TEST_F(GuardedFetch, TheCallersStopCutsAStalledAnswer) {
    std::stop_source source;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(200ms);
        source.request_stop();
    });
    const auto token = source.get_token();
    const auto started = std::chrono::steady_clock::now();
    const auto result = fetch("/stall", {"127.0.0.1"}, &token, 30000ms);
    EXPECT_EQ(failure(result), Kind::Unreached);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

} // namespace
} // namespace tarnwick::remote::http
