// The outbound client recipe and the capped reading of answers, against a local stub server.

#include <gtest/gtest.h>

#include "remote/http/outbound.hpp"
#include "remote/stub_http.hpp"

#include <cstdlib>

namespace tarnwick::remote::http {
namespace {

using namespace std::chrono_literals;
using test::StubHttp;
using test::StubReply;

std::shared_ptr<const Client> client() {
    return Client::build({.connect_timeout = 2000ms, .user_agent = "Probe/1.0 (x)"});
}

std::string chunked(const std::string& body, std::size_t piece) {
    std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    for (std::size_t at = 0; at < body.size(); at += piece) {
        const std::string part = body.substr(at, piece);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", part.size());
        out += size + part + "\r\n";
    }
    return out + "0\r\n\r\n";
}

TEST(CappedBody, BodiesAtAndOverTheCeiling) {
    constexpr std::uint64_t cap = 1000;
    const std::string exact(cap, 'a');
    const std::string over(cap + 1, 'a');
    struct Case {
        const char* name;
        std::string reply;
        std::uint64_t cap;
        std::optional<BodyReadError> error;
        std::size_t length;
    };
    const Case cases[] = {
        {"empty with cap 0", test::http_reply(200, "").bytes, 0, std::nullopt, 0},
        {"exactly the cap", test::http_reply(200, exact).bytes, cap, std::nullopt, cap},
        {"one over", test::http_reply(200, over).bytes, cap, BodyReadError::TooLarge, 0},
        {"chunked exactly", chunked(exact, 300), cap, std::nullopt, cap},
        {"chunked growing past", chunked(over, 300), cap, BodyReadError::TooLarge, 0},
        // The announced length alone refuses it, even though fewer bytes come.
        {"announced over, short body",
         "HTTP/1.1 200 OK\r\nContent-Length: 1001\r\nConnection: close\r\n\r\nab", cap,
         BodyReadError::TooLarge, 0},
        // A connection that drops mid-body is never a truncated body.
        {"dropped mid-body",
         "HTTP/1.1 200 OK\r\nContent-Length: 500\r\nConnection: close\r\n\r\nonly this", cap,
         BodyReadError::Unreadable, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StubHttp stub([&](const std::string&) { return StubReply{c.reply}; });
        const CappedBody answer = client()->get(stub.origin() + "/x", {5000ms, c.cap, nullptr});
        EXPECT_EQ(answer.error, c.error);
        EXPECT_EQ(answer.body.size(), c.length);
        if (!c.error) {
            EXPECT_EQ(answer.status, 200);
        }
    }
}

TEST(OutboundClient, SendsOnlyItsUserAgentFollowsNoRedirectAndIgnoresProxies) {
    // A proxy in the environment would swallow the request: the client must not use it.
    ::setenv("http_proxy", "http://127.0.0.1:9", 1);
    ::setenv("HTTP_PROXY", "http://127.0.0.1:9", 1);
    StubHttp stub([](const std::string&) {
        return StubReply{"HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:9/\r\nContent-Length: "
                         "0\r\nConnection: close\r\n\r\n"};
    });
    const CappedBody answer = client()->get(stub.origin() + "/api/get?a=1", {5000ms, 100});
    ::unsetenv("http_proxy");
    ::unsetenv("HTTP_PROXY");
    EXPECT_EQ(answer.status, 302);
    EXPECT_FALSE(answer.error);
    ASSERT_EQ(stub.request_count(), 1u);
    const std::string head = stub.requests()[0];
    EXPECT_EQ(head.rfind("GET /api/get?a=1 HTTP/1.1\r\n", 0), 0u) << head;
    EXPECT_NE(head.find("\r\nUser-Agent: Probe/1.0 (x)\r\n"), std::string::npos) << head;
}

TEST(OutboundClient, TimeLimitAndStopCutTheExchange) {
    StubHttp stub([](const std::string&) { return test::http_reply(200, "{}", 20s); });
    const CappedBody slow = client()->get(stub.origin() + "/", {300ms, 100});
    EXPECT_TRUE(slow.timed_out);
    EXPECT_EQ(slow.error, BodyReadError::Unreadable);
    EXPECT_EQ(slow.status, 0);

    std::stop_source source;
    std::jthread stopper([&] {
        stub.wait_requests(2, 10s);
        source.request_stop();
    });
    const std::stop_token token = source.get_token();
    const CappedBody cut = client()->get(stub.origin() + "/", {60000ms, 100, &token});
    EXPECT_TRUE(cut.cancelled);
    EXPECT_TRUE(cut.error);
}

TEST(OutboundClient, RefusedConnectionIsAnUnreadableExchangeWithoutStatus) {
    StubHttp stub([](const std::string&) { return StubReply{}; });
    const std::string origin = stub.origin();
    stub.stop(); // nothing listens there any more
    const CappedBody answer = client()->get(origin + "/", {2000ms, 100});
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(answer.error, BodyReadError::Unreadable);
    EXPECT_FALSE(answer.timed_out);
}

TEST(OutboundClient, PostsHeadersAndBodyAndReadsTheAnswersHeaders) {
    StubHttp stub([](const std::string&) {
        return StubReply{"HTTP/1.1 429 Too Many Requests\r\nRetry-After:  120 \r\n"
                         "X-Ratelimit-Reset-In: 7\r\nContent-Length: 2\r\nConnection: "
                         "close\r\n\r\n{}"};
    });
    const std::string body = "a=1&b=x+y";
    const CappedBody answer =
        client()->send({.url = stub.origin() + "/2.0/",
                        .headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                                    {"Authorization", "Token abc"}},
                        .body = body},
                       {5000ms, 100});
    EXPECT_EQ(answer.status, 429);
    EXPECT_FALSE(answer.error);
    EXPECT_EQ(answer.body, "{}");
    EXPECT_EQ(answer.header("retry-after"), "120");
    EXPECT_EQ(answer.header("X-RATELIMIT-RESET-IN"), "7");
    EXPECT_EQ(answer.header("Location"), std::nullopt);
    ASSERT_EQ(stub.request_count(), 1u);
    const std::string request = stub.requests()[0];
    EXPECT_EQ(request.rfind("POST /2.0/ HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_NE(request.find("\r\nContent-Type: application/x-www-form-urlencoded\r\n"),
              std::string::npos);
    EXPECT_NE(request.find("\r\nAuthorization: Token abc\r\n"), std::string::npos);
    EXPECT_EQ(request.find("Expect:"), std::string::npos);
    EXPECT_EQ(request.substr(request.size() - body.size()), body);
}

TEST(OutboundClient, BodyWantedDecidesWhichAnswersAreRead) {
    struct Case {
        BodyWanted wanted;
        int status;
        bool read;
    };
    const Case cases[] = {
        {BodyWanted::Always, 500, true},   {BodyWanted::Never, 200, false},
        {BodyWanted::When2xx, 201, true},  {BodyWanted::When2xx, 403, false},
        {BodyWanted::When2xx, 301, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // Over the cap: read, it is refused; skipped, the head alone comes back whole.
        StubHttp stub([&](const std::string&) { return test::http_reply(c.status, "0123456789"); });
        const CappedBody answer =
            client()->get(stub.origin() + "/", {.time_limit = 5000ms, .cap = 4, .body = c.wanted});
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.header("content-type"), "application/json");
        if (c.read) {
            EXPECT_EQ(answer.error, BodyReadError::TooLarge);
        } else {
            EXPECT_FALSE(answer.error);
            EXPECT_EQ(answer.body, "");
        }
    }
}

TEST(OutboundClient, FailureClassesOfExchangesWithoutAnswer) {
    // Refused: nothing reached anyone.
    std::string origin;
    {
        StubHttp gone([](const std::string&) { return StubReply{}; });
        origin = gone.origin();
    }
    const CappedBody refused = client()->get(origin + "/", {2000ms, 100});
    EXPECT_EQ(refused.failure, FailureClass::Connection);

    // Connected, the request read, the connection closed without a word.
    StubHttp silent([](const std::string&) { return StubReply{}; });
    const CappedBody closed =
        client()->send({.url = silent.origin() + "/", .body = "x"}, {2000ms, 100});
    EXPECT_EQ(closed.failure, FailureClass::AfterConnect);
    EXPECT_EQ(closed.status, 0);

    // Not HTTP at all once connected.
    StubHttp garbage([](const std::string&) { return StubReply{"SSH-2.0-nonsense\r\n\r\n"}; });
    EXPECT_EQ(client()->get(garbage.origin() + "/", {2000ms, 100}).failure,
              FailureClass::AfterConnect);

    // Refused by the client itself: a header that would split the request, a malformed URL.
    const CappedBody split = client()->send(
        {.url = silent.origin() + "/", .headers = {{"X-A", "a\r\nX-B: b"}}}, {2000ms, 100});
    EXPECT_EQ(split.failure, FailureClass::NotBuildable);
    EXPECT_EQ(client()->get("http://[::1/", {2000ms, 100}).failure, FailureClass::NotBuildable);
    EXPECT_EQ(client()->get("ftp://127.0.0.1/", {2000ms, 100}).failure, FailureClass::NotBuildable);
    EXPECT_EQ(silent.request_count(), 1u);
}

TEST(OutboundClient, DeadlineCutsTheExchangeAsTimeNotAsTransport) {
    // The head comes in time but the body trickles past the deadline.
    StubHttp slow(
        [](const std::string&) { return test::http_reply(200, std::string(10, 'x'), 20s); });
    const CappedBody cut = client()->send(
        {.url = slow.origin() + "/", .body = "x"},
        {.time_limit = 60000ms, .cap = 100, .deadline = std::chrono::steady_clock::now() + 300ms});
    EXPECT_TRUE(cut.timed_out);
    EXPECT_FALSE(cut.failure);
    EXPECT_TRUE(cut.error);
    EXPECT_EQ(slow.request_count(), 1u);

    // A deadline already passed cuts before anything is sent or classed.
    const CappedBody late = client()->get(
        slow.origin() + "/",
        {.time_limit = 60000ms, .cap = 100, .deadline = std::chrono::steady_clock::now()});
    EXPECT_TRUE(late.timed_out);
    EXPECT_FALSE(late.failure);
}

TEST(OutboundClient, ErrorTexts) {
    EXPECT_STREQ(client_build_failed().what(), "the outbound client could not be built");
    EXPECT_EQ(display_text(BodyReadError::Unreadable), "the answer could not be read");
    EXPECT_EQ(display_text(BodyReadError::TooLarge), "the answer is over the size ceiling");
}

} // namespace
} // namespace tarnwick::remote::http
