#include "http/server.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <brotli/decode.h>
#include <thread>

#include "decoded_body.hpp"
#include "http/encoded_body.hpp"
#include "http/fallback.hpp"
#include "http/kept_answer.hpp"
#include "http/layers.hpp"
#include "util/must_not_block.hpp"

using namespace tarnwick::http;

namespace {

struct Reply {
    long status = 0;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;

    std::optional<std::string> header(std::string_view name) const {
        for (const auto& [key, value] : headers) {
            if (iequals_ascii(key, name)) {
                return value;
            }
        }
        return std::nullopt;
    }
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<Reply*>(user)->body.append(data, size * count);
    return size * count;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    std::string_view line(data, size * count);
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        auto value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ')) {
            value.remove_prefix(1);
        }
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) {
            value.remove_suffix(1);
        }
        static_cast<Reply*>(user)->headers.emplace_back(std::string(line.substr(0, colon)),
                                                        std::string(value));
    }
    return size * count;
}

Reply fetch(const std::string& url, const std::string& method = "GET",
            std::vector<std::string> headers = {}, const std::string* body = nullptr) {
    Reply reply;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    if (method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (method != "GET") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (body) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
    }
    curl_slist* list = nullptr;
    for (const auto& h : headers) {
        list = curl_slist_append(list, h.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    const auto rc = curl_easy_perform(curl);
    EXPECT_EQ(rc, CURLE_OK) << curl_easy_strerror(rc);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    return reply;
}

std::string unbrotli(const std::string& data) {
    std::string out(1 << 20, '\0');
    std::size_t size = out.size();
    EXPECT_EQ(BrotliDecoderDecompress(data.size(), reinterpret_cast<const uint8_t*>(data.data()),
                                      &size, reinterpret_cast<uint8_t*>(out.data())),
              BROTLI_DECODER_RESULT_SUCCESS);
    out.resize(size);
    return out;
}

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Router router;
        RouteOptions api;
        api.compress = true;
        api.timeout = std::chrono::milliseconds(300);
        router.add(
            "GET", "/api/v2/items/{id}",
            [](Request& request) {
                Response r;
                r.headers.set("content-type", "application/json");
                r.body = R"({"id":")" + std::string(*request.param("id")) +
                         R"(","padding":"xxxxxxxxxx"})";
                r.headers.set("x-seen-request-id",
                              std::string(request.headers.get("x-request-id").value_or("")));
                return r;
            },
            api);
        // The large body must not race the short time-out on a loaded machine.
        RouteOptions roomy = api;
        roomy.timeout = std::chrono::seconds(60);
        router.add(
            "GET", "/api/v2/big",
            [](Request&) {
                Response r;
                r.headers.set("content-type", "application/json");
                for (int i = 0; r.body.size() < 300000; ++i) {
                    r.body += std::to_string(i * 7919 % 100003) + ",";
                }
                return r;
            },
            roomy);
        // Blocks until the test has seen its answer (or a generous bound passes), so a 408 that
        // arrives at all arrived before the handler finished.
        router.add(
            "GET", "/api/v2/slow",
            [this](Request&) {
                const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                while (!slow_released.load() && std::chrono::steady_clock::now() < give_up) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                return Response(200);
            },
            api);
        // Works until its deadline and fails as an interrupted statement does, at once: its
        // result reaches the I/O side as the time-out's timer comes due.
        router.add(
            "GET", "/api/v2/interrupted",
            [](Request& request) {
                while (std::chrono::steady_clock::now() < *request.context.deadline) {
                }
                return text_response(503, "interrupted");
            },
            api);
        router.add(
            "POST", "/api/v2/echo",
            [](Request& request) {
                return text_response(200, std::to_string(request.body.size()));
            },
            api);
        // Bytes kept for the life of the server, answered without a copy on the I/O side: as
        // they are, compressed by the layer (gzip), or in a form encoded beforehand (br).
        RouteOptions kept_options = roomy;
        kept_options.on_io_thread = true;
        router.add(
            "GET", "/api/v2/kept",
            [this](Request& request) {
                Response r;
                r.headers.set("content-type", "application/json");
                const auto coding =
                    negotiate_encoding(request.headers.get_all("accept-encoding")).coding;
                if (coding == Coding::Brotli && request.method == "GET") {
                    r.shared_body = kept_brotli;
                    mark_encoded(r, coding);
                } else {
                    r.shared_body = kept;
                }
                return r;
            },
            kept_options);
        // Whether the thread that runs the handler may wait: a worker may, an I/O thread never.
        const auto may_block = [](Request&) {
            return text_response(200, tarnwick::util::may_block() ? "may block" : "must not");
        };
        router.add("GET", "/api/v2/may-block/worker", may_block, roomy);
        router.add("GET", "/api/v2/may-block/io", may_block, kept_options);
        // The same bytes as pieces shared with whatever else keeps them (one of them empty),
        // sent one after another, or joined where the layer compresses them.
        router.add(
            "GET", "/api/v2/kept-pieces",
            [this](Request&) {
                Response r;
                r.headers.set("content-type", "application/json");
                const std::size_t third = kept->size() / 3;
                r.shared_pieces = {std::make_shared<const std::string>(kept->substr(0, third)),
                                   std::make_shared<const std::string>(),
                                   std::make_shared<const std::string>(kept->substr(third))};
                return r;
            },
            kept_options);
        // The same bytes as a kept answer holding another kept answer's text between bytes of
        // its own (the sync snapshot's shape): its gzip form joined from the kept text's own
        // compressed piece, made on a worker by the first request and sent at once after it.
        RouteOptions joined_options = roomy;
        joined_options.quick = [this](Request& request) {
            return kept_response_at_once(request, *kept_joined);
        };
        router.add(
            "GET", "/api/v2/kept-joined",
            [this](Request& request) { return kept_response(request, *kept_joined); },
            joined_options);
        RouteOptions media; // no compression, no time-out
        router.add(
            "GET", "/api/v2/stream/{ticket}",
            [](Request&) {
                struct Pieces : BodySource {
                    int left = 3;
                    bool read(std::string& out) override {
                        out = "piece" + std::to_string(left) + ";";
                        return --left > 0;
                    }
                };
                Response r;
                r.kind = Response::Kind::Stream;
                r.stream = std::make_shared<Pieces>();
                r.headers.set("content-type", "audio/flac");
                return r;
            },
            media);
        auto app = std::make_shared<const Application>(
            std::move(router), fallback_without_web_client, AppOptions{{}, 16384, {}, {}});
        server = std::make_unique<Server>(app);
        server->start("127.0.0.1:0");
        base = "http://" + server->bound_address();
    }
    void TearDown() override {
        slow_released = true;
        server->shutdown();
        server->wait();
    }

    std::atomic<bool> slow_released{false};
    const std::shared_ptr<const std::string> kept = [] {
        auto text = std::make_shared<std::string>();
        for (int i = 0; text->size() < 200000; ++i) {
            *text += std::to_string(i * 7919 % 100003) + ",";
        }
        return text;
    }();
    const std::shared_ptr<const std::string> kept_brotli =
        std::make_shared<const std::string>(compress_all(Coding::Brotli, *kept));
    const std::shared_ptr<const KeptAnswer> kept_joined = [this] {
        const std::size_t third = kept->size() / 3;
        const auto inner =
            std::make_shared<const KeptAnswer>(kept->substr(third, kept->size() - 2 * third));
        return std::make_shared<const KeptAnswer>(std::vector<KeptAnswer::Piece>{
            {std::make_shared<const std::string>(kept->substr(0, third)), nullptr},
            {inner->text, inner->as_piece()},
            {std::make_shared<const std::string>(kept->substr(kept->size() - third)), nullptr}});
    }();
    std::unique_ptr<Server> server;
    std::string base;
};

} // namespace

