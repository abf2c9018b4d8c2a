#include "server_support.hpp"

#include "http/raw_client.hpp"
#include "json_member.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

// The real binary against clients that misbehave: it must keep serving, stay idle when it has
// nothing to do, and always end on SIGINT within its drain deadline.
namespace tarnwick::e2e {
namespace {

using Client = http::testing::RawClient;

std::uint16_t port_of(const std::string& address) {
    return static_cast<std::uint16_t>(std::stoi(address.substr(address.rfind(':') + 1)));
}

// Seconds of CPU the process has used so far.
double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14 || i == 15) {
            ticks += std::stol(field);
        }
    }
    return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The status line of a GET of /health on a fresh connection; empty when nothing answered.
std::string health_status(std::uint16_t port) {
    Client client(port);
    if (!client.connected()) {
        return {};
    }
    client.send("GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const std::string answer = client.read_all();
    return answer.substr(0, answer.find("\r\n"));
}

struct Started {
    ScratchDir work;
    std::unique_ptr<ServerProcess> server;
    std::uint16_t port = 0;
};

void start(Started& s) {
    prepare_data_folder(s.work.path() / "data");
    s.server = std::make_unique<ServerProcess>(s.work.path(), std::vector<std::string>{},
                                               base_env(s.work.path() / "data"));
    const auto address = s.server->wait_ready();
    ASSERT_TRUE(address) << s.server->out() << s.server->err();
    s.port = port_of(*address);
    // From the first answer on, SIGINT is the server's own.
    for (int i = 0; i < 500 && health_status(s.port) != "HTTP/1.1 200 OK"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

TEST(HostileClients, SigintEndsTheServerWhileClientsHoldItsConnections) {
    // A client that pipelines thousands of requests and reads none of the answers, and one that
    // sends its body a byte at a time: neither may keep the process from ending.
    Started s;
    start(s);
    ASSERT_NE(s.port, 0);
    Client pipeliner(s.port);
    std::string requests;
    for (int i = 0; i < 5000; ++i) {
        requests += "GET /openapi.json HTTP/1.1\r\nHost: x\r\n\r\n";
    }
    pipeliner.send(requests); // may stop part-way: the server reads no further
    Client trickler(s.port);
    trickler.send("POST /api/v2/anything HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\na");
    // Both are being served once a third client is.
    EXPECT_EQ(health_status(s.port), "HTTP/1.1 200 OK");
    s.server->signal(SIGINT);
    const auto status = s.server->wait_exit(std::chrono::seconds(60));
    ASSERT_TRUE(status) << "the server did not end";
    EXPECT_EQ(*status, 0) << s.server->err();
}

TEST(HostileClients, RunningOutOfDescriptorsLeavesTheServerIdleAndItRecovers) {
    Started s;
    start(s);
    ASSERT_NE(s.port, 0);
    // A little room above what the server holds at rest, which grows with its threads (each I/O
    // thread's reactor, the pool's connections sized for the workers): the hundred clients below
    // take the rest, and once they leave the server has room for the next one again.
    std::size_t open = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(s.server->pid()) + "/fd")) {
        ++open;
    }
    const rlim_t limit = static_cast<rlim_t>(open) + 24;
    rlimit low{limit, limit};
    ASSERT_EQ(::prlimit(s.server->pid(), RLIMIT_NOFILE, &low, nullptr), 0);
    {
        std::vector<std::unique_ptr<Client>> idle;
        for (int i = 0; i < 100; ++i) {
            idle.push_back(std::make_unique<Client>(s.port));
        }
        // The first two seconds are left to the start's own tail and to what the clients' arrival
        // sets going once (the worker threads it starts: a sanitizer build spent over a second
        // there); a loop that re-arms at once on EMFILE goes on burning a whole core per I/O
        // thread after them (two seconds or more here), where backing off uses next to none.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const double before = cpu_seconds(s.server->pid());
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const double used = cpu_seconds(s.server->pid()) - before;
        EXPECT_LT(used, 1.0) << "CPU seconds used in two idle seconds";
    }
    std::string status;
    for (int i = 0; i < 500 && status != "HTTP/1.1 200 OK"; ++i) {
        status = health_status(s.port);
        if (status != "HTTP/1.1 200 OK") {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    EXPECT_EQ(status, "HTTP/1.1 200 OK") << s.server->err();
    s.server->signal(SIGINT);
    const auto exit_status = s.server->wait_exit(std::chrono::seconds(60));
    ASSERT_TRUE(exit_status);
    EXPECT_EQ(*exit_status, 0) << s.server->err();
}

// Under a descriptor limit of 256 (176 connections), one account opening a thousand sync
// sockets keeps only its few newest open: past its bound the oldest are closed with a close
// frame, and sockets never take the share of the connections requests are answered in. Another
// account's request is answered all along (the time is printed; the generous time-out only
// keeps a hung server from hanging the test).
TEST(HostileClients, OneAccountsSocketsNeverStopAnotherAccountsRequests) {
    ScratchDir work;
    prepare_data_folder(work.path() / "data");
    ServerProcess server(work.path(), {"--nofile=256:256", "--", server_binary().string()},
                         base_env(work.path() / "data"), "/usr/bin/prlimit");
    const auto address = server.wait_ready();
    ASSERT_TRUE(address) << server.out() << server.err();
    const std::uint16_t port = port_of(*address);
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    for (int i = 0; i < 500 && health_status(port) != "HTTP/1.1 200 OK"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    setup_root(base, work.path() / "data");
    const std::string root = root_bearer(base);
    run_shell("curl -s --max-time 60 " + root +
              "-H 'content-type: application/json' -d "
              "'{\"username\":\"bob\",\"role\":\"user\",\"web_password\":\"correct horse 2\"}' " +
              base + "/api/v2/admin/users");
    const std::string login = run_shell(
        "curl -s --max-time 60 -H 'content-type: application/json' -d "
        "'{\"username\":\"bob\",\"password\":\"correct horse 2\",\"device_name\":\"e2e\"}' " +
        base + "/api/v2/auth/login");
    const std::string bob = testing::string_member(login, "access_token");
    ASSERT_FALSE(bob.empty()) << login;
    const std::string root_token =
        root.substr(root.find("Bearer ") + 7, root.rfind('\'') - root.find("Bearer ") - 7);
    const std::string upgrade = "GET /api/v2/sync/socket HTTP/1.1\r\nHost: x\r\nAuthorization: "
                                "Bearer " +
                                root_token +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                "Sec-WebSocket-Version: 13\r\n\r\n";
    // The first socket is open before the rest arrive: sent together, under load it could be
    // answered after the sockets' share of the connections had filled, and refused with 503.
    std::vector<std::unique_ptr<Client>> sockets;
    sockets.push_back(std::make_unique<Client>(port, 10));
    sockets.back()->send(upgrade);
    const std::string opened = sockets.back()->read_until("\r\n\r\n");
    ASSERT_NE(opened.find("HTTP/1.1 101 "), std::string::npos) << opened.substr(0, 200);
    for (int i = 1; i < 1000; ++i) {
        sockets.push_back(std::make_unique<Client>(port, 10));
        sockets.back()->send(upgrade);
    }
    const auto asked = std::chrono::steady_clock::now();
    const std::string status = run_shell(
        "curl -s -o /dev/null -w '%{http_code}' --max-time 30 -H 'authorization: Bearer " + bob +
        "' " + base + "/api/v2/libraries");
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - asked);
    EXPECT_EQ(status, "200") << server.err();
    std::printf("another account's request with 1000 sockets opening: %lld ms\n",
                static_cast<long long>(waited.count()));
    // The first socket was closed for the newer ones, with its reason.
    const std::string first = opened + sockets.front()->read_until("oldest was closed");
    EXPECT_NE(first.find("too many sync sockets are open"), std::string::npos)
        << first.substr(0, 300);
    // ... and ended without waiting for a close frame the client never sends.
    sockets.front()->read_all();
    EXPECT_TRUE(sockets.front()->closed_by_peer());
    // In the end the account holds no more than its credential's bound.
    const auto still_open = [&] {
        std::size_t open = 0;
        for (const auto& socket : sockets) {
            char bytes[4096];
            ssize_t n = 0;
            while ((n = ::recv(socket->fd(), bytes, sizeof bytes, MSG_DONTWAIT)) > 0) {
            }
            open += n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? 1 : 0;
        }
        return open;
    };
    std::size_t open = still_open();
    for (int i = 0; i < 150 && open > 8; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        open = still_open();
    }
    EXPECT_LE(open, 8u);
    sockets.clear();
    server.signal(SIGINT);
    const auto exit_status = server.wait_exit(std::chrono::seconds(60));
    ASSERT_TRUE(exit_status);
    EXPECT_EQ(*exit_status, 0) << server.err();
}

TEST(HostileClients, ContentLengthWithTransferEncodingIsRefusedAndClosed) {
    Started s;
    start(s);
    ASSERT_NE(s.port, 0);
    Client client(s.port);
    client.send("POST /health HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nTransfer-Encoding: "
                "chunked\r\n\r\n0\r\n\r\nGET /health HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::string answer = client.read_all();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 Bad Request\r\n")) << answer;
    EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos) << answer;
    EXPECT_TRUE(client.closed_by_peer());
    s.server->signal(SIGINT);
    EXPECT_EQ(s.server->wait_exit(std::chrono::seconds(60)), 0);
}

} // namespace
} // namespace tarnwick::e2e
