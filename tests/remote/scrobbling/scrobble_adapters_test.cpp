// The ListenBrainz and Maloja adapters, the shared endpoint joining and Retry-After reading, and
// boot's registration of the adapters.

#include "remote/scrobbling/lastfm.hpp"
#include "remote/scrobbling/listenbrainz.hpp"
#include "remote/scrobbling/maloja.hpp"
#include "remote/scrobbling/scrobble_destinations.hpp"

#include "remote/remote_state.hpp"
#include "remote/stub_http.hpp"
#include "util/clock.hpp"
#include "util/log_capture.hpp"
#include "util/start_error.hpp"

#include <gtest/gtest.h>

namespace tarnwick::remote::scrobbling {
namespace {

using namespace std::chrono_literals;
using test::StubHttp;
using test::StubReply;

StubReply answer(int status, const std::string& headers, const std::string& body = "",
                 std::chrono::milliseconds delay = {}) {
    return {"HTTP/1.1 " + std::to_string(status) + " X\r\n" + headers + "Content-Length: " +
                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body,
            delay};
}

std::string body_of(const std::string& request) {
    return request.substr(request.find("\r\n\r\n") + 4);
}

Cancel soon() {
    return {std::chrono::steady_clock::now() + 5s};
}

TEST(JoinEndpoint, KeepsTheBasePathAndRefusesDotSegments) {
    struct Case {
        const char* base;
        const char* relative;
        const char* joined;
    };
    const Case cases[] = {
        {"https://lb.example/", "1/submit-listens", "https://lb.example/1/submit-listens"},
        {"https://lb.example", "1/submit-listens", "https://lb.example/1/submit-listens"},
        {"http://127.0.0.1:8/lb", "1/submit-listens", "http://127.0.0.1:8/lb/1/submit-listens"},
        {"http://127.0.0.1:8/lb/", "1/submit-listens", "http://127.0.0.1:8/lb/1/submit-listens"},
        {"https://m.example/a/b/", "apis/mlj_1/newscrobble",
         "https://m.example/a/b/apis/mlj_1/newscrobble"},
        {"https://m.example/", "//x//y/", "https://m.example/x/y"},
        {"https://m.example/", "a b", "https://m.example/a%20b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(http::join_endpoint(c.base, c.relative), c.joined) << c.base;
    }
    for (const char* relative : {"a/../b", "./x"}) {
        EXPECT_THROW(http::join_endpoint("https://x.example/", relative), config::ReasonError);
    }
    EXPECT_THROW(http::join_endpoint("mailto:a@b", "x"), config::ReasonError);
    // Last.fm's endpoint always ends in "2.0/".
    for (const char* base : {"https://fm.example", "https://fm.example/", "http://h/fm"}) {
        const auto client = new_lastfm_client(nullptr, base, "k", "s", 1000ms);
        EXPECT_TRUE(client->endpoint().ends_with("/2.0/")) << client->endpoint();
    }
}

TEST(RetryAfter, DigitsOrAFutureDate) {
    const std::int64_t now = 1445412480000; // Wed, 21 Oct 2015 07:28:00 GMT
    struct Case {
        std::optional<std::string> value;
        std::optional<std::uint64_t> seconds;
    };
    const Case cases[] = {
        {"120", 120},
        {" 0 ", 0},
        {"+5", std::nullopt},
        {"-5", std::nullopt},
        {"1.5", std::nullopt},
        {std::nullopt, std::nullopt},
        {"Wed, 21 Oct 2015 07:30:00 GMT", 120},
        {"21 Oct 2015 09:30:00 +0200", 120},
        {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt}, // now: not ahead
        {"Wed, 21 Oct 2015 07:27:00 GMT", std::nullopt}, // past
        {"Wed, 21 Oct 2015 07:28 GMT", std::nullopt},
        {"Wed, 21 Oct 2015 07:29 GMT", 60},
        {"Wed, 32 Oct 2015 07:30:00 GMT", std::nullopt},
        {"soon", std::nullopt},
        {"12\x01", std::nullopt},
        {"99999999999999999999", std::nullopt}, // too large for a number, and no date
    };
    for (const Case& c : cases) {
        EXPECT_EQ(http::retry_after(c.value, now), c.seconds) << c.value.value_or("(none)");
    }
    // Less than a second ahead is absent too.
    EXPECT_EQ(http::retry_after("Wed, 21 Oct 2015 07:28:01 GMT", now + 1), std::nullopt);
}

TEST(ListenBrainzPayload, MembersInOrderOptionalOnesLeftOut) {
    const ScrobbleListen full{.played_at = -1,
                              .title = "Tï\"tle",
                              .artists = {"A", "B"},
                              .album = "Al",
                              .album_artist = "AA",
                              .duration_ms = 1999,
                              .musicbrainz_recording_id = "mb"};
    EXPECT_EQ(listenbrainz_payload(full),
              R"({"listen_type":"single","payload":[{"listened_at":-1,"track_metadata":{)"
              R"("artist_name":"A, B","track_name":"Tï\"tle","release_name":"Al",)"
              R"("additional_info":{"duration_ms":1999,"recording_mbid":"mb",)"
              R"("submission_client":"Tarnwick Server","submission_client_version":"2.4.0"}}}]})");
    EXPECT_EQ(listenbrainz_payload({.played_at = 1999, .title = "T"}),
              R"({"listen_type":"single","payload":[{"listened_at":1,"track_metadata":{)"
              R"("artist_name":"","track_name":"T","additional_info":{)"
              R"("submission_client":"Tarnwick Server","submission_client_version":"2.4.0"}}}]})");
}

TEST(MalojaPayload, MembersInOrderOptionalOnesLeftOut) {
    EXPECT_EQ(maloja_payload({.played_at = 1700000000999,
                              .title = "T",
                              .artists = {"A", "B"},
                              .album = "Al",
                              .album_artist = "AA",
                              .duration_ms = 241500,
                              .musicbrainz_recording_id = "mb"},
                             "k\"ey"),
              R"({"key":"k\"ey","title":"T","artists":["A","B"],"album":"Al",)"
              R"("albumartists":["AA"],"length":241,"time":1700000000})");
    EXPECT_EQ(maloja_payload({.played_at = -1, .title = "T"}, "k"),
              R"({"key":"k","title":"T","artists":[],"time":-1})");
}

TEST(MalojaReply, OnlyAnExactFailureStatusRefuses) {
    EXPECT_TRUE(reply_refuses(R"( {"status":"failure","error":{"type":"x"}} )"));
    for (const char* reply :
         {R"({"status":"success"})", R"({"status":"FAILURE"})", R"({"status":null})",
          R"({"status":["failure"]})", "", "not json", R"({"status":"failure"} x)",
          R"([{"status":"failure"}])", R"({"status":"failure","status":"failure"})"}) {
        EXPECT_FALSE(reply_refuses(reply)) << reply;
    }
}

TEST(ListenBrainzClient, SendsTheTokenAndReadsOnlyTheStatusAndDelays) {
    struct Case {
        const char* name;
        StubReply reply;
        ScrobbleVerdict verdict;
        const char* event;
    };
    const Case cases[] = {
        {"200", answer(200, "", "{\"status\":\"ok\"}"), ScrobbleVerdict::accepted(), ""},
        {"401", answer(401, ""), ScrobbleVerdict::auth_broken(),
         "listenbrainz refused the token status=401 Unauthorized"},
        {"413", answer(413, ""), ScrobbleVerdict::rejected(),
         "listenbrainz refused the submission"},
        {"429 reset-in first", answer(429, "X-RateLimit-Reset-In: 12\r\nRetry-After: 60\r\n"),
         ScrobbleVerdict::retryable(12), "listenbrainz asked for room"},
        {"429 word then retry-after",
         answer(429, "x-ratelimit-reset-in: soon\r\nRetry-After: 60\r\n"),
         ScrobbleVerdict::retryable(60), ""},
        {"429 plus", answer(429, "x-ratelimit-reset-in: +5\r\n"), ScrobbleVerdict::retryable(5),
         ""},
        {"429 minus", answer(429, "x-ratelimit-reset-in: -5\r\nRetry-After: 7\r\n"),
         ScrobbleVerdict::retryable(7), ""},
        {"429 none", answer(429, ""), ScrobbleVerdict::retryable(0), ""},
        {"503 with retry-after", answer(503, "Retry-After: 60\r\n"), ScrobbleVerdict::retryable(),
         "listenbrainz answered unusably status=503 Service Unavailable"},
        {"404", answer(404, ""), ScrobbleVerdict::retryable(), ""},
        {"reset after sending", StubReply{}, ScrobbleVerdict::ambiguous(),
         "listenbrainz did not answer a request that had already left"},
    };
    test::LogCapture logs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StubHttp stub([&](const std::string&) { return c.reply; });
        const auto client =
            new_listenbrainz_client(http::build_destination_client(5000ms), stub.origin() + "/lb/");
        const auto done = client->submit({.title = "T"}, "lbtok-3F", soon());
        ASSERT_TRUE(done.verdict);
        EXPECT_EQ(*done.verdict, c.verdict);
        if (*c.event) {
            EXPECT_GE(logs.count(c.event), 1u);
        }
        const std::string request = stub.requests().at(0);
        EXPECT_EQ(request.rfind("POST /lb/1/submit-listens HTTP/1.1\r\n", 0), 0u);
        EXPECT_NE(request.find("\r\nAuthorization: Token lbtok-3F\r\n"), std::string::npos);
        EXPECT_NE(request.find("\r\nContent-Type: application/json\r\n"), std::string::npos);
        EXPECT_EQ(body_of(request), listenbrainz_payload({.title = "T"}));
    }
    for (const std::string& line : logs.all()) {
        EXPECT_EQ(line.find("lbtok"), std::string::npos) << line;
    }
}

