#include "server_support.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <netinet/in.h>
#include <regex>
#include <sys/socket.h>
#include <unistd.h>

// The pages a browser reaches on the real binary as a build without its web client makes it
// (TARNWICK_WEB=OFF), and the Home Assistant ingress listener beside the main one.
namespace tarnwick::e2e {
namespace {

const std::filesystem::path stored_script =
    std::filesystem::path(TARNWICK_TEST_FIXTURES) / "../../third_party/scalar/scalar-1.72.1.js.gz";

std::string header_value(const std::string& head, const std::string& name) {
    const std::regex line("(^|\\n)" + name + ": ([^\\r\\n]*)", std::regex::icase);
    std::smatch match;
    return std::regex_search(head, match, line) ? match[2].str() : std::string("(absent)");
}

class Pages : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        work_ = new ScratchDir();
        prepare_data_folder(work_->path() / "data");
        server_ = new ServerProcess(work_->path(), {"serve"}, base_env(work_->path() / "data"),
                                    TARNWICK_NOWEB_SERVER_BINARY);
        const auto address = server_->wait_ready();
        ASSERT_TRUE(address) << server_->err();
        base_ = "http://" + *address;
    }
    static void TearDownTestSuite() {
        server_->signal(SIGINT);
        EXPECT_EQ(server_->wait_exit(), 0);
        delete server_;
        delete work_;
    }
    // The response head of a request (curl's -D), the body written to `body`.
    std::string head(const std::string& options, const std::string& path,
                     const std::string& body = "/dev/null") {
        return run_shell("curl -s -o '" + body + "' -D - " + options + " '" + base_ + path + "'");
    }

    static inline ScratchDir* work_ = nullptr;
    static inline ServerProcess* server_ = nullptr;
    static inline std::string base_;
};

TEST_F(Pages, FallbackCarriesTheBundlePolicyProbesDoNot) {
    // "/share/..." is the public share route's, with the strict headers (shares_test.cpp).
    for (const char* path : {"/", "/api/v2/nope", "/rest"}) {
        const auto h = head("", path);
        EXPECT_TRUE(h.starts_with("HTTP/1.1 404")) << path;
        EXPECT_EQ(header_value(h, "content-security-policy"),
                  "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data: "
                  "blob:; media-src 'self' blob: http: https:; font-src 'self' data:; "
                  "connect-src 'self'; worker-src 'self'; object-src 'none'; base-uri 'none'; "
                  "form-action 'self'; frame-ancestors 'self'")
            << path;
        EXPECT_EQ(header_value(h, "x-content-type-options"), "nosniff") << path;
        EXPECT_EQ(header_value(h, "referrer-policy"), "same-origin") << path;
        EXPECT_EQ(header_value(h, "x-frame-options"), "SAMEORIGIN") << path;
    }
    EXPECT_EQ(
        run_shell("curl -s " + base_ + "/"),
        R"({"code":"web_client_unavailable","message":"The web client was not built into this binary"})");
    const auto health = head("", "/health");
    EXPECT_EQ(header_value(health, "content-security-policy"), "(absent)");
    EXPECT_EQ(header_value(health, "x-frame-options"), "(absent)");
    const auto post = head("-X POST", "/health");
    EXPECT_TRUE(post.starts_with("HTTP/1.1 405")) << post;
    EXPECT_EQ(header_value(post, "allow"), "GET,HEAD");
}

