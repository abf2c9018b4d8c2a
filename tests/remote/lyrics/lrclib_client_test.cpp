// The LRCLIB client against a stub service: the request it makes, the verdicts it caches or
// the warnings it logs, its single flights through the lookup workers, and the stop.

#include "remote/lyrics/lrclib_fixture.hpp"
#include "util/clock.hpp"
#include "util/log_capture.hpp"

namespace tarnwick::lrclib_test {
namespace {

using remote::lyrics::LyricsQuery;
using O = storage::metadata::LyricsLookupOutcome;

const LyricsQuery query{"The Band", "Song & Dance", "Best Of", 181000};
const std::string key = *remote::lyrics::lookup_key(query);

TEST_F(LrclibFixture, NoProviderNoClient) {
    config::LyricsSettings off;
    EXPECT_EQ(remote::lyrics::build_client(cat.db(), off, stub.origin()), nullptr);
}

TEST_F(LrclibFixture, AHitIsCachedFromTheRequestItDescribes) {
    answer_with([](const std::string&) {
        return test::http_reply(200, answer_json("[00:01.00]la", "la"));
    });
    auto client = make_client(settings(), "///");
    start_workers(client);
    const std::int64_t before = util::now_millis();
    run_lookup(client, query, key);

    ASSERT_EQ(stub.request_count(), 1u);
    const std::string head = stub.requests()[0];
    EXPECT_EQ(head.rfind("GET /api/get?artist_name=The+Band&track_name=Song+%26+Dance&duration=181"
                         "&album_name=Best+Of HTTP/1.1\r\n",
                         0),
              0u)
        << head;
    EXPECT_NE(head.find("\r\nUser-Agent: " + remote::lyrics::user_agent() + "\r\n"),
              std::string::npos);
    EXPECT_EQ(remote::lyrics::user_agent().rfind("TarnwickServer/2.4.0 (", 0), 0u);

    const auto cached = row(key);
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->outcome, O::Hit);
    EXPECT_EQ(cached->synced_lyrics, "[00:01.00]la");
    EXPECT_EQ(cached->plain_lyrics, "la");
    EXPECT_GE(cached->fetched_at, before);
    EXPECT_EQ(cached->expires_at - cached->fetched_at, 30LL * 86400 * 1000);
}

TEST_F(LrclibFixture, VerdictsOfTheService) {
    const std::string ceiling_plain(1048576 - answer_json("", "").size(), 'w');
    struct Case {
        const char* name;
        test::StubReply reply;
        std::optional<O> cached; // nothing: no row
        const char* verdict;     // the warning's verdict when nothing is cached
        std::int64_t ttl_ms = 0;
    };
    const Case cases[] = {
        {"404 is a miss", test::http_reply(404, "gone"), O::Miss, nullptr, 7LL * 86400 * 1000},
        {"500", test::http_reply(500, "{}"), std::nullopt, "answered HTTP 500"},
        {"429", test::http_reply(429, ""), std::nullopt, "answered HTTP 429"},
        {"redirect", test::http_reply(301, ""), std::nullopt, "answered HTTP 301"},
        {"exactly the ceiling", test::http_reply(200, answer_json("", ceiling_plain)), O::Hit,
         nullptr, 30LL * 86400 * 1000},
        {"one byte over", test::http_reply(200, answer_json("", ceiling_plain + "w")), std::nullopt,
         "answer over the size ceiling"},
        {"not json", test::http_reply(200, "<html>"), std::nullopt, "answer not understood"},
        {"empty body", test::http_reply(200, ""), std::nullopt, "answer not understood"},
        {"duration as text", test::http_reply(200, R"({"duration":"181"})"), std::nullopt,
         "answer not understood"},
        {"empty object", test::http_reply(200, "{}"), O::Miss, nullptr, 7LL * 86400 * 1000},
        {"instrumental with words",
         test::http_reply(200, R"({"instrumental":true,)"
                               R"("plainLyrics":"x","duration":181})"),
         O::Instrumental, nullptr, 30LL * 86400 * 1000},
        {"too slow", test::http_reply(200, "{}", 5s), std::nullopt, "timed out"},
    };
    auto client = make_client(settings());
    start_workers(client);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture logs;
        // By value: a late request of this case may reach the stub after the case's own reply
        // went.
        answer_with([reply = c.reply](const std::string&) { return reply; });
        const LyricsQuery asked{"Artist " + std::to_string(++n), "Title", std::nullopt, 181000};
        const std::string asked_key = *remote::lyrics::lookup_key(asked);
        run_lookup(client, asked, asked_key);
        const auto cached = row(asked_key);
        ASSERT_EQ(cached.has_value(), c.cached.has_value());
        if (cached) {
            EXPECT_EQ(cached->outcome, *c.cached);
            EXPECT_EQ(cached->expires_at - cached->fetched_at, c.ttl_ms);
            if (cached->outcome != O::Hit) {
                EXPECT_FALSE(cached->synced_lyrics);
                EXPECT_FALSE(cached->plain_lyrics);
            }
            EXPECT_EQ(logs.count("lyrics lookup cached"), 1u);
        } else {
            EXPECT_EQ(logs.count("lyrics lookup unreached; nothing cached"), 1u);
            EXPECT_EQ(logs.count(c.verdict), 1u);
        }
    }
}