TEST(ListenBrainzClient, ATokenThatCannotBeAHeaderIsRefusedWithoutARequest) {
    test::LogCapture logs;
    StubHttp stub([](const std::string&) { return answer(200, ""); });
    const auto client =
        new_listenbrainz_client(http::build_destination_client(5000ms), stub.origin());
    for (const char* token : {"a\nb", "a\rb", "a\x7f"}) {
        EXPECT_EQ(client->submit({.title = "T"}, token, soon()).verdict,
                  ScrobbleVerdict::auth_broken());
    }
    EXPECT_EQ(logs.count("the stored listenbrainz token is not a usable header value"), 3u);
    EXPECT_EQ(stub.request_count(), 0u);
    // A tab and bytes above 0x7F are fine.
    EXPECT_EQ(client->submit({.title = "T"}, "a\tb\xc3\xa9", soon()).verdict,
              ScrobbleVerdict::accepted());
}

TEST(MalojaClient, TheReplyWeighsOnlyWithA2xx) {
    struct Case {
        const char* name;
        StubReply reply;
        ScrobbleVerdict verdict;
        const char* event;
    };
    const std::string refusal = R"({"status":"failure"})";
    const Case cases[] = {
        {"200 failure", answer(200, "", refusal), ScrobbleVerdict::rejected(),
         "maloja read the submission and refused it"},
        {"200 success", answer(200, "", R"({"status":"success"})"), ScrobbleVerdict::accepted(),
         ""},
        {"200 empty", answer(200, ""), ScrobbleVerdict::accepted(), ""},
        {"400 failure", answer(400, "", refusal), ScrobbleVerdict::rejected(),
         "maloja refused the submission"},
        {"500 failure", answer(500, "", refusal), ScrobbleVerdict::retryable(),
         "maloja answered unusably"},
        {"403", answer(403, ""), ScrobbleVerdict::auth_broken(), "maloja refused the key"},
        {"429 30", answer(429, "Retry-After: 30\r\n"), ScrobbleVerdict::retryable(30),
         "maloja asked for room"},
        {"429", answer(429, ""), ScrobbleVerdict::retryable(0), "maloja asked for room"},
        {"200 over the ceiling", answer(200, "", std::string(maloja_reply_cap + 1, ' ')),
         ScrobbleVerdict::accepted(),
         "maloja's answer was not read; its status line decides error=the answer is over the "
         "size ceiling"},
        {"closed", StubReply{}, ScrobbleVerdict::ambiguous(),
         "maloja did not answer a request that had already left"},
    };
    test::LogCapture logs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StubHttp stub([&](const std::string&) { return c.reply; });
        const auto client =
            new_maloja_client(http::build_destination_client(5000ms), stub.origin() + "/mj");
        const auto done = client->submit({.title = "T"}, "mkey-9", soon());
        ASSERT_TRUE(done.verdict);
        EXPECT_EQ(*done.verdict, c.verdict);
        if (*c.event) {
            EXPECT_GE(logs.count(c.event), 1u);
        }
        const std::string request = stub.requests().at(0);
        EXPECT_EQ(request.rfind("POST /mj/apis/mlj_1/newscrobble HTTP/1.1\r\n", 0), 0u);
        EXPECT_EQ(request.find("Authorization"), std::string::npos);
        EXPECT_EQ(body_of(request), maloja_payload({.title = "T"}, "mkey-9"));
    }
    for (const std::string& line : logs.all()) {
        EXPECT_EQ(line.find("mkey-9"), std::string::npos) << line;
    }
}

