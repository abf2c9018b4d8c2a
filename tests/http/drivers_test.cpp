#include "http/body.hpp"
#include "http/server.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "http/fallback.hpp"
#include "raw_client.hpp"

using namespace tarnwick::http;
using tarnwick::http::testing::RawClient;

namespace {

std::string get(std::string_view path) {
    return "GET " + std::string(path) + " HTTP/1.1\r\nHost: x\r\n\r\n";
}

// Whether this process has a descriptor open on `path`.
bool has_open(const std::filesystem::path& path) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(entry.path(), ec) == path) {
            return true;
        }
    }
    return false;
}

// Decodes a chunked body; `complete` tells whether the last chunk arrived.
std::string dechunk(std::string_view body, bool& complete) {
    std::string out;
    complete = false;
    while (true) {
        const auto line_end = body.find("\r\n");
        if (line_end == std::string_view::npos) {
            return out;
        }
        const auto size = std::stoul(std::string(body.substr(0, line_end)), nullptr, 16);
        if (size == 0) {
            complete = body.substr(line_end) == "\r\n\r\n";
            return out;
        }
        if (body.size() < line_end + 2 + size + 2) {
            return out;
        }
        out += body.substr(line_end + 2, size);
        body.remove_prefix(line_end + 2 + size + 2);
    }
}

std::string body_of(const std::string& answer) {
    const auto end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

// Bytes whose every position tells where it belongs: a piece lost, repeated or moved shows.
std::string pattern() {
    std::string bytes((3u << 20) + 7, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>((i * 7 + i / 251) % 256);
    }
    return bytes;
}

class Drivers : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("tw-drivers-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        small = dir / "small.bin";
        std::ofstream(small) << "0123456789abcdefghij";
        large = dir / "large.bin";
        { std::ofstream(large).put('x'); }
        std::filesystem::resize_file(large, 256ull << 20); // sparse: reads as zeros
        patterned = dir / "patterned.bin";
        std::ofstream(patterned, std::ios::binary) << pattern();

        Router router;
        router.add("GET", "/file/{name}", [this](Request& request) {
            const auto name = request.param("name");
            const auto path = name == "large" ? large : name == "patterned" ? patterned : small;
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            const auto size = static_cast<std::uint64_t>(std::filesystem::file_size(path));
            const std::uint64_t offset = request.param("name") == "range" ? 5 : 0;
            auto response = file_response(
                200, std::make_shared<FileBody>(
                         fd, offset, request.param("name") == "range" ? 10 : size - offset));
            if (request.param("name") == "placed") {
                // A length the handler placed keeps its place; its value is the body's own.
                response.headers.set("content-length", "999");
            }
            response.headers.set("content-type", "application/octet-stream");
            return response;
        });
        // A window of the patterned file from byte 1000: small windows are copied, larger ones
        // go with sendfile; both must send exactly the window.
        router.add("GET", "/window/{length}", [this](Request& request) {
            const int fd = ::open(patterned.c_str(), O_RDONLY | O_CLOEXEC);
            return file_response(200,
                                 std::make_shared<FileBody>(
                                     fd, 1000, std::stoull(std::string(*request.param("length")))));
        });
        // Answered on the I/O thread with a body sent at once: each call notes how deep in the
        // thread's stack it runs.
        RouteOptions at_once;
        at_once.on_io_thread = true;
        router.add(
            "GET", "/at-once",
            [this](Request&) {
                char probe = 0;
                stack_marks.push_back(reinterpret_cast<std::uintptr_t>(&probe));
                const int fd = ::open(patterned.c_str(), O_RDONLY | O_CLOEXEC);
                return file_response(200, std::make_shared<FileBody>(fd, 0, 32 * 1024));
            },
            at_once);
        router.add("GET", "/plain/patterned",
                   [](Request&) { return text_response(200, pattern()); });
        router.add("GET", "/pipe/{outcome}", [](Request& request) {
            int fds[2];
            EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
            auto pipe = std::make_shared<PipeBody>(fds[0]);
            const bool ok = request.param("outcome") == "ok";
            std::thread([pipe, write_fd = fds[1], ok] {
                for (int i = 0; i < 3; ++i) {
                    const std::string piece = "piece" + std::to_string(i) + ";";
                    EXPECT_EQ(::write(write_fd, piece.data(), piece.size()),
                              static_cast<ssize_t>(piece.size()));
                }
                ::close(write_fd);
                pipe->finish(ok);
            }).detach();
            return pipe_response(200, pipe);
        });
        router.add("GET", "/events", [this](Request&) {
            channel = std::make_shared<ChannelBody>(std::chrono::milliseconds(50),
                                                    [] { return std::string(": keep-alive\n\n"); });
            auto response = channel_response(200, channel);
            response.headers.set("content-type", "text/event-stream");
            channel_ready.set_value();
            return response;
        });
        router.add("GET", "/socket", [](Request& request) {
            if (!is_websocket_upgrade(request)) {
                return Response(426);
            }
            auto upgrade = std::make_shared<WebSocketUpgrade>();
            upgrade->on_message = [](const std::shared_ptr<WebSocket>& socket, std::string text) {
                socket->send("echo:" + text);
            };
            return upgrade_response(upgrade);
        });
        auto app = std::make_shared<const Application>(std::move(router),
                                                       fallback_without_web_client, AppOptions{});
        server = std::make_unique<Server>(app);
        server->start("127.0.0.1:0");
        port = server->bound_port();
    }
    void TearDown() override {
        server->shutdown();
        server->wait();
        std::filesystem::remove_all(dir);
    }

    std::filesystem::path dir;
    std::filesystem::path small;
    std::filesystem::path large;
    std::filesystem::path patterned;
    std::shared_ptr<ChannelBody> channel;
    std::vector<std::uintptr_t> stack_marks; // written by the one I/O thread of one connection
    std::promise<void> channel_ready;
    std::unique_ptr<Server> server;
    std::uint16_t port = 0;
};

} // namespace