TEST_F(ServerTest, NotFoundMethodNotAllowedAndHead) {
    EXPECT_NE(server->bound_port(), 0);
    auto reply = fetch(base + "/api/v2/nope");
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, R"({"code":"not_found","message":"Resource not found"})");
    EXPECT_EQ(reply.header("content-type"), "application/json");

    reply = fetch(base + "/api/v2/items/1", "DELETE");
    EXPECT_EQ(reply.status, 405);
    EXPECT_EQ(reply.header("allow"), "GET,HEAD");
    EXPECT_EQ(reply.body, "");

    reply = fetch(base + "/api/v2/items/1", "HEAD");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "");
    EXPECT_EQ(reply.header("content-length"), "33");
}

TEST_F(ServerTest, RequestIdIsAlwaysFreshAndReachesTheHandler) {
    const auto first = fetch(base + "/api/v2/items/1", "GET", {"X-Request-Id: abc"});
    const auto second = fetch(base + "/api/v2/items/1");
    const auto id = first.header("x-request-id");
    ASSERT_TRUE(id);
    EXPECT_EQ(id->size(), 36u);
    EXPECT_EQ((*id)[14], '4');
    EXPECT_EQ(first.header("x-seen-request-id"), id);
    EXPECT_NE(second.header("x-request-id"), id);
    EXPECT_TRUE(fetch(base + "/nothing/here").header("x-request-id"));
}