TEST(ScrobbleClients, RefusedConnectionIsRetryableAndTheDeadlineGivesNoVerdict) {
    std::string origin;
    {
        StubHttp gone([](const std::string&) { return StubReply{}; });
        origin = gone.origin();
    }
    test::LogCapture logs;
    const auto http = http::build_destination_client(3000ms);
    EXPECT_EQ(new_maloja_client(http, origin)->submit({.title = "T"}, "k", soon()).verdict,
              ScrobbleVerdict::retryable());
    EXPECT_EQ(logs.count("maloja refused the connection"), 1u);

    StubHttp slow([](const std::string&) { return answer(200, "", "", 20s); });
    std::stop_source source;
    const std::stop_token token = source.get_token();
    const auto cut =
        new_listenbrainz_client(http, slow.origin())
            ->submit({.title = "T"}, "t", {std::chrono::steady_clock::now() + 200ms, &token});
    EXPECT_FALSE(cut.verdict);
    EXPECT_FALSE(cut.stopped);
    source.request_stop();
    const auto stopped =
        new_maloja_client(http, slow.origin())
            ->submit({.title = "T"}, "k", {std::chrono::steady_clock::now() + 60s, &token});
    EXPECT_FALSE(stopped.verdict);
    EXPECT_TRUE(stopped.stopped);
}