TEST_F(Drivers, AFileBodySendsItsRangeWithItsLength) {
    struct Case {
        std::string request;
        std::string length;
        std::string body;
    };
    const Case cases[] = {
        {get("/file/small"), "20", "0123456789abcdefghij"},
        {get("/file/range"), "10", "56789abcde"},
        {"HEAD /file/small HTTP/1.1\r\nHost: x\r\n\r\n", "20", ""},
        {get("/file/placed"), "20", "0123456789abcdefghij"},
        {get("/window/1"), "1", pattern().substr(1000, 1)},
        {get("/window/16384"), "16384", pattern().substr(1000, 16384)},
        {get("/window/16385"), "16385", pattern().substr(1000, 16385)},
        {get("/window/700000"), "700000", pattern().substr(1000, 700000)},
    };
    for (const auto& c : cases) {
        RawClient client(port);
        client.send(c.request + "GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n");
        // The next answer on the same connection shows where this one's body ended.
        const std::string answer = client.read_until("HTTP/1.1 404");
        const auto next = answer.find("HTTP/1.1 404");
        ASSERT_NE(next, std::string::npos) << answer;
        EXPECT_NE(answer.find("content-length: " + c.length + "\r\n"), std::string::npos);
        EXPECT_EQ(body_of(answer.substr(0, next)), c.body) << c.request;
    }
}

// Everything the server sends until the small file's body, the last answer asked for, is in.
std::string read_through_small_body(RawClient& client) {
    std::string all;
    std::vector<char> buffer(1 << 16);
    while (!all.ends_with("0123456789abcdefghij")) {
        const auto n = ::recv(client.fd(), buffer.data(), buffer.size(), 0);
        if (n <= 0) {
            ADD_FAILURE() << "the connection ended after " << all.size() << " bytes";
            break;
        }
        all.append(buffer.data(), static_cast<std::size_t>(n));
    }
    return all;
}

