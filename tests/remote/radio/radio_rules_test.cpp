// Station addresses and the hourly budget of station-image fetches.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "remote/radio/radio_stations.hpp"
#include "util/service_error.hpp"

namespace tarnwick::remote::radio {
namespace {

bool refused(std::string_view text) {
    try {
        validate_http_url(text);
        return false;
    } catch (const util::ServiceError& error) {
        return error.kind() == util::ServiceError::Kind::Invalid;
    }
}

TEST(RadioAddresses, CheckedAndKeptAsTyped) {
    const std::string at_limit = "https://h.example/" + std::string(2048 - 18, 'a');
    // 2048 characters, most of them three bytes long.
    std::string wide = "https://h.example/";
    while (wide.size() < 18 + 3 * (2048 - 18)) {
        wide += "\xe2\x82\xac";
    }
    const struct {
        std::string text;
        std::optional<std::string> kept; // nothing: refused
    } cases[] = {
        {"  https://radio.example/s  ", "https://radio.example/s"},
        {" HTTP://Example.ORG/s ", "HTTP://Example.ORG/s"},
        {"\xe3\x80\x80http://a/s\xc2\xa0", "http://a/s"},
        {at_limit, at_limit},
        {at_limit + "a", std::nullopt},
        {wide, wide},
        {wide + "\xe2\x82\xac", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"http://", std::nullopt},
        {"/relative/s", std::nullopt},
        {"ftp://x/s", std::nullopt},
        {"javascript:alert(1)", std::nullopt},
        {"data:audio/mp3;base64,AA", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"http://u:p@10.0.0.1:8/s", "http://u:p@10.0.0.1:8/s"}, // judged only when fetched
    };
    for (const auto& c : cases) {
        if (c.kept) {
            EXPECT_EQ(validate_http_url(c.text), *c.kept) << c.text;
        } else {
            EXPECT_TRUE(refused(c.text)) << c.text;
        }
    }
    EXPECT_EQ(validate_optional_url(std::nullopt), std::nullopt);
    EXPECT_EQ(validate_optional_url(std::string()), std::nullopt);
    EXPECT_EQ(validate_optional_url(std::string("  \t ")), std::nullopt);
    EXPECT_EQ(validate_optional_url(std::string(" https://a/ ")), "https://a/");
    EXPECT_THROW(validate_optional_url(std::string("not an address")), util::ServiceError);
}

const util::Uuid kAnn = *util::Uuid::parse("11111111-2222-4333-8444-555555555555");
const util::Uuid kBob = *util::Uuid::parse("21111111-2222-4333-8444-555555555555");

TEST(RadioImageBudget, TenInAFixedHour) {
    services::artwork::ArtworkFetchBudget budget;
    const std::int64_t t0 = 1'000'000'000;
    struct Step {
        const util::Uuid* account;
        std::int64_t at;
        bool admitted;
    };
    std::vector<Step> steps;
    for (int i = 0; i < 10; ++i) {
        steps.push_back({&kAnn, t0 + i * 60000, true}); // the 10th is admitted
    }
    steps.push_back({&kAnn, t0 + 3599999, false}); // the 11th is refused
    steps.push_back({&kBob, t0 + 3599999, true});  // another account has its own
    steps.push_back({&kAnn, t0 - 5000, false});    // a clock gone back stays inside
    steps.push_back({&kAnn, t0 + 3600000, true});  // an hour after the first: new window
    for (int i = 0; i < 9; ++i) {
        steps.push_back({&kAnn, t0 + 3600000 + 1, true});
    }
    steps.push_back({&kAnn, t0 + 7199999, false});
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(allow_artwork_fetch(budget, *steps[i].account, steps[i].at), steps[i].admitted)
            << "step " << i;
    }
    // Refusals counted nothing and did not move the window.
    EXPECT_TRUE(allow_artwork_fetch(budget, kAnn, t0 + 7200000));
    EXPECT_TRUE(allow_artwork_fetch(budget, kAnn, std::numeric_limits<std::int64_t>::max()));
    EXPECT_TRUE(allow_artwork_fetch(budget, kBob, std::numeric_limits<std::int64_t>::min()));
}

TEST(RadioImageBudget, SixtyFourThreadsNeverAdmitAnEleventh) {
    services::artwork::ArtworkFetchBudget budget;
    std::atomic<int> admitted{0};
    std::atomic<bool> go{false};
    std::vector<std::jthread> threads;
    for (int t = 0; t < 64; ++t) {
        threads.emplace_back([&] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            for (int i = 0; i < 50; ++i) {
                if (allow_artwork_fetch(budget, kAnn, 42)) {
                    ++admitted;
                }
            }
        });
    }
    go = true;
    threads.clear();
    EXPECT_EQ(admitted.load(), 10);
}

} // namespace
} // namespace tarnwick::remote::radio
