#include "http/ingress.hpp"

#include <gtest/gtest.h>

#include "http/fallback.hpp"
#include "http/server.hpp"
#include "raw_client.hpp"

namespace tarnwick::http {
namespace {

const std::string root(ingress_prefix_root);

TEST(IngressPrefix, AcceptsOnlyTheProxyForm) {
    const std::pair<std::string, bool> cases[] = {
        {root + "abc", true},
        {root + "a-B_9", true},
        {root + std::string(128, 'x'), true},
        {root + std::string(129, 'x'), false},
        {root, false},
        {root + "abc/", false},
        {root + "a.b", false},
        {"/api/hassio_ingres/abc", false},
        {"api/hassio_ingress/abc", false},
    };
    for (const auto& [text, accepted] : cases) {
        const auto prefix = valid_ingress_prefix(text);
        EXPECT_EQ(prefix.has_value(), accepted) << text;
        if (prefix) {
            EXPECT_EQ(**prefix, text);
        }
    }
}

TEST(IngressPrefix, HeaderTakesTheFirstVisibleValue) {
    Headers headers;
    EXPECT_FALSE(ingress_header_prefix(headers));
    headers.add("x-ingress-path", root + "one");
    headers.add("x-ingress-path", root + "two");
    EXPECT_EQ(**ingress_header_prefix(headers), root + "one");
    Headers bad;
    bad.add("x-ingress-path", root + "\xc3\xa9");
    EXPECT_FALSE(ingress_header_prefix(bad));
}

TEST(IngressPrefix, LayerAttachesOrRefuses) {
    Request request;
    EXPECT_FALSE(request_ingress_prefix(request));
    const auto refusal = require_ingress_prefix(request);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->status, 400);
    EXPECT_EQ(refusal->body, R"({"code":"ingress_path_invalid","message":)"
                             R"("An ingress request must name its prefix in X-Ingress-Path"})");
    request.headers.add("x-ingress-path", root + "abc");
    EXPECT_FALSE(require_ingress_prefix(request));
    EXPECT_EQ(**request_ingress_prefix(request), root + "abc");
}

std::array<std::uint8_t, 16> v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return {a, b, c, d};
}

std::array<std::uint8_t, 16> mapped(std::uint8_t a, std::uint8_t b, std::uint8_t c,
                                    std::uint8_t d) {
    return {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, a, b, c, d};
}

TEST(IngressPeers, AdmitsByFamily) {
    const std::vector<config::IpNetwork> single{*config::IpNetwork::parse("172.30.32.2")};
    const std::vector<config::IpNetwork> net24{*config::IpNetwork::parse("172.30.32.0/24")};
    const std::vector<config::IpNetwork> v6net{*config::IpNetwork::parse("fd00::/8")};
    EXPECT_TRUE(ingress_admits(single, false, v4(172, 30, 32, 2)));
    EXPECT_FALSE(ingress_admits(single, false, v4(172, 30, 32, 3)));
    EXPECT_TRUE(ingress_admits(net24, false, v4(172, 30, 32, 3)));
    EXPECT_TRUE(ingress_admits(single, true, mapped(172, 30, 32, 2)));
    EXPECT_FALSE(ingress_admits(v6net, true, mapped(172, 30, 32, 2)));
    std::array<std::uint8_t, 16> fd{0xFD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_TRUE(ingress_admits(v6net, true, fd));
    EXPECT_FALSE(ingress_admits(net24, true, fd));
}

// An ingress server over a route that tells the prefix it saw.
class IngressServer {
public:
    explicit IngressServer(const char* peers) {
        Router router;
        RouteOptions options;
        options.reads_body = false;
        router.add(
            "GET", "/health",
            [](Request& request) {
                const auto prefix = request_ingress_prefix(request);
                return text_response(200, prefix ? **prefix : "none");
            },
            options);
        auto app = std::make_shared<const Application>(std::move(router),
                                                       fallback_without_web_client, AppOptions{});
        ServerOptions server_options;
        server_options.ingress_peers = std::vector{*config::IpNetwork::parse(peers)};
        server_.emplace(app, server_options);
        server_->start("127.0.0.1:0");
    }
    std::uint16_t port() const { return server_->bound_port(); }

private:
    std::optional<Server> server_;
};

std::string exchange(std::uint16_t port, const std::string& request) {
    testing::RawClient client(port);
    EXPECT_TRUE(client.connected());
    client.send(request);
    return client.read_all();
}

TEST(IngressServer, RefusesPeersOutsideTheListUnanswered) {
    IngressServer server("127.0.0.2");
    EXPECT_EQ(exchange(server.port(), "GET /health HTTP/1.1\r\nhost: a\r\n\r\n"), "");
}

TEST(IngressServer, RequiresThePrefixBeforeAnythingElse) {
    IngressServer server("127.0.0.0/8");
    const std::string missing =
        exchange(server.port(), "GET /health HTTP/1.1\r\nhost: a\r\nconnection: close\r\n\r\n");
    EXPECT_TRUE(missing.starts_with("HTTP/1.1 400 ")) << missing;
    EXPECT_EQ(missing.find("x-request-id"), std::string::npos) << missing;
    EXPECT_TRUE(
        missing.ends_with(R"({"code":"ingress_path_invalid","message":)"
                          R"("An ingress request must name its prefix in X-Ingress-Path"})"))
        << missing;
    const std::string trailing =
        exchange(server.port(),
                 "GET /health HTTP/1.1\r\nhost: a\r\nconnection: close\r\nx-ingress-path: " + root +
                     "abc/\r\n\r\n");
    EXPECT_TRUE(trailing.starts_with("HTTP/1.1 400 ")) << trailing;
    const std::string good =
        exchange(server.port(),
                 "GET /health HTTP/1.1\r\nhost: a\r\nconnection: close\r\nx-ingress-path: " + root +
                     "abc\r\n\r\n");
    EXPECT_TRUE(good.starts_with("HTTP/1.1 200 ")) << good;
    EXPECT_NE(good.find("x-request-id"), std::string::npos);
    EXPECT_TRUE(good.ends_with(root + "abc")) << good;
}

} // namespace
} // namespace tarnwick::http