TEST_F(LrclibFixture, BlankAlbumIsNotAskedAndLongLifetimesSaturate) {
    answer_with([](const std::string&) { return test::http_reply(200, answer_json("", "w")); });
    auto s = settings();
    s.ttl = config::Duration::from_secs(std::numeric_limits<std::uint64_t>::max() / 2);
    auto client = make_client(s);
    start_workers(client);
    const LyricsQuery blank_album{"A", "T", " \u00a0", 181000};
    run_lookup(client, blank_album, *remote::lyrics::lookup_key(blank_album));
    EXPECT_NE(stub.requests()[0].find("GET /api/get?artist_name=A&track_name=T&duration=181 "),
              std::string::npos)
        << stub.requests()[0];
    EXPECT_EQ(row(*remote::lyrics::lookup_key(blank_album))->expires_at,
              std::numeric_limits<std::int64_t>::max());
}

TEST_F(LrclibFixture, ManyStartsOfOneKeyMakeOneRequestAndEveryWaiterWakes) {
    answer_with(
        [](const std::string&) { return test::http_reply(200, answer_json("", "w"), 200ms); });
    auto client = make_client(settings());
    start_workers(client);
    std::vector<remote::lyrics::Completion> watchers;
    for (int i = 0; i < 100; ++i) {
        auto watcher = remote::lyrics::start_or_join_lookup(client, query, key);
        ASSERT_TRUE(watcher);
        watchers.push_back(std::move(*watcher));
    }
    for (auto& watcher : watchers) {
        while (!watcher.closed()) {
            watcher.wait_changed(std::chrono::steady_clock::now() + 20s);
        }
        EXPECT_TRUE(watcher.get());
    }
    EXPECT_EQ(stub.request_count(), 1u);
    EXPECT_EQ(client->registry.in_flight(), 0u);
    EXPECT_EQ(row(key)->outcome, O::Hit);
}

TEST_F(LrclibFixture, StopCutsTheRunningExchangeAndDropsWaitingLookups) {
    answer_with([](const std::string&) { return test::http_reply(200, "{}", 60s); });
    auto s = settings();
    s.request_timeout = config::Duration::from_secs(60);
    auto client = make_client(s);
    start_workers(client, 1);
    auto running = remote::lyrics::start_or_join_lookup(client, query, key);
    ASSERT_TRUE(stub.wait_requests(1, 10s));
    const LyricsQuery other{"Other", "Song", std::nullopt, 1000};
    auto queued =
        remote::lyrics::start_or_join_lookup(client, other, *remote::lyrics::lookup_key(other));
    EXPECT_EQ(client->queue.size(), 1u);

    stop_workers(); // returns once the exchange is cut, long before its time limit
    for (auto* watcher : {&*running, &*queued}) {
        EXPECT_TRUE(watcher->get());
        EXPECT_TRUE(watcher->closed());
    }
    EXPECT_EQ(client->registry.in_flight(), 0u);
    EXPECT_EQ(client->registry.map.size(), 0u);
    EXPECT_FALSE(row(key));
    // A lookup started after the stop is dropped at once.
    auto late =
        remote::lyrics::start_or_join_lookup(client, other, *remote::lyrics::lookup_key(other));
    ASSERT_TRUE(late);
    EXPECT_TRUE(late->closed());
    EXPECT_EQ(client->registry.in_flight(), 0u);
}

} // namespace
} // namespace tarnwick::lrclib_test
