// Last.fm: the signing rule, the call form, the authorisation calls and the scrobble
// submission's reading of status, error code and counts, against a local stand-in.

#include "remote/scrobbling/lastfm.hpp"

#include "remote/stub_http.hpp"
#include "util/log_capture.hpp"
#include "util/service_error_support.hpp"

#include <gtest/gtest.h>

namespace tarnwick::remote::scrobbling {
namespace {

using namespace std::chrono_literals;
using test::StubHttp;
using test::StubReply;
using testing::failure_of;

TEST(LastFmSignature, SortsRawPairsByNameAndEndsWithTheSecret) {
    EXPECT_EQ(api_sig({{"method", "auth.getToken"}, {"api_key", "lfk-7Q"}}, "lfs-7Q"),
              "fdf7f2ff924205ae1bc9041e21a822b2");
    // "format" and "callback" are never signed.
    EXPECT_EQ(api_sig({{"format", "json"},
                       {"method", "auth.getToken"},
                       {"callback", "x"},
                       {"api_key", "lfk-7Q"}},
                      "lfs-7Q"),
              "fdf7f2ff924205ae1bc9041e21a822b2");
    EXPECT_EQ(api_sig({{"token", "tok en"}, {"method", "auth.getSession"}, {"api_key", "lfk-7Q"}},
                      "lfs-7Q"),
              "fb2832dc8fbdbfa3a4e3a8dc0630bfa1");
    // Equal names keep their order (stable); a prefix sorts first.
    EXPECT_EQ(api_sig({{"b", "x"}, {"a", "1"}, {"a", "2"}}, "sec"),
              "e29ec732e458f46e7db1ea1afe5b3e24");
}

TEST(LastFmScrobble, ParametersInBodyOrderSignedInNameOrder) {
    ScrobbleListen listen{.played_at = -1,
                          .title = "T",
                          .artists = {"A", "B"},
                          .album = "Ä",
                          .album_artist = "B",
                          .duration_ms = 1999,
                          .musicbrainz_recording_id = "m"};
    const Params full = scrobble_params(listen, "s k&", "k", "sec");
    const Params expected{{"method", "track.scrobble"},
                          {"artist", "A, B"},
                          {"track", "T"},
                          {"timestamp", "-1"},
                          {"sk", "s k&"},
                          {"album", "Ä"},
                          {"albumArtist", "B"},
                          {"duration", "1"},
                          {"mbid", "m"},
                          {"api_key", "k"},
                          {"api_sig", "e893b1c5db257a10298045628e296b77"},
                          {"format", "json"}};
    EXPECT_EQ(full, expected);

    const Params bare = scrobble_params({.played_at = 1999, .title = "T"}, "sk", "k", "sec");
    std::vector<std::string> names;
    for (const auto& pair : bare) {
        names.push_back(pair.first);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"method", "artist", "track", "timestamp", "sk",
                                               "api_key", "api_sig", "format"}));
    EXPECT_EQ(bare[1].second, "");
    EXPECT_EQ(bare[3].second, "1");
}