TEST_F(Pages, ReferencePageHoldsTheServedDocument) {
    const auto page_file = work_->path() / "page.html";
    const auto h = head("", "/reference", page_file.string());
    EXPECT_TRUE(h.starts_with("HTTP/1.1 200")) << h;
    EXPECT_EQ(header_value(h, "content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(header_value(h, "cache-control"), "no-store");
    EXPECT_EQ(header_value(h, "content-security-policy").size(), 247u);
    const std::string page = read_file(page_file);
    EXPECT_EQ(std::count(page.begin(), page.end(), '\n'), 12);
    const std::string document = run_shell("curl -s " + base_ + "/openapi.json");
    std::string escaped;
    for (const char c : document) {
        escaped += c == '<' ? std::string("\\u003c") : std::string(1, c);
    }
    EXPECT_NE(page.find(">" + escaped + "</script>\n"), std::string::npos);
}

TEST_F(Pages, ViewerScriptAsStoredOrPlain) {
    const auto body = (work_->path() / "script").string();
    const std::string stored = read_file(stored_script);
    ASSERT_FALSE(stored.empty());
    const std::string plain = run_shell("gunzip -c '" + stored_script.string() + "'");
    const std::pair<const char*, bool> cases[] = {
        {"-H 'accept-encoding: gzip'", true},
        {"", false},
        {"-H 'accept-encoding: br'", false},
        {"-H 'accept-encoding: gzip;q=0, *'", false},
    };
    for (const auto& [options, gzip] : cases) {
        const auto h = head(options, "/reference/scalar-1.72.1.js", body);
        EXPECT_TRUE(h.starts_with("HTTP/1.1 200")) << options;
        EXPECT_EQ(header_value(h, "content-encoding"), gzip ? "gzip" : "(absent)") << options;
        EXPECT_EQ(header_value(h, "vary"), "accept-encoding") << options;
        EXPECT_EQ(header_value(h, "cache-control"), "public, max-age=31536000, immutable");
        EXPECT_EQ(header_value(h, "content-security-policy"),
                  "default-src 'none'; frame-ancestors 'none'");
        EXPECT_TRUE(read_file(body) == (gzip ? stored : plain)) << options;
    }
}

// The port of the ingress listener from its ready line.
std::optional<std::string> ingress_address(const ServerProcess& server) {
    const std::regex ready("Home Assistant ingress ready address=([0-9.]+:[0-9]+)");
    std::smatch match;
    const std::string out = server.out() + server.err();
    if (std::regex_search(out, match, ready)) {
        return match[1].str();
    }
    return std::nullopt;
}

TEST(Ingress, ServesAdmittedPeersThatNameTheirPrefix) {
    ScratchDir work;
    auto env = base_env(work.path() / "data");
    env["TARNWICK_INGRESS_BIND"] = "127.0.0.1:0";
    env["TARNWICK_INGRESS_PEERS"] = "::ffff:127.0.0.0/104";
    ServerProcess server(work.path(), {"serve"}, env);
    const auto ready = server.wait_ready();
    ASSERT_TRUE(ready) << server.err();
    // The ingress line follows the ready line; once the server answers, it has been written.
    ASSERT_TRUE(answering(*ready));
    const auto ingress = ingress_address(server);
    ASSERT_TRUE(ingress) << server.out();
    const std::string url = "http://" + *ingress;
    const std::string missing = run_shell("curl -s -i " + url + "/health");
    EXPECT_TRUE(missing.starts_with("HTTP/1.1 400")) << missing;
    EXPECT_EQ(header_value(missing, "x-request-id"), "(absent)");
    EXPECT_TRUE(
        missing.ends_with(R"({"code":"ingress_path_invalid","message":)"
                          R"("An ingress request must name its prefix in X-Ingress-Path"})"));
    const std::string good =
        run_shell("curl -s -i -H 'X-Ingress-Path: /api/hassio_ingress/abc' " + url + "/health");
    EXPECT_TRUE(good.starts_with("HTTP/1.1 200")) << good;
    EXPECT_NE(header_value(good, "x-request-id"), "(absent)");
    server.signal(SIGINT);
    EXPECT_EQ(server.wait_exit(), 0) << server.err();
}

TEST(Ingress, RefusedPeerGetsNoAnswer) {
    ScratchDir work;
    auto env = base_env(work.path() / "data");
    env["TARNWICK_INGRESS_BIND"] = "127.0.0.1:0"; // the default peer list: the proxy alone
    env["TARNWICK_LOG"] = "debug";
    ServerProcess server(work.path(), {"serve"}, env);
    const auto ready = server.wait_ready();
    ASSERT_TRUE(ready) << server.err();
    // The ingress line follows the ready line; once the server answers, it has been written.
    ASSERT_TRUE(answering(*ready));
    const auto ingress = ingress_address(server);
    ASSERT_TRUE(ingress);
    const std::string status = run_shell("curl -s -o /dev/null -w '%{http_code}' http://" +
                                         *ingress + "/health; echo \" $?\"");
    EXPECT_TRUE(status == "000 52\n" || status == "000 56\n") << status;
    server.signal(SIGINT);
    EXPECT_EQ(server.wait_exit(), 0);
    EXPECT_NE((server.out() + server.err()).find("ingress connection refused peer=127.0.0.1"),
              std::string::npos);
}

TEST(Ingress, BindFailureStopsStartUp) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string taken = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    ScratchDir work;
    auto env = base_env(work.path() / "data");
    env["TARNWICK_INGRESS_BIND"] = taken;
    const auto result = run_binary(work.path(), {"serve"}, env);
    ::close(fd);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("bind failed on " + taken + " (TARNWICK_INGRESS_BIND)"),
              std::string::npos)
        << result.err;
}

} // namespace
} // namespace tarnwick::e2e