TEST(RegisterAdapters, LastFmNeedsItsApplicationAndAMalformedDestinationStopsBoot) {
    config::ScrobbleSettings settings;
    settings.destinations = {
        {config::ScrobbleProvider::ListenBrainz, "lb", "https://lb.example/", "f"},
        {config::ScrobbleProvider::Maloja, "home", "https://m.example/mj", "f"},
        {config::ScrobbleProvider::LastFm, "fm", "https://fm.example/", "f"},
    };
    remote::RemoteClients clients;
    register_adapters(clients, settings);
    EXPECT_EQ(clients.scrobble_adapters->size(), 2u);
    EXPECT_TRUE(find_adapter(clients, config::ScrobbleProvider::Maloja, "home"));
    EXPECT_FALSE(find_adapter(clients, config::ScrobbleProvider::LastFm, "fm"));
    EXPECT_TRUE(clients.lastfm_authorizers->empty());

    settings.lastfm_application = config::ScrobbleSettings::LastfmApplication{"k", "s"};
    register_adapters(clients, settings);
    EXPECT_TRUE(find_adapter(clients, config::ScrobbleProvider::LastFm, "fm"));
    EXPECT_EQ(clients.lastfm_authorizers->size(), 1u);

    settings.destinations.push_back(
        {config::ScrobbleProvider::Maloja, "odd", "mailto:someone", "f"});
    try {
        register_adapters(clients, settings);
        FAIL() << "no error";
    } catch (const util::StartError& error) {
        EXPECT_EQ(error.message(),
                  "the configured maloja destination odd is unusable: the destination must not "
                  "carry credentials, a query or a fragment");
    }
}

} // namespace
} // namespace tarnwick::remote::scrobbling
