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
    // A refused body of many megabytes sent whole before the client looks for an answer (as a
    // client busy sending does): the linger reads it all, so the answer is not reset away.
    {
        RawClient client(server.bound_port(), 5);
        const std::string body(24 << 20, 'b');
        EXPECT_TRUE(client.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n"));
        EXPECT_TRUE(client.send(body));
        const auto answer = client.read_all();
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 413 ")) << answer;
    }
    server.shutdown();
    server.wait();
}

namespace {

// A server with a body budget of 1 MiB whose /upload route (1 MiB bodies) holds its handler until
// released, and whose budget wait is short.
struct BudgetServer {
    explicit BudgetServer(std::chrono::milliseconds wait) {
        Router router;
        RouteOptions upload;
        upload.body_limit = 1 << 20;
        upload.timeout = std::chrono::seconds(30);
        router.add(
            "PUT", "/upload",
            [this](Request& request) {
                ++entered;
                const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (!released.load() && std::chrono::steady_clock::now() < give_up) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                return text_response(200, std::to_string(request.body.size()));
            },
            upload);
        ServerOptions options;
        options.body_budget = budget;
        options.body_budget_wait = wait;
        server = std::make_unique<Server>(
            std::make_shared<const Application>(std::move(router), fallback_without_web_client,
                                                AppOptions{}),
            options);
        server->start("127.0.0.1:0");
    }
    ~BudgetServer() {
        released = true;
        server->shutdown();
        server->wait();
    }

    static std::string upload(std::size_t bytes) {
        return "PUT /upload HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(bytes) +
               "\r\nConnection: close\r\n\r\n" + std::string(bytes, 'i');
    }

    std::atomic<int> entered{0};
    std::atomic<bool> released{false};
    std::shared_ptr<BodyBudget> budget = std::make_shared<BodyBudget>(1 << 20);
    std::unique_ptr<Server> server;
};

void wait_for(const std::atomic<int>& value, int at_least) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (value.load() < at_least && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace

// Bodies held at once stay within the process's budget: one that would pass it waits a little
// and is then answered 503 with retry-after, before a byte of it is read; the budget is whole
// again once the requests have ended.
TEST(BodyBudget, ABodyThatDoesNotFitWaitsBrieflyThenIsAnswered503) {
    BudgetServer fixture(std::chrono::milliseconds(300));
    const auto port = fixture.server->bound_port();
    std::string first_answer;
    std::thread first([&] {
        RawClient client(port);
        client.send(BudgetServer::upload(700 << 10));
        first_answer = client.read_all();
    });
    wait_for(fixture.entered, 1);
    ASSERT_EQ(fixture.entered.load(), 1);
    EXPECT_EQ(fixture.budget->in_use(), 700u << 10);

    RawClient second(port);
    const auto head = "PUT /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 400000\r\n\r\n";
    // Timed from before the head leaves: the server's wait cannot begin earlier, so a client
    // thread held up after its send does not shorten the wait it sees.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(second.send(head)); // the body is never sent: it was not asked for
    const auto refusal = second.read_until("\r\n\r\n");
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(250));
    EXPECT_EQ(refusal.rfind("HTTP/1.1 503 ", 0), 0u) << refusal;
    EXPECT_NE(refusal.find("retry-after: 1\r\n"), std::string::npos) << refusal;
    EXPECT_EQ(fixture.entered.load(), 1);

    fixture.released = true;
    first.join();
    EXPECT_NE(first_answer.find("\r\n\r\n716800"), std::string::npos) << first_answer;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (fixture.budget->in_use() != 0 && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(fixture.budget->in_use(), 0u);
}

// A body that waits for room is read and served once an earlier request gives its bytes back.
TEST(BodyBudget, AWaitingBodyIsServedWhenRoomComes) {
    BudgetServer fixture(std::chrono::seconds(20));
    const auto port = fixture.server->bound_port();
    std::string first_answer;
    std::thread first([&] {
        RawClient client(port);
        client.send(BudgetServer::upload(700 << 10));
        first_answer = client.read_all();
    });
    wait_for(fixture.entered, 1);
    std::string second_answer;
    std::thread second([&] {
        RawClient client(port);
        client.send(BudgetServer::upload(500 << 10));
        second_answer = client.read_all();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(fixture.entered.load(), 1); // the second waits for room
    fixture.released = true;
    first.join();
    second.join();
    EXPECT_NE(first_answer.find("\r\n\r\n716800"), std::string::npos) << first_answer;
    EXPECT_NE(second_answer.find("\r\n\r\n512000"), std::string::npos) << second_answer;
    EXPECT_EQ(fixture.entered.load(), 2);
}
