#include "http/server.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "http/fallback.hpp"
#include "raw_client.hpp"

using namespace tarnwick::http;
using tarnwick::http::testing::count_of;
using tarnwick::http::testing::RawClient;

namespace {

// A gate handlers wait on until the test opens it.
class Gate {
public:
    void wait() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    bool wait_for_waiters(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return waiting_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool open_ = false;
};

std::string get_path(std::string_view path) {
    return "GET " + std::string(path) + " HTTP/1.1\r\nHost: x\r\n\r\n";
}

class HostileClient : public ::testing::Test {
protected:
    void start(ServerOptions options = {}) {
        Router router;
        RouteOptions timed;
        timed.timeout = std::chrono::milliseconds(200);
        router.add("POST", "/api/v2/echo", [](Request& request) {
            return text_response(200, std::to_string(request.body.size()));
        });
        router.add(
            "GET", "/api/v2/slow",
            [this](Request&) {
                slow_gate.wait();
                return text_response(200, "late answer");
            },
            timed);
        router.add("GET", "/api/v2/blocked", [this](Request&) {
            blocked_gate.wait();
            return text_response(200, "unblocked");
        });
        RouteOptions no_body;
        no_body.reads_body = false;
        router.add(
            "GET", "/api/v2/quick", [](Request&) { return text_response(200, "quick"); }, no_body);
        router.add("GET", "/api/v2/status/{code}", [](Request& request) {
            Response response(std::stoi(std::string(*request.param("code"))));
            response.headers.set("content-length", "10");
            return response;
        });
        router.add("GET", "/api/v2/items/{id}", [](Request& request) {
            return text_response(200, std::string(*request.param("id")));
        });
        router.add("GET", "/api/v2/huge",
                   [](Request&) { return text_response(200, std::string(32 << 20, 'h')); });
        auto app = std::make_shared<const Application>(std::move(router),
                                                       fallback_without_web_client, AppOptions{});
        server = std::make_unique<Server>(app, options);
        server->start("127.0.0.1:0");
        port = server->bound_port();
    }
    void TearDown() override {
        slow_gate.open();
        blocked_gate.open();
        if (server) {
            server->shutdown();
            server->wait();
        }
    }

    // Shuts the server down and waits for it, failing the test when it does not end.
    void expect_stops() {
        server->shutdown();
        auto done = std::async(std::launch::async, [this] { server->wait(); });
        ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready)
            << "the server did not finish draining";
    }

    Gate slow_gate;
    Gate blocked_gate;
    std::unique_ptr<Server> server;
    std::uint16_t port = 0;
};

} // namespace

