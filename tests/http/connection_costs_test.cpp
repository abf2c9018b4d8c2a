#include "http/server.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "http/fallback.hpp"
#include "raw_client.hpp"

using namespace tarnwick::http;
using tarnwick::http::testing::RawClient;

namespace {

// The listening sockets of this process bound to `port`.
int listening_sockets_on(std::uint16_t port) {
    int count = 0;
    DIR* fds = ::opendir("/proc/self/fd");
    if (fds == nullptr) {
        return -1;
    }
    while (const dirent* entry = ::readdir(fds)) {
        const int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] == '.' || fd == ::dirfd(fds)) {
            continue;
        }
        int listening = 0;
        socklen_t length = sizeof listening;
        sockaddr_storage address{};
        socklen_t address_length = sizeof address;
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || !listening ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &address_length) != 0 ||
            address.ss_family != AF_INET) {
            continue;
        }
        if (ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port) == port) {
            ++count;
        }
    }
    ::closedir(fds);
    return count;
}

std::shared_ptr<const Application> health_app() {
    Router router;
    RouteOptions quick;
    quick.on_io_thread = true;
    router.add(
        "GET", "/health", [](Request&) { return text_response(200, "ok"); }, quick);
    return std::make_shared<const Application>(std::move(router), fallback_without_web_client,
                                               AppOptions{});
}

} // namespace

// Each I/O thread accepts from a listening socket of its own, so no connection is handed from
// the thread that accepted it to another; a second server on the port is still refused.
TEST(ConnectionCosts, EveryIoThreadListensForItself) {
    ServerOptions options;
    options.io_threads = 3;
    Server server(health_app(), options);
    server.start("127.0.0.1:0");
    EXPECT_EQ(listening_sockets_on(server.bound_port()), 3);
    // Every listener serves: many connections in a row are spread over them by the kernel.
    for (int i = 0; i < 60; ++i) {
        RawClient client(server.bound_port());
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.send("GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
        const auto answer = client.read_all();
        ASSERT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
    }
    Server second(health_app(), options);
    EXPECT_THROW(second.start(server.bound_address()), std::runtime_error);
    server.shutdown();
    server.wait();
}

// A request read whole is closed at once after its answer: nothing is left for a lingering
// drain, so the socket is gone and whatever the client sends afterwards is refused with a
// reset. A request whose body was left unread still lingers, so its answer is not reset away.
TEST(ConnectionCosts, ARequestReadWholeIsClosedWithoutLingering) {
    Router router;
    RouteOptions quick;
    quick.on_io_thread = true;
    router.add(
        "GET", "/health", [](Request&) { return text_response(200, "ok"); }, quick);
    RouteOptions small;
    small.body_limit = 16;
    router.add(
        "POST", "/echo", [](Request&) { return text_response(200, "read"); }, small);
    Server server(std::make_shared<const Application>(std::move(router),
                                                      fallback_without_web_client, AppOptions{}));
    server.start("127.0.0.1:0");

    // Sends a few bytes after the answer and reports whether the server reset the connection.
    const auto reset_after_answer = [&](const std::string& request) {
        RawClient client(server.bound_port(), 5);
        EXPECT_TRUE(client.send(request));
        const auto answer = client.read_all();
        EXPECT_TRUE(client.closed_by_peer()) << answer;
        if (!client.send("more")) {
            return true;
        }
        // Only an error or a hang-up ends the wait; a lingering server reads on quietly.
        pollfd watch{client.fd(), 0, 0};
        ::poll(&watch, 1, 1000);
        return (watch.revents & POLLERR) != 0;
    };
    EXPECT_TRUE(reset_after_answer("GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    // Over the route's limit: answered 413 before the body was read, and lingered.
    EXPECT_FALSE(reset_after_answer("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 64\r\n"
                                    "Connection: close\r\n\r\n" +
                                    std::string(64, 'b')));
    server.shutdown();
    server.wait();
}