TEST_F(Drivers, PipelinedAnswersArriveWholeThroughAFullSocket) {
    // The client asks for several large answers at once and reads nothing for a while: the
    // server's socket fills in the middle of a body (a file's or a kept text's), and later heads
    // meet a socket with little room.
    RawClient client(port, 60);
    constexpr int answers = 6;
    std::string requests;
    for (int i = 0; i < answers; ++i) {
        requests += get(i % 2 == 0 ? "/file/patterned" : "/plain/patterned");
    }
    requests += get("/file/small");
    ASSERT_TRUE(client.send(requests));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The last answer's body ends the stream of bytes.
    const std::string all = read_through_small_body(client);
    const std::string expected = pattern();
    std::string_view rest(all);
    for (int i = 0; i < answers; ++i) {
        const auto head_end = rest.find("\r\n\r\n");
        ASSERT_NE(head_end, std::string_view::npos) << "answer " << i;
        const auto head = rest.substr(0, head_end + 4);
        ASSERT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n")) << "answer " << i;
        ASSERT_NE(head.find("content-length: " + std::to_string(expected.size()) + "\r\n"),
                  std::string_view::npos)
            << head;
        rest.remove_prefix(head.size());
        ASSERT_GE(rest.size(), expected.size()) << "answer " << i;
        EXPECT_TRUE(rest.substr(0, expected.size()) == expected) << "answer " << i;
        rest.remove_prefix(expected.size());
    }
    EXPECT_TRUE(rest.starts_with("HTTP/1.1 200 OK\r\n")) << rest.substr(0, 200);
    EXPECT_EQ(body_of(std::string(rest)), "0123456789abcdefghij");
}

TEST_F(Drivers, PipelinedRequestsAnsweredAtOnceNeverNestInOneAnother) {
    // Hundreds of requests in one send, each answered and sent on the spot: the next one must
    // start from the event loop, not from inside the last one's answer, however many came.
    RawClient client(port, 60);
    constexpr int count = 400;
    std::string requests;
    for (int i = 0; i < count; ++i) {
        requests += get("/at-once");
    }
    requests += get("/file/small");
    ASSERT_TRUE(client.send(requests));
    const std::string all = read_through_small_body(client);
    EXPECT_EQ(tarnwick::http::testing::count_of(all, "HTTP/1.1 200 OK\r\n"),
              static_cast<std::size_t>(count + 1));
    ASSERT_EQ(stack_marks.size(), static_cast<std::size_t>(count));
    const auto [low, high] = std::minmax_element(stack_marks.begin(), stack_marks.end());
    // Nested, 400 answers would reach hundreds of kilobytes down the stack.
    EXPECT_LT(*high - *low, 16u * 1024) << "the answers nested " << (*high - *low) << " bytes deep";
}

