// The request decoders mounted on routes of the real server on 127.0.0.1 port 0: what a client
// on the wire receives when a path, query or body does not decode.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "http/fallback.hpp"
#include "http/server.hpp"
#include "json/requests.hpp"

namespace tarnwick {
namespace {

using http::Application;
using http::AppOptions;
using http::fallback_without_web_client;
using http::Request;
using http::RouteOptions;
using http::Router;
using http::Server;
using http::text_response;

struct Reply {
    int status = 0;
    std::string head;
    std::string body;
};

// One request over a fresh connection, read until the peer closes or the answer is whole.
Reply round_trip(std::uint16_t port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_GE(fd, 0);
    timeval timeout{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::size_t sent = 0;
    while (sent < request.size()) {
        const auto n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            break; // the server may answer and close before taking everything
        }
        sent += static_cast<std::size_t>(n);
    }
    std::string raw;
    char buffer[8192];
    while (true) {
        const auto header_end = raw.find("\r\n\r\n");
        if (header_end != std::string::npos) {
            const auto length_at = raw.find("content-length: ");
            if (length_at != std::string::npos && length_at < header_end) {
                const auto length = std::stoul(raw.substr(length_at + 16));
                if (raw.size() >= header_end + 4 + length) {
                    break;
                }
            }
        }
        const auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        raw.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    Reply reply;
    const auto header_end = raw.find("\r\n\r\n");
    reply.head = raw.substr(0, header_end);
    if (raw.size() > 12) {
        reply.status = std::stoi(raw.substr(9, 3));
    }
    if (header_end != std::string::npos) {
        reply.body = raw.substr(header_end + 4);
    }
    return reply;
}

std::string post(std::string_view path, std::string_view content_type, const std::string& body,
                 std::string_view extra = {}) {
    std::string request = "POST " + std::string(path) + " HTTP/1.1\r\nHost: localhost\r\n";
    if (!content_type.empty()) {
        request += "Content-Type: " + std::string(content_type) + "\r\n";
    }
    request += std::string(extra);
    request += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    return request + body;
}

std::string get(std::string_view target) {
    return "GET " + std::string(target) +
           " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
}

class DecodeRoutes : public ::testing::Test {
protected:
    void SetUp() override {
        Router router;
        RouteOptions login;
        login.compress = true;
        login.json_body = true;
        // The handler decodes first; only then would it authenticate.
        router.add(
            "POST", "/api/v2/auth/login",
            [](Request& request) {
                const auto body = json::LoginRequest::from_body(request.body);
                return text_response(200, "user " + body.username);
            },
            login);
        RouteOptions revoke;
        revoke.compress = true;
        revoke.path_params = {{"token_id", json::Kind::Uuid}};
        router.add(
            "DELETE", "/api/v2/api-tokens/{token_id}",
            [](Request&) { return text_response(401, "no credential"); }, revoke);
        RouteOptions stream;
        stream.path_params = {{"track_id", json::Kind::Uuid}};
        stream.query = &json::StreamQuery::declaration;
        router.add(
            "GET", "/api/v2/tracks/{track_id}/stream",
            [](Request& request) {
                const auto query = json::StreamQuery::from_query(request.query);
                return text_response(200, std::to_string(query.offset_ms.value_or(0)));
            },
            stream);
        auto app = std::make_shared<const Application>(
            std::move(router), fallback_without_web_client, AppOptions{{}, 16384, {}, {}});
        server_ = std::make_unique<Server>(app);
        server_->start("127.0.0.1:0");
        port_ = server_->bound_port();
    }
    void TearDown() override {
        server_->shutdown();
        server_->wait();
    }

    std::unique_ptr<Server> server_;
    std::uint16_t port_ = 0;
};

// A body of exactly `size` bytes that decodes as a sign-in.
std::string login_of_size(std::size_t size) {
    std::string body = R"({"username":"ann","password":"pw","device_name":"d","pad":")";
    const std::string tail = "\"}";
    body.append(size - body.size() - tail.size(), 'x');
    return body + tail;
}

TEST_F(DecodeRoutes, WrongContentTypeIsRefusedBeforeTheBodyIsRead) {
    const auto reply = round_trip(port_, post("/api/v2/auth/login", "text/plain",
                                              std::string(20000, 'a'), "Expect: 100-continue\r\n"));
    EXPECT_EQ(reply.status, 415);
    EXPECT_EQ(reply.body, "Expected request with `Content-Type: application/json`");
    EXPECT_EQ(reply.head.find("100 Continue"), std::string::npos);
    EXPECT_NE(reply.head.find("text/plain; charset=utf-8"), std::string::npos);
}

TEST_F(DecodeRoutes, BodyRefusalsAnswerInPlainText) {
    const std::string deep_ok = R"({"x":)" + std::string(126, '[') + std::string(126, ']') +
                                R"(,"username":"a","password":"b","device_name":"c"})";
    const std::string too_deep = R"({"x":)" + std::string(127, '[') + std::string(127, ']') +
                                 R"(,"username":"a","password":"b","device_name":"c"})";
    struct Case {
        std::string body;
        int status;
        std::string text; // the whole answer, or its beginning when it ends with "..."
    };
    const Case cases[] = {
        {"", 400,
         "Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 0"},
        {"\xEF\xBB\xBF{}", 400,
         "Failed to parse the request body as JSON: expected value at line 1 column 1"},
        {R"({"username":1,)", 422,
         "Failed to deserialize the JSON body into the target type: username: invalid type: "
         "integer `1`, expected a string..."},
        {R"(["a","b"])", 422,
         "Failed to deserialize the JSON body into the target type: invalid length 2, expected "
         "struct LoginRequest with 3 elements at line 1 column 9"},
        {R"(["a","b","c"])", 200, "user a"},
        {deep_ok, 200, "user a"},
        {too_deep, 400, "Failed to parse the request body as JSON: x: recursion limit exceeded..."},
        {login_of_size(16384), 200, "user ann"},
        {login_of_size(16385), 413, "Failed to buffer the request body: length limit exceeded"},
    };
    for (const Case& c : cases) {
        const auto reply = round_trip(
            port_, post("/api/v2/auth/login", "application/json; charset=utf-8", c.body));
        EXPECT_EQ(reply.status, c.status) << c.body.substr(0, 40);
        if (c.text.ends_with("...")) {
            EXPECT_TRUE(reply.body.starts_with(c.text.substr(0, c.text.size() - 3))) << reply.body;
        } else {
            EXPECT_EQ(reply.body, c.text);
        }
    }
}

TEST_F(DecodeRoutes, PathAndQueryRefusalsComeBeforeTheHandler) {
    struct Case {
        std::string request;
        int status;
        std::string text;
    };
    const std::string track = "/api/v2/tracks/0f8fad5b-d9cb-469f-a165-70867728950e/stream";
    const Case cases[] = {
        {"DELETE /api/v2/api-tokens/xyz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 400,
         "Invalid URL: token_id: UUID parsing failed: invalid length: expected length 32 for "
         "simple format, found 3"},
        {get("/api/v2/tracks/12/stream"), 400,
         "Invalid URL: track_id: UUID parsing failed: invalid length: expected length 32 for "
         "simple format, found 2"},
        {get(track + "?bitrate="), 400,
         "Failed to deserialize query string: bitrate: cannot parse integer from empty string"},
        {get(track + "?format=MP3"), 400,
         "Failed to deserialize query string: format: unknown variant `MP3`, expected one of "
         "`raw`, `mp3`, `opus`, `aac`"},
        {get(track + "?offset_ms=1&offsetMs=2"), 400,
         "Failed to deserialize query string: duplicate field `offset_ms`"},
        {get(track + "?offsetMs=%2B1500&other=x"), 200, "1500"},
    };
    for (const Case& c : cases) {
        const auto reply = round_trip(port_, c.request);
        EXPECT_EQ(reply.status, c.status) << c.request;
        EXPECT_EQ(reply.body, c.text) << c.request;
    }
}

} // namespace
} // namespace tarnwick