TEST_F(ServerTest, CompressesApiAnswersWithBrotliAndGzip) {
    const std::string plain = R"({"id":"1","padding":"xxxxxxxxxx"})";
    auto reply = fetch(base + "/api/v2/items/1", "GET", {"Accept-Encoding: br"});
    EXPECT_EQ(reply.header("content-encoding"), "br");
    EXPECT_FALSE(reply.header("content-length"));
    EXPECT_EQ(reply.header("vary"), "accept-encoding");
    EXPECT_EQ(unbrotli(reply.body), plain);

    // Let curl decode gzip itself.
    CURL* curl = curl_easy_init();
    Reply gz;
    const std::string url = base + "/api/v2/items/1";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &gz);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &gz);
    ASSERT_EQ(curl_easy_perform(curl), CURLE_OK);
    curl_easy_cleanup(curl);
    EXPECT_EQ(gz.header("content-encoding"), "gzip");
    EXPECT_EQ(gz.body, plain);

    // Media routes are not under compression; the stream body arrives whole.
    reply = fetch(base + "/api/v2/stream/t", "GET", {"Accept-Encoding: gzip"});
    EXPECT_EQ(reply.status, 200);
    EXPECT_FALSE(reply.header("content-encoding"));
    EXPECT_EQ(reply.body, "piece3;piece2;piece1;");
}

// The I/O threads are marked as threads that must not wait, so the pool and the write lock stop
// a handler that would wait there (the storage contracts' test shows them stop it).
TEST_F(ServerTest, OnlyTheWorkersMayBlock) {
    EXPECT_EQ(fetch(base + "/api/v2/may-block/io").body, "must not");
    EXPECT_EQ(fetch(base + "/api/v2/may-block/worker").body, "may block");
}

TEST_F(ServerTest, SlowHandlerGets408AndTheServerStaysUsable) {
    const auto reply = fetch(base + "/api/v2/slow");
    slow_released = true;
    EXPECT_EQ(reply.status, 408);
    EXPECT_EQ(reply.body, "");
    EXPECT_TRUE(reply.header("x-request-id"));
    EXPECT_EQ(fetch(base + "/api/v2/items/2").status, 200);
}

// Whichever comes first, the handler's failure at the deadline or the timer, the answer is the
// time-out's.
TEST_F(ServerTest, WorkStoppedByTheDeadlineIsAnswered408) {
    for (int i = 0; i < 5; ++i) {
        const auto reply = fetch(base + "/api/v2/interrupted");
        EXPECT_EQ(reply.status, 408) << reply.body;
        EXPECT_EQ(reply.body, "");
    }
}