TEST(LastFmReplies, ReadOnlyTheExpectedShapes) {
    EXPECT_EQ(read_token_reply(R"( {"token":"abc","other":[1,{"x":2}]} )")->token, "abc");
    EXPECT_EQ(read_token_reply(R"({"token":null})")->token, std::nullopt);
    EXPECT_EQ(read_token_reply(R"({"error":9,"message":"x"})")->token, std::nullopt);
    for (const char* bad :
         {R"({"token":1})", R"({"token":"a","token":"b"})", R"({"token":"a"}x)", "[]", "", "{"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(read_token_reply(bad));
    }
    EXPECT_EQ(read_session_reply(R"({"session":{"name":"n","key":"sk1","subscriber":0}})")->key,
              "sk1");
    EXPECT_EQ(read_session_reply("{}")->key, std::nullopt);
    EXPECT_EQ(read_session_reply(R"({"session":null})")->key, std::nullopt);
    EXPECT_FALSE(read_session_reply(R"({"session":{}})"));
    EXPECT_FALSE(read_session_reply(R"({"session":{"key":null}})"));
    EXPECT_FALSE(read_session_reply(R"({"session":{"key":"a","key":"b"}})"));

    const auto counts = read_scrobble_reply(
        R"({"scrobbles":{"scrobble":{},"@attr":{"accepted":"+0","ignored":1}}})");
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->accepted, 0u);
    EXPECT_EQ(counts->ignored, 1u);
    const auto unusable =
        read_scrobble_reply(R"({"scrobbles":{"@attr":{"accepted":-1,"ignored":"1 "}}})");
    ASSERT_TRUE(unusable);
    EXPECT_EQ(unusable->accepted, std::nullopt);
    EXPECT_EQ(unusable->ignored, std::nullopt);
    for (const char* bad : {R"({"error":1.5})", R"({"error":65536})", R"({"error":"9"})",
                            R"({"error":1,"error":2})", R"({"scrobbles":[]})"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(read_scrobble_reply(bad));
    }
    EXPECT_EQ(read_scrobble_reply(R"({"error":65535})")->error, 65535u);
}

class LastFmStub : public ::testing::Test {
protected:
    std::shared_ptr<LastFmClient> client_for(const StubHttp& stub,
                                             std::chrono::milliseconds timeout = 5000ms) {
        return new_lastfm_client(http::build_destination_client(timeout), stub.origin() + "/fm/",
                                 "lfk-7Q", "lfs-7Q", timeout);
    }
    test::LogCapture logs;
};

TEST_F(LastFmStub, AuthorisationCallsAndTheirRefusals) {
    struct Case {
        const char* name;
        StubReply reply;
        std::optional<util::ServiceError::Kind> session; // exchange_token's failure
        std::optional<util::ServiceError::Kind> token;   // request_token's failure
        const char* event;
    };
    const std::string head = R"({"token":"t","session":{"key":"k"},"pad":")";
    const std::string cap_exact =
        head + std::string(lastfm_reply_cap - head.size() - 2, 'p') + "\"}";
    ASSERT_EQ(cap_exact.size(), lastfm_reply_cap);
    const Case cases[] = {
        {"403", test::http_reply(403, R"({"session":{"key":"k"}})"),
         util::ServiceError::Kind::Invalid, util::ServiceError::Kind::Unavailable,
         "last.fm refused the call"},
        {"empty object", test::http_reply(200, "{}"), util::ServiceError::Kind::Invalid,
         util::ServiceError::Kind::Unavailable, "returned no"},
        {"empty session", test::http_reply(200, R"({"session":{},"token":""})"),
         util::ServiceError::Kind::Unavailable, util::ServiceError::Kind::Unavailable,
         "not the expected"},
        {"not json", test::http_reply(200, "<html>"), util::ServiceError::Kind::Unavailable,
         util::ServiceError::Kind::Unavailable, "last.fm's answer is not the expected JSON"},
        {"exactly the ceiling", test::http_reply(200, cap_exact), std::nullopt, std::nullopt, ""},
        {"over the ceiling", test::http_reply(200, cap_exact + " "),
         util::ServiceError::Kind::Unavailable, util::ServiceError::Kind::Unavailable,
         "last.fm's answer was not read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StubHttp stub([&](const std::string&) { return c.reply; });
        const auto client = client_for(stub);
        EXPECT_EQ(failure_of([&] { EXPECT_EQ(client->exchange_token("tok en").view(), "k"); }),
                  c.session);
        EXPECT_EQ(failure_of([&] { client->request_token(); }), c.token);
        EXPECT_GE(logs.count(c.event), c.session ? 1u : 0u);
    }
}

TEST_F(LastFmStub, ExchangeSendsTheSignedFormAndReturnsTheKey) {
    StubHttp stub(
        [](const std::string&) { return test::http_reply(200, R"({"session":{"key":"sk-1"}})"); });
    EXPECT_EQ(client_for(stub)->exchange_token("tok en").view(), "sk-1");
    ASSERT_EQ(stub.request_count(), 1u);
    const std::string request = stub.requests()[0];
    EXPECT_EQ(request.rfind("POST /fm/2.0/ HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_NE(request.find("\r\nContent-Type: application/x-www-form-urlencoded\r\n"),
              std::string::npos);
    EXPECT_NE(request.find("\r\nUser-Agent: TarnwickServer/2.4.0\r\n"), std::string::npos);
    const std::string body = request.substr(request.find("\r\n\r\n") + 4);
    EXPECT_EQ(body, "method=auth.getSession&api_key=lfk-7Q&token=tok+en&api_sig="
                    "fb2832dc8fbdbfa3a4e3a8dc0630bfa1&format=json");
    EXPECT_EQ(body.find("lfs-7Q"), std::string::npos);
    for (const std::string& line : logs.all()) {
        EXPECT_EQ(line.find("sk-1"), std::string::npos) << line;
    }
}

TEST_F(LastFmStub, TokenAddressEncodesTheToken) {
    StubHttp stub([](const std::string&) { return test::http_reply(200, R"({"token":"a+b/c"})"); });
    const auto token = client_for(stub)->request_token();
    EXPECT_EQ(token.token, "a+b/c");
    EXPECT_EQ(token.authorize_url, "https://www.last.fm/api/auth/?api_key=lfk-7Q&token=a%2Bb%2Fc");
}

TEST_F(LastFmStub, TricklingPastTheTimeOutIsUnavailable) {
    StubHttp stub([](const std::string&) { return test::http_reply(200, "{}", 10s); });
    EXPECT_EQ(failure_of([&] { client_for(stub, 300ms)->request_token(); }),
              util::ServiceError::Kind::Unavailable);
    EXPECT_EQ(logs.count("last.fm did not answer in time"), 1u);
}

TEST_F(LastFmStub, SubmitVerdicts) {
    struct Case {
        const char* name;
        StubReply reply;
        ScrobbleVerdict verdict;
        const char* event;
    };
    const auto with_header = [](int status, const std::string& header, const std::string& body) {
        return StubReply{"HTTP/1.1 " + std::to_string(status) + " X\r\n" + header +
                         "\r\nContent-Length: " + std::to_string(body.size()) +
                         "\r\nConnection: close\r\n\r\n" + body};
    };
    const Case cases[] = {
        {"accepted count",
         test::http_reply(200, R"({"scrobbles":{"@attr":{"accepted":1,"ignored":0}}})"),
         ScrobbleVerdict::accepted(), ""},
        {"ignored",
         test::http_reply(200, R"({"scrobbles":{"@attr":{"accepted":"0","ignored":"1"}}})"),
         ScrobbleVerdict::rejected(), "last.fm ignored the submission"},
        {"error 9 beats counts",
         test::http_reply(200, R"({"error":9,"scrobbles":{"@attr":{"accepted":1,"ignored":0}}})"),
         ScrobbleVerdict::auth_broken(), "last.fm refused the credentials"},
        {"error 29 ignores the header", with_header(200, "Retry-After: 60", R"({"error":29})"),
         ScrobbleVerdict::retryable(0), "last.fm asked for room"},
        {"error 11", test::http_reply(200, R"({"error":11})"), ScrobbleVerdict::retryable(),
         "last.fm answered with an error"},
        {"error 6", test::http_reply(200, R"({"error":6})"), ScrobbleVerdict::rejected(),
         "last.fm refused the submission"},
        {"empty 200", test::http_reply(200, ""), ScrobbleVerdict::accepted(), ""},
        {"not json", test::http_reply(200, "oops"), ScrobbleVerdict::accepted(), ""},
        {"over the ceiling", test::http_reply(200, std::string(lastfm_reply_cap + 1, ' ')),
         ScrobbleVerdict::accepted(), "last.fm's answer was not read; its status line decides"},
        {"403 body unread", test::http_reply(403, R"({"error":11})"),
         ScrobbleVerdict::auth_broken(), "last.fm refused the credentials"},
        {"429 with delay", with_header(429, "Retry-After: 120", ""),
         ScrobbleVerdict::retryable(120), "last.fm asked for room"},
        {"429 without", test::http_reply(429, ""), ScrobbleVerdict::retryable(0),
         "last.fm asked for room"},
        {"503 with delay", with_header(503, "Retry-After: 120", ""), ScrobbleVerdict::retryable(),
         "last.fm answered unusably"},
        {"404", test::http_reply(404, ""), ScrobbleVerdict::retryable(),
         "last.fm answered unusably"},
        {"413", test::http_reply(413, ""), ScrobbleVerdict::rejected(),
         "last.fm refused the submission"},
        {"reset after the request", StubReply{}, ScrobbleVerdict::ambiguous(),
         "last.fm did not answer a request that had already left"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StubHttp stub([&](const std::string&) { return c.reply; });
        const auto done =
            client_for(stub)->submit({.played_at = 1000, .title = "T", .artists = {"A"}}, "sk-1",
                                     {std::chrono::steady_clock::now() + 5s});
        ASSERT_TRUE(done.verdict);
        EXPECT_EQ(*done.verdict, c.verdict);
        if (*c.event) {
            EXPECT_GE(logs.count(c.event), 1u);
        }
    }
    std::string origin;
    {
        StubHttp gone([](const std::string&) { return StubReply{}; });
        origin = gone.origin();
    }
    const auto client =
        new_lastfm_client(http::build_destination_client(2000ms), origin, "k", "s", 2000ms);
    EXPECT_EQ(client->submit({.title = "T"}, "sk", {std::chrono::steady_clock::now() + 5s}).verdict,
              ScrobbleVerdict::retryable());
    EXPECT_EQ(logs.count("last.fm refused the connection"), 1u);
}

} // namespace
} // namespace tarnwick::remote::scrobbling
