// The link health rule and the reading of a Last.fm callback's token.
#include <gtest/gtest.h>

#include <limits>

#include "services/scrobbling/lastfm_journey.hpp"
#include "services/scrobbling/scrobble_state.hpp"
#include "storage/database_test_support.hpp"

namespace tarnwick {
namespace {

using services::scrobbling::LinkHealth;

TEST(ScrobbleHealth, BrokenThenUncertainThenStrictlyStaleThenHealthy) {
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    const std::chrono::milliseconds hour(3600000);
    const struct {
        bool broken;
        std::int64_t uncertain;
        std::optional<std::int64_t> oldest;
        std::int64_t now;
        std::chrono::milliseconds stale_after;
        LinkHealth expected;
    } cases[] = {
        {true, 0, std::nullopt, 10, hour, LinkHealth::Broken},
        {true, 3, 0, 10'000'000, hour, LinkHealth::Broken},
        {false, 1, std::nullopt, 10, hour, LinkHealth::Degraded},
        {false, 0, std::nullopt, 10, hour, LinkHealth::Healthy},
        {false, 0, 1'000, 3'601'000, hour, LinkHealth::Healthy},  // exactly the limit
        {false, 0, 1'000, 3'601'001, hour, LinkHealth::Degraded}, // one millisecond beyond
        {false, 0, 5'000, 1'000, hour, LinkHealth::Healthy},      // queued "after" now
        {false, 0, min, max, hour, LinkHealth::Degraded},         // the age saturates
        {false, 0, min, max, std::chrono::milliseconds(max), LinkHealth::Healthy},
        {false, 0, max, min, hour, LinkHealth::Healthy},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(services::scrobbling::judge_health(c.broken, c.uncertain, c.oldest, c.now,
                                                     c.stale_after),
                  c.expected)
            << c.broken << " " << c.uncertain << " " << c.oldest.value_or(-1) << " " << c.now;
    }
}

TEST(LastfmJourney, QueryTokenIsTheOneNonEmptyTokenPair) {
    const struct {
        std::optional<std::string_view> query;
        std::optional<std::string> token;
    } cases[] = {
        {std::nullopt, std::nullopt},      {"", std::nullopt},
        {"token=tok-9Z", "tok-9Z"},        {"a=1&token=t%2Bk+x&b=2", "t+k x"},
        {"token=", std::nullopt},          {"token", std::nullopt},
        {"token=a&token=b", std::nullopt}, {"token=&token=b", std::nullopt},
        {"Token=a", std::nullopt},         {"tokens=a", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(services::scrobbling::query_token(c.query), c.token)
            << c.query.value_or("(none)");
    }
}

TEST(LastfmJourney, CookieTextsAndTheRedirect) {
    EXPECT_EQ(services::scrobbling::opening_cookie("abc", true),
              "tarnwick_lastfm_journey=abc; Path=/api/v2/scrobble-links/lastfm/callback/; "
              "HttpOnly; SameSite=Lax; Max-Age=720; Secure");
    EXPECT_EQ(services::scrobbling::clearing_cookie(false),
              "tarnwick_lastfm_journey=; Path=/api/v2/scrobble-links/lastfm/callback/; HttpOnly; "
              "SameSite=Lax; Max-Age=0");
    EXPECT_EQ(services::scrobbling::settings_location("fm.2"),
              "/settings/scrobbling?linked=lastfm&destination=fm.2");
}

// The counters are read per link on every listing: they must come from the outbox index, never
// from a scan of the whole queue.
TEST(ScrobbleHealth, CountersAreAnsweredFromTheLinkIndex) {
    storage::testing::TempDir dir;
    const auto db = storage::testing::migrated_database(dir / "tarnwick.db");
    auto conn = db.acquire();
    auto plan =
        conn->prepare("EXPLAIN QUERY PLAN " + std::string(services::scrobbling::link_counters_sql));
    std::string details;
    while (plan.step()) {
        details += std::string(plan.row().text("detail")) + "\n";
    }
    EXPECT_NE(details.find("USING INDEX scrobble_outbox_link_idx (link_id=? AND state=?)"),
              std::string::npos)
        << details;
    EXPECT_EQ(details.find("SCAN"), std::string::npos) << details;
}

} // namespace
} // namespace tarnwick