TEST_F(ServerTest, TimeOutCoversASlowBody) {
    // The client announces a body and never sends it: the route's time-out answers.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server->bound_port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string head = "POST /api/v2/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n";
    ASSERT_EQ(::send(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    std::string answer;
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 408 Request Timeout\r\n")) << answer;
    EXPECT_NE(answer.find("connection: close"), std::string::npos) << answer;
}

TEST_F(ServerTest, BodyLimitAndExpectContinue) {
    const std::string fits(16384, 'a');
    auto reply = fetch(base + "/api/v2/echo", "POST", {"Content-Type: application/json"}, &fits);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "16384");
    const std::string over(16385, 'a');
    reply = fetch(base + "/api/v2/echo", "POST", {"Content-Type: application/json"}, &over);
    EXPECT_EQ(reply.status, 413);
    EXPECT_EQ(reply.body, "Failed to buffer the request body: length limit exceeded");
    // curl sends Expect: 100-continue for this one and waits for the interim answer.
    reply = fetch(base + "/api/v2/echo", "POST", {"Expect: 100-continue"}, &fits);
    EXPECT_EQ(reply.status, 200);
}

TEST_F(ServerTest, OversizedHeadIsRefused) {
    const auto reply =
        fetch(base + "/api/v2/items/1", "GET", {"X-Big: " + std::string(20000, 'b')});
    EXPECT_EQ(reply.status, 431);
}

TEST(ServerStart, BindFailureNamesTheAddress) {
    auto app =
        std::make_shared<const Application>(Router(), fallback_without_web_client, AppOptions{});
    Server first(app);
    first.start("127.0.0.1:0");
    Server second(app);
    try {
        second.start(first.bound_address());
        FAIL() << "second bind succeeded";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(first.bound_address()), std::string::npos);
    }
    first.shutdown();
    first.wait();
}

TEST(ServerStop, InFlightRequestFinishesThenNewConnectionsAreRefused) {
    Router router;
    std::atomic<bool> entered{false};
    router.add("GET", "/api/v2/work", [&](Request&) {
        entered = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        return text_response(200, "done");
    });
    auto app = std::make_shared<const Application>(std::move(router), fallback_without_web_client,
                                                   AppOptions{});
    Server server(app);
    server.start("127.0.0.1:0");
    const std::string base = "http://" + server.bound_address();
    Reply reply;
    std::thread client([&] { reply = fetch(base + "/api/v2/work"); });
    while (!entered) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    server.shutdown();
    client.join();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "done");
    EXPECT_EQ(reply.header("connection"), "close");
    server.wait();

    CURL* curl = curl_easy_init();
    const std::string url = base + "/api/v2/work";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 5L);
    EXPECT_NE(curl_easy_perform(curl), CURLE_OK);
    curl_easy_cleanup(curl);
}

// A shutdown asked for while the server starts (a signal between the moment its listener is
// installed and the moment it listens) is not lost, whichever comes first: the wait ends, and
// once it has, nothing answers on the port.
TEST(ServerStop, AShutdownWhileStartingEndsTheServer) {
    auto app =
        std::make_shared<const Application>(Router(), fallback_without_web_client, AppOptions{});
    const auto refused = [](const std::string& address) {
        CURL* curl = curl_easy_init();
        const std::string url = "http://" + address + "/api/v2/anything";
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 5L);
        const bool failed = curl_easy_perform(curl) != CURLE_OK;
        curl_easy_cleanup(curl);
        return failed;
    };
    {
        SCOPED_TRACE("shutdown, then start");
        Server server(app);
        server.shutdown();
        server.start("127.0.0.1:0");
        server.wait();
        EXPECT_TRUE(refused(server.bound_address()));
    }
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("shutdown from another thread at once, round " + std::to_string(round));
        Server server(app);
        std::thread signal([&] { server.shutdown(); });
        server.start("127.0.0.1:0");
        signal.join();
        server.wait();
        EXPECT_TRUE(refused(server.bound_address()));
    }
}

TEST(ServerCors, ErrorsCarryTheCrossOriginHeadersAndPreflightsAreAnswered) {
    Router router;
    RouteOptions api;
    api.compress = true;
    router.add(
        "GET", "/api/v2/doc",
        [](Request&) {
            Response r;
            r.headers.set("content-type", "application/json");
            r.body = std::string(64, ' ') + "{}";
            return r;
        },
        api);
    auto app =
        std::make_shared<const Application>(std::move(router), fallback_without_web_client,
                                            AppOptions{{"https://a.example"}, 16384, {}, {}});
    Server server(app);
    server.start("127.0.0.1:0");
    const std::string base = "http://" + server.bound_address();

    auto reply = fetch(base + "/api/v2/missing", "GET", {"Origin: https://a.example"});
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.header("access-control-allow-origin"), "https://a.example");
    EXPECT_EQ(reply.header("access-control-expose-headers"),
              "accept-ranges,content-length,content-range,x-request-id");

    reply = fetch(base + "/anything/at/all", "OPTIONS", {"Origin: https://evil.example"});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "");
    EXPECT_FALSE(reply.header("access-control-allow-origin"));
    EXPECT_TRUE(reply.header("access-control-allow-headers"));
    EXPECT_TRUE(reply.header("x-request-id"));

    // A compressed answer keeps its own vary and gains the policy's as a separate value.
    reply = fetch(base + "/api/v2/doc", "GET", {"Accept-Encoding: gzip"});
    int vary = 0;
    for (const auto& [name, value] : reply.headers) {
        vary += iequals_ascii(name, "vary") ? 1 : 0;
    }
    EXPECT_EQ(vary, 2);
    EXPECT_EQ(reply.header("content-encoding"), "gzip");
    server.shutdown();
    server.wait();
}