TEST_F(HostileClient, MalformedRequestsAreRefusedAndNoSmuggledRequestIsRead) {
    start();
    const std::string smuggled = get_path("/api/v2/quick");
    struct Case {
        const char* name;
        std::string request;
        const char* status_line;
    };
    const Case cases[] = {
        {"content-length with transfer-encoding",
         "POST /api/v2/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nTransfer-Encoding: "
         "chunked\r\n\r\n0\r\n\r\n" +
             smuggled,
         "HTTP/1.1 400 Bad Request\r\n"},
        {"final coding not chunked",
         "POST /api/v2/echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: identity\r\n\r\n" + smuggled,
         "HTTP/1.1 400 Bad Request\r\n"},
        {"bad chunk size",
         "POST /api/v2/echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n"
         "0\r\n\r\n" +
             smuggled,
         "HTTP/1.1 400 Bad Request\r\n"},
        {"conflicting content-length",
         "POST /api/v2/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n"
         "ab" +
             smuggled,
         "HTTP/1.1 400 Bad Request\r\n"},
        {"control character", "GET /api/v2/quick HTTP/1.1\r\nHost: x\r\nX-A: a\x01z\r\n\r\n",
         "HTTP/1.1 400 Bad Request\r\n"},
        {"space before colon", "GET /api/v2/quick HTTP/1.1\r\nHost : x\r\n\r\n",
         "HTTP/1.1 400 Bad Request\r\n"},
        {"HTTP/1.2", "GET /api/v2/quick HTTP/1.2\r\nHost: x\r\n\r\n",
         "HTTP/1.1 400 Bad Request\r\n"},
        {"no host", "GET /api/v2/quick HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
        {"two hosts", "GET /api/v2/quick HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",
         "HTTP/1.1 400 Bad Request\r\n"},
        {"request line too long", get_path("/" + std::string(20000, 'a')),
         "HTTP/1.1 414 URI Too Long\r\n"},
        {"head too large",
         "GET /api/v2/quick HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20000, 'b') + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
    };
    for (const auto& c : cases) {
        RawClient client(port);
        ASSERT_TRUE(client.send(c.request)) << c.name;
        const std::string answer = client.read_all();
        EXPECT_TRUE(answer.starts_with(c.status_line)) << c.name << ": " << answer;
        EXPECT_EQ(count_of(answer, "HTTP/1.1 "), 1u) << c.name << ": " << answer;
        EXPECT_NE(answer.find("connection: close\r\n"), std::string::npos) << c.name;
        EXPECT_TRUE(client.closed_by_peer()) << c.name;
    }
}

// The head limit holds for the head's bytes however they are shaped and however they arrive:
// the parser's own count starts afresh with each piece it is given, so a head of many short
// lines sent in pieces used to pass it by far, each of its fields allocated.
TEST_F(HostileClient, TheHeadLimitHoldsForEveryShapeOfHead) {
    start();
    const std::string start_line = "GET /api/v2/quick HTTP/1.1\r\nHost: x\r\n";
    const auto tiny_fields = [](std::size_t count) {
        std::string fields;
        for (std::size_t i = 0; i < count; ++i) {
            fields += "a: b\r\n";
        }
        return fields;
    };
    // A head of exactly `size` bytes, its last field padded to fit.
    const auto head_of = [&](std::size_t size) {
        std::string head = start_line + "X-Pad: ";
        head += std::string(size - head.size() - 4, 'p');
        head += "\r\n\r\n";
        return head;
    };
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    const std::string too_large = "HTTP/1.1 431 Request Header Fields Too Large\r\n";
    struct Case {
        const char* name;
        std::string head;
        std::string status_line;
        std::size_t piece = 0; // sent in pieces of this size; 0: in one write
    };
    const Case cases[] = {
        {"exactly the limit", head_of(16384), ok},
        {"one byte over", head_of(16385), too_large},
        {"one byte over, in pieces", head_of(16385), too_large, 512},
        {"200 tiny fields", start_line + tiny_fields(200) + "\r\n", ok},
        {"35000 tiny fields in one write", start_line + tiny_fields(35000) + "\r\n", too_large},
        {"35000 tiny fields in pieces", start_line + tiny_fields(35000) + "\r\n", too_large, 600},
        {"35000 tiny fields never ended", start_line + tiny_fields(35000), too_large},
        {"more lines than a head may have", start_line + tiny_fields(300) + "\r\n", too_large},
        {"a long name", start_line + std::string(15000, 'n') + ": v\r\n\r\n", ok},
        {"a name past the limit", start_line + std::string(17000, 'n') + ": v\r\n\r\n", too_large},
        {"a long value", start_line + "X-V: " + std::string(15000, 'v') + "\r\n\r\n", ok},
        {"a value past the limit in pieces",
         start_line + "X-V: " + std::string(40000, 'v') + "\r\n\r\n", too_large, 1000},
        {"folded lines", start_line + "X-F: a\r\n b\r\n c\r\n\r\n", ok},
        {"many folded lines",
         start_line + "X-F: a\r\n" + std::string(4000, ' ') + "\r\n" +
             [] {
                 std::string folds;
                 for (int i = 0; i < 3000; ++i) {
                     folds += " b\r\n";
                 }
                 return folds;
             }() +
             "\r\n",
         too_large},
    };
    for (const auto& c : cases) {
        RawClient client(port);
        int one = 1;
        ::setsockopt(client.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (c.piece == 0) {
            client.send(c.head);
        } else {
            for (std::size_t at = 0; at < c.head.size(); at += c.piece) {
                if (!client.send(std::string_view(c.head).substr(at, c.piece))) {
                    break; // answered and closed before the rest was sent
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
        const std::string answer = client.read_until("\r\n\r\n");
        EXPECT_TRUE(answer.starts_with(c.status_line)) << c.name << ": " << answer.substr(0, 80);
    }
}

TEST_F(HostileClient, ABodyThatBreaksItsFramingIsNamedInTheAnswer) {
    start();
    RawClient client(port);
    ASSERT_TRUE(client.send("POST /api/v2/echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: "
                            "chunked\r\n\r\n3\r\nabc\r\nzz\r\n"));
    const std::string answer = client.read_all();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 Bad Request\r\n")) << answer;
    EXPECT_NE(answer.find("\r\n\r\nFailed to buffer the request body: "), std::string::npos)
        << answer;
    EXPECT_TRUE(client.closed_by_peer());
}

TEST_F(HostileClient, TargetsHeadsAndBodiesAHandlerNeverReads) {
    start();
    struct Case {
        const char* name;
        std::string request;
        const char* status_line;
        std::string body;
    };
    const Case cases[] = {
        {"absolute-form target", "GET http://x/api/v2/quick HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 200 OK\r\n", "quick"},
        {"decoded NUL matches nothing", get_path("/api/v2/items/a%00b"),
         "HTTP/1.1 404 Not Found\r\n", ""},
        {"body on a route that reads none",
         "GET /api/v2/quick HTTP/1.1\r\nHost: x\r\nContent-Length: 16385\r\n\r\n" +
             std::string(16385, 'a'),
         "HTTP/1.1 200 OK\r\n", "quick"},
        {"body on the fallback",
         "GET /api/v2/nothing HTTP/1.1\r\nHost: x\r\nContent-Length: 16385\r\n\r\n" +
             std::string(16385, 'a'),
         "HTTP/1.1 404 Not Found\r\n", ""},
        {"204 carries no length", get_path("/api/v2/status/204"), "HTTP/1.1 204 No Content\r\n",
         ""},
        {"304 carries no length", get_path("/api/v2/status/304"), "HTTP/1.1 304 Not Modified\r\n",
         ""},
    };
    for (const auto& c : cases) {
        RawClient client(port);
        ASSERT_TRUE(client.send(c.request)) << c.name;
        const std::string answer = client.read_until(c.status_line);
        EXPECT_TRUE(answer.starts_with(c.status_line)) << c.name << ": " << answer;
        const auto head_end = answer.find("\r\n\r\n");
        if (std::string_view(c.status_line).find(" 204 ") != std::string_view::npos ||
            std::string_view(c.status_line).find(" 304 ") != std::string_view::npos) {
            EXPECT_EQ(answer.substr(0, head_end).find("content-length"), std::string::npos)
                << c.name << ": " << answer;
        }
        if (!c.body.empty()) {
            // The body often comes with the head: reading on for it then would wait out the
            // client's read time-out.
            std::string rest = answer;
            if (rest.find("\r\n\r\n" + c.body) == std::string::npos) {
                rest += client.read_until(c.body);
            }
            EXPECT_NE(rest.find("\r\n\r\n" + c.body), std::string::npos) << c.name << ": " << rest;
        }
    }
}

TEST_F(HostileClient, ASaturatedPoolAnswers503AndRecovers) {
    ServerOptions options;
    options.worker_threads = 2;
    options.queue_limit = 2;
    start(options);
    // Two handlers hold both threads; more requests fill the queue until one is refused.
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 2; ++i) {
        clients.push_back(std::make_unique<RawClient>(port));
        ASSERT_TRUE(clients.back()->send(get_path("/api/v2/blocked")));
    }
    ASSERT_TRUE(blocked_gate.wait_for_waiters(2));
    std::string refused;
    for (int attempt = 0; attempt < 50 && refused.empty(); ++attempt) {
        auto client = std::make_unique<RawClient>(port, 2);
        client->send(get_path("/api/v2/blocked"));
        const std::string answer = client->read_until("\r\n\r\n");
        if (answer.starts_with("HTTP/1.1 503 ")) {
            refused = answer;
        } else {
            clients.push_back(std::move(client)); // queued (or slow to be refused)
        }
    }
    ASSERT_FALSE(refused.empty()) << "the queue never filled";
    EXPECT_NE(refused.find("retry-after: 1\r\n"), std::string::npos) << refused;
    // Routes that need no worker still answer.
    {
        RawClient quick(port);
        quick.send(get_path("/api/v2/nothing"));
        EXPECT_TRUE(quick.read_until("\r\n\r\n").starts_with("HTTP/1.1 404 "));
    }
    blocked_gate.open();
    std::size_t served = 0;
    for (auto& client : clients) {
        std::string answer;
        for (int i = 0; i < 15 && answer.find("unblocked") == std::string::npos &&
                        !answer.starts_with("HTTP/1.1 503 ");
             ++i) {
            answer += client->read_until("unblocked");
        }
        served += answer.find("unblocked") != std::string::npos ? 1 : 0;
        EXPECT_TRUE(answer.find("unblocked") != std::string::npos ||
                    answer.starts_with("HTTP/1.1 503 "))
            << answer;
    }
    EXPECT_GE(served, 4u); // the two running and the two queued
    RawClient after(port);
    after.send("POST /api/v2/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nab");
    EXPECT_TRUE(after.read_until("\r\n\r\n").starts_with("HTTP/1.1 200 "));
}

TEST_F(HostileClient, TheLateAnswerNeverFollowsA408) {
    start();
    RawClient client(port);
    // Two requests on one keep-alive connection: the first times out, the second must never be
    // read while the timed-out handler still runs.
    ASSERT_TRUE(client.send(get_path("/api/v2/slow") + get_path("/api/v2/quick")));
    const std::string first = client.read_until("\r\n\r\n");
    EXPECT_TRUE(first.starts_with("HTTP/1.1 408 Request Timeout\r\n")) << first;
    EXPECT_NE(first.find("connection: close\r\n"), std::string::npos);
    // The handler may be waiting already, start later, or never run at all when the 408 caught
    // it still queued; in every case nothing may follow the 408 on this connection.
    slow_gate.open();
    const std::string rest = first + client.read_all();
    EXPECT_TRUE(client.closed_by_peer());
    EXPECT_EQ(count_of(rest, "HTTP/1.1 "), 1u) << rest;
    EXPECT_EQ(rest.find("late answer"), std::string::npos) << rest;
}

TEST_F(HostileClient, SlowHeadsOnManyConnectionsDoNotHoldOthersUp) {
    ServerOptions options;
    options.header_timeout = std::chrono::seconds(2);
    start(options);
    std::vector<std::unique_ptr<RawClient>> slow;
    for (int i = 0; i < 64; ++i) {
        slow.push_back(std::make_unique<RawClient>(port));
        slow.back()->send("GET /api/v2/quick HTTP/1.1\r\nHo");
    }
    RawClient other(port);
    other.send(get_path("/api/v2/quick"));
    EXPECT_TRUE(other.read_until("quick").starts_with("HTTP/1.1 200 OK\r\n"));
    // A head that never completes is cut at the header time-out.
    EXPECT_EQ(slow.front()->read_all(), "");
    EXPECT_TRUE(slow.front()->closed_by_peer());
}

TEST_F(HostileClient, TheIdleTimeOutCountsFromTheAnswerBeforeEachWait) {
    ServerOptions options;
    options.read_timeout = std::chrono::milliseconds(2000);
    options.header_timeout = std::chrono::milliseconds(300);
    start(options);
    using clock = std::chrono::steady_clock;
    // A keep-alive client busy for two idle time-outs is never cut: each wait for a request
    // counts from the answer before it. Its pauses leave a loaded machine a wide margin.
    RawClient busy(port);
    auto idle_from = clock::now();
    for (int i = 0; i < 21; ++i) {
        ASSERT_TRUE(busy.send(get_path("/api/v2/quick"))) << i;
        ASSERT_TRUE(busy.read_until("quick").starts_with("HTTP/1.1 200 OK\r\n")) << i;
        idle_from = clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // Then, idle, it is closed at the idle time-out, not the shorter head one. Timed from the
    // last answer, as the server's wait is: a pause that a loaded machine stretched does not
    // count against it, and a cut at the head time-out would come within 300 ms of it.
    EXPECT_EQ(busy.read_all(), "");
    EXPECT_TRUE(busy.closed_by_peer());
    EXPECT_GE(clock::now() - idle_from, std::chrono::milliseconds(1000));
}

TEST_F(HostileClient, TheHeadTimeOutCountsFromTheHeadsFirstByte) {
    // The idle time-out is far longer than the whole trickle below: a cut can only be the head
    // time-out's.
    ServerOptions options;
    options.read_timeout = std::chrono::seconds(60);
    options.header_timeout = std::chrono::milliseconds(300);
    start(options);
    using clock = std::chrono::steady_clock;
    // A head that trickles in, a byte each 100 ms, is cut at the head time-out although bytes
    // keep arriving, and from its first byte: the longer idle wait just before it does not
    // stand in for it.
    RawClient trickle(port);
    ASSERT_TRUE(trickle.send(get_path("/api/v2/quick")));
    ASSERT_TRUE(trickle.read_until("quick").starts_with("HTTP/1.1 200 OK\r\n"));
    const std::string head = "GET /api/v2/quick HTTP/1.1\r\nX-Slow: " + std::string(200, 'a');
    const auto head_from = clock::now();
    bool cut = false;
    for (const char byte : head) {
        if (!trickle.send(std::string(1, byte))) {
            cut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        char probe;
        const auto n = ::recv(trickle.fd(), &probe, 1, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
            cut = true;
            break;
        }
    }
    EXPECT_TRUE(cut) << "a head trickling for " << head.size() * 100 << " ms was still read";
    // Well before the trickle's end, with a loaded machine's margin.
    EXPECT_LT(clock::now() - head_from, std::chrono::seconds(10));
}

TEST_F(HostileClient, TheDrainDeadlineEndsSlowReadersAndSlowBodies) {
    ServerOptions options;
    options.drain_timeout = std::chrono::milliseconds(300);
    start(options);
    // One client asks for a large answer and never reads it; another sends its body a byte at a
    // time.
    RawClient reader(port);
    int small = 4096;
    ::setsockopt(reader.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_TRUE(reader.send(get_path("/api/v2/huge")));
    RawClient body(port);
    ASSERT_TRUE(body.send("POST /api/v2/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\na"));
    RawClient probe(port); // the server is serving both by the time this is answered
    probe.send(get_path("/api/v2/quick"));
    ASSERT_TRUE(probe.read_until("quick").starts_with("HTTP/1.1 200 "));
    expect_stops();
}

TEST_F(HostileClient, AConnectionAtTheDescriptorLimitIsServedOnEveryIoThread) {
    ServerOptions options;
    options.io_threads = 4;
    start(options);
    const std::string quick = "GET /api/v2/quick HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    {
        // The first connection goes to the first I/O thread; the next one to the second.
        RawClient first(port);
        ASSERT_TRUE(first.send(quick));
        ASSERT_NE(first.read_all().find("quick"), std::string::npos);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the server's side closes too

    // Leave two descriptors free: the client's socket and the one the server accepts.
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit low = before;
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        highest = std::max(highest, std::stoi(entry.path().filename().string()));
    }
    low.rlim_cur = static_cast<rlim_t>(highest + 64);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> filler;
    for (int fd = ::open("/dev/null", O_RDONLY); fd >= 0; fd = ::open("/dev/null", O_RDONLY)) {
        filler.push_back(fd);
    }
    ASSERT_GE(filler.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        ::close(filler.back());
        filler.pop_back();
    }
    std::string answer;
    {
        RawClient second(port);
        ASSERT_TRUE(second.send(quick));
        answer = second.read_all();
    }
    for (int fd : filler) {
        ::close(fd);
    }
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer;
}