TEST_F(Drivers, APlacedLengthKeepsItsPlaceInTheHead) {
    RawClient client(port);
    client.send(get("/file/placed"));
    const std::string head = client.read_until("\r\n\r\n");
    EXPECT_NE(head.find("\r\ncontent-length: 20\r\ncontent-type: application/octet-stream\r\n"),
              std::string::npos)
        << head;
    // The handler's placed value is gone (the request id is random hex: it may hold "999").
    EXPECT_EQ(head.find(": 999\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("content-length", head.find("content-length") + 1), std::string::npos)
        << head;
}

TEST_F(Drivers, AFileThatShrinksWhileSentCutsTheConnection) {
    RawClient client(port);
    client.send(get("/file/large") + get("/nothing"));
    const std::string head = client.read_until("\r\n\r\n");
    ASSERT_NE(head.find("content-length: 268435456\r\n"), std::string::npos) << head;
    std::filesystem::resize_file(large, 1 << 20);
    // The connection ends after fewer bytes than announced, and the next request on it is
    // never answered.
    const std::string rest = client.read_all();
    EXPECT_LT(rest.size() + head.size(), std::size_t{256} << 20);
    EXPECT_EQ(rest.find("HTTP/1.1 404"), std::string::npos);
}

TEST_F(Drivers, AFileBodyLetsGoOfItsDescriptorWhenTheClientLeaves) {
    {
        RawClient client(port);
        client.send(get("/file/large"));
        EXPECT_TRUE(client.read_until("\r\n\r\n").starts_with("HTTP/1.1 200 OK\r\n"));
        ASSERT_TRUE(has_open(large));
        client.close(); // with megabytes still to come
    }
    bool released = false;
    for (int i = 0; i < 1500 && !released; ++i) {
        released = !has_open(large);
        if (!released) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    EXPECT_TRUE(released) << "the file stayed open after its client left";
}

TEST_F(Drivers, APipeBodyEndsCleanOnlyWhenItsProducerSucceeds) {
    for (const bool ok : {true, false}) {
        RawClient client(port);
        client.send(get(ok ? "/pipe/ok" : "/pipe/failed"));
        // A clean end leaves the connection open for the next request; a broken one closes it.
        const std::string answer = ok ? client.read_until("0\r\n\r\n") : client.read_all();
        EXPECT_NE(answer.find("transfer-encoding: chunked\r\n"), std::string::npos) << answer;
        bool complete = false;
        const std::string body = dechunk(body_of(answer), complete);
        EXPECT_EQ(complete, ok) << answer;
        if (ok) {
            EXPECT_EQ(body, "piece0;piece1;piece2;");
        } else {
            EXPECT_TRUE(client.closed_by_peer());
        }
    }
}

TEST_F(Drivers, AChannelBodySendsWhatProducersPostAndNoticesTheClientLeaving) {
    RawClient client(port);
    client.send(get("/events"));
    ASSERT_EQ(channel_ready.get_future().wait_for(std::chrono::seconds(30)),
              std::future_status::ready);
    EXPECT_TRUE(client.read_until("\r\n\r\n").starts_with("HTTP/1.1 200 OK\r\n"));
    std::thread producer([channel = channel] {
        channel->send("data: one\n\n");
        channel->send("data: two\n\n");
    });
    producer.join();
    const std::string events = client.read_until("data: two\n\n");
    EXPECT_NE(events.find("data: one\n\n"), std::string::npos) << events;
    EXPECT_NE(client.read_until(": keep-alive\n\n").find(": keep-alive"), std::string::npos);
    client.close();
    bool gone = false;
    for (int i = 0; i < 1500 && !gone; ++i) {
        gone = !channel->send("data: more\n\n");
        if (!gone) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    EXPECT_TRUE(gone) << "the channel still took pieces after its client left";
}

TEST_F(Drivers, AChannelBodyClosedByItsProducerEndsCleanly) {
    RawClient client(port);
    client.send(get("/events"));
    ASSERT_EQ(channel_ready.get_future().wait_for(std::chrono::seconds(30)),
              std::future_status::ready);
    channel->send("data: last\n\n");
    channel->close();
    const std::string answer = client.read_until("0\r\n\r\n");
    bool complete = false;
    const std::string body = dechunk(body_of(answer), complete);
    EXPECT_TRUE(complete) << answer;
    EXPECT_NE(body.find("data: last\n\n"), std::string::npos);
}

TEST_F(Drivers, AWebSocketUpgradeEchoesOnTheIoSide) {
    namespace beast = boost::beast;
    namespace websocket = beast::websocket;
    boost::asio::io_context io;
    boost::asio::ip::tcp::resolver resolver(io);
    websocket::stream<boost::asio::ip::tcp::socket> ws(io);
    boost::asio::connect(ws.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
    websocket::response_type handshake;
    ws.handshake(handshake, "127.0.0.1", "/socket");
    EXPECT_EQ(handshake.result_int(), 101);
    EXPECT_EQ(handshake["x-request-id"].size(), 36u);
    ws.write(boost::asio::buffer(std::string("hello")));
    beast::flat_buffer buffer;
    ws.read(buffer);
    EXPECT_EQ(beast::buffers_to_string(buffer.data()), "echo:hello");
    ws.close(websocket::close_code::normal);
}