TEST(ServerStart, ServesOnAnInheritedListeningSocket) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    auto app =
        std::make_shared<const Application>(Router(), fallback_without_web_client, AppOptions{});
    Server server(app);
    server.start_on(fd); // bound but not yet listening
    EXPECT_NE(server.bound_port(), 0);
    const auto reply = fetch("http://" + server.bound_address() + "/");
    EXPECT_EQ(reply.status, 404);
    EXPECT_NE(reply.body.find("web_client_unavailable"), std::string::npos);
    // Header names go out in lower case.
    for (const auto& [name, value] : reply.headers) {
        EXPECT_EQ(name, lower_ascii(name));
    }
    server.shutdown();
    server.wait();
}

TEST_F(ServerTest, LargeBodiesCompressInSlices) {
    const std::string plain = fetch(base + "/api/v2/big").body;
    ASSERT_GE(plain.size(), 300000u);
    for (const char* coding : {"gzip", "br"}) {
        CURL* curl = curl_easy_init();
        Reply reply;
        const std::string url = base + "/api/v2/big";
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, coding);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply);
        ASSERT_EQ(curl_easy_perform(curl), CURLE_OK);
        curl_easy_cleanup(curl);
        EXPECT_EQ(reply.header("content-encoding"), coding);
        EXPECT_EQ(reply.header("transfer-encoding"), "chunked");
        if (std::string_view(coding) == "gzip") {
            EXPECT_EQ(reply.body, plain);
        } else if (curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_BROTLI) {
            EXPECT_EQ(reply.body, plain);
        } else {
            EXPECT_EQ(unbrotli(reply.body), plain);
        }
    }
}

TEST_F(ServerTest, KeptBytesGoOutWholeInEveryFraming) {
    struct Case {
        const char* method;
        const char* accept; // "" for none
        const char* encoding;
        const char* joined_encoding; // of the answer whose gzip form joins a kept piece
    };
    const Case cases[] = {
        {"GET", "", "", ""},
        {"GET", "gzip", "gzip", "gzip"},
        {"GET", "br", "br", "br"},
        {"GET", "gzip, deflate, br, zstd", "br", "gzip"},
        {"GET", "br, gzip;q=0", "br", "br"},
        {"HEAD", "", "", ""},
        {"HEAD", "gzip", "gzip", "gzip"},
        {"HEAD", "br", "br", "br"},
        {"HEAD", "gzip, deflate, br, zstd", "br", "gzip"},
    };
    const char* const paths[] = {"/api/v2/kept", "/api/v2/kept-pieces", "/api/v2/kept-joined"};
    for (int round = 0; round < 6; ++round) { // the kept bytes serve every answer alike
        for (const auto& c : cases) {
            const std::string path = paths[round % 3];
            const bool joined = round % 3 == 2;
            const std::string encoding = joined ? c.joined_encoding : c.encoding;
            const std::string label = path + " " + c.method + " " + c.accept;
            CURL* curl = curl_easy_init();
            Reply reply;
            const std::string url = base + path;
            curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
            if (*c.accept) {
                curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, c.accept);
            }
            if (std::string_view(c.method) == "HEAD") {
                curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
            }
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
            curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
            curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply);
            ASSERT_EQ(curl_easy_perform(curl), CURLE_OK) << label;
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
            curl_easy_cleanup(curl);
            EXPECT_EQ(reply.status, 200) << label;
            EXPECT_EQ(reply.header("content-encoding").value_or(""), encoding) << label;
            EXPECT_EQ(reply.header("vary"), "accept-encoding") << label;
            if (!encoding.empty()) {
                EXPECT_EQ(reply.header("transfer-encoding"), "chunked") << label;
                EXPECT_FALSE(reply.header("content-length")) << label;
            } else {
                EXPECT_EQ(reply.header("content-length"), std::to_string(kept->size())) << label;
            }
            if (std::string_view(c.method) == "HEAD") {
                EXPECT_EQ(reply.body, "") << label;
            } else if (encoding != "br" ||
                       curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_BROTLI) {
                EXPECT_EQ(reply.body, *kept) << label;
            } else {
                EXPECT_EQ(unbrotli(reply.body), *kept) << label;
            }
        }
    }
    // The joined gzip body as it goes out, undecoded: zlib checks its trailer (CRC-32 and
    // length) as it inflates it.
    const auto raw = fetch(base + "/api/v2/kept-joined", "GET", {"Accept-Encoding: gzip, br"});
    EXPECT_EQ(raw.header("content-encoding"), "gzip");
    EXPECT_EQ(tarnwick::testing::gunzip(raw.body), *kept);
}

