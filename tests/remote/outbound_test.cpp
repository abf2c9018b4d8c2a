// The outbound client recipe and the capped reading of answers, against a local stub server.

#include <gtest/gtest.h>

#include "remote/outbound.hpp"
#include "remote/stub_http.hpp"

#include <cstdlib>

namespace tarnwick::outbound {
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

TEST(OutboundClient, ErrorTexts) {
    EXPECT_STREQ(client_build_failed().what(), "the outbound client could not be built");
    EXPECT_EQ(display_text(BodyReadError::Unreadable), "the answer could not be read");
    EXPECT_EQ(display_text(BodyReadError::TooLarge), "the answer is over the size ceiling");
}

TEST(FormUrlencode, EncodesPairsInOrder) {
    EXPECT_EQ(form_urlencode({{"artist_name", "AC/DC & Friends"},
                              {"track_name", "Café ~ 100% *._-"},
                              {"duration", "181"}}),
              "artist_name=AC%2FDC+%26+Friends&track_name=Caf%C3%A9+%7E+100%25+*._-&duration=181");
    EXPECT_EQ(form_urlencode({}), "");
}

} // namespace
} // namespace tarnwick::outbound