// A route's quick answer needs no worker: while the only worker is held, a caller the access
// check places without the database is answered on the I/O side; a caller it cannot place, or
// an answer the route declines to give there, waits for the worker and gets the handler's.
TEST(ServerQuick, RememberedCallersAreAnsweredWithoutAWorker) {
    std::atomic<bool> entered{false};
    std::atomic<bool> released{false};
    const auto caller = [](Request& request, std::string name) {
        auto principal = std::make_shared<tarnwick::auth::Principal>();
        principal->username = std::move(name);
        request.context.principal = std::move(principal);
    };
    Router router;
    RouteOptions slow;
    slow.timeout = std::chrono::seconds(60);
    router.add(
        "GET", "/api/v2/slow",
        [&](Request&) {
            entered = true;
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!released && std::chrono::steady_clock::now() < give_up) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            return text_response(200, "slow");
        },
        slow);
    RouteOptions status = slow;
    status.access = AccessLevel::Read;
    status.quick = [](Request& request) -> std::optional<Response> {
        if (request.headers.get("x-decline")) {
            return std::nullopt;
        }
        return text_response(200, "at once: " + request.context.principal->username);
    };
    router.add(
        "GET", "/api/v2/status",
        [](Request& request) {
            return text_response(200, "worker: " + request.context.principal->username);
        },
        status);
    AppOptions options;
    options.access_check = [&](Request& request, AccessLevel) -> std::optional<Response> {
        caller(request, "checked");
        return std::nullopt;
    };
    options.remembered_access = [&](Request& request, AccessLevel) {
        if (!request.headers.get("x-remembered")) {
            return false;
        }
        caller(request, "remembered");
        return true;
    };
    auto app = std::make_shared<const Application>(std::move(router), fallback_without_web_client,
                                                   options);
    ServerOptions server_options;
    server_options.worker_threads = 1;
    Server server(app, server_options);
    server.start("127.0.0.1:0");
    const std::string base = "http://" + server.bound_address();

    Reply held;
    std::thread holder([&] { held = fetch(base + "/api/v2/slow"); });
    while (!entered) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto at_once = fetch(base + "/api/v2/status", "GET", {"x-remembered: yes"});
    EXPECT_EQ(at_once.status, 200);
    EXPECT_EQ(at_once.body, "at once: remembered");
    EXPECT_FALSE(released); // answered while the worker was still held

    Reply unknown;
    Reply declined;
    std::thread first([&] { unknown = fetch(base + "/api/v2/status"); });
    std::thread second([&] {
        declined = fetch(base + "/api/v2/status", "GET", {"x-remembered: yes", "x-decline: 1"});
    });
    released = true;
    holder.join();
    first.join();
    second.join();
    EXPECT_EQ(held.body, "slow");
    EXPECT_EQ(unknown.body, "worker: checked");
    EXPECT_EQ(declined.body, "worker: checked"); // placed again by the worker's own check
    server.shutdown();
    server.wait();
}
