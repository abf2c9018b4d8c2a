// The update check's rules: strict versions and their precedence, manifest decoding and
// validation, the status under each policy and stored answer, and an answer whose
// administrator is demoted while it waits for the write lock.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "util/service_error_support.hpp"

#include "catalog/reads_fixture.hpp"
#include "services/server/update_check.hpp"

namespace tarnwick::services::server {
namespace {

using Kind = util::ServiceError::Kind;
using tarnwick::testing::failure_of;
using util::Uuid;

TEST(UpdateCheckVersions, StrictGrammarAndPrecedence) {
    for (const std::string_view text :
         {"", "1", "1.2", "v1.2.3", "01.2.3", "1.02.3", "1.2.03", " 1.2.3", "1.2.3 ", "1.2.3-",
          "1.2.3-01", "1.2.3-a..b", "1.2.3+", "1.2.3+a..b", "1.2.3-a_b", "1.2.3.4",
          "18446744073709551616.0.0", "-1.2.3"}) {
        EXPECT_EQ(parse_version(text), std::nullopt) << text;
    }
    for (const std::string_view text :
         {"0.0.0", "2.4.0", "1.2.3-0", "1.2.3-rc.1", "1.2.3-0a.-x", "1.2.3+build.007",
          "1.2.3-alpha+001", "18446744073709551615.0.0"}) {
        const auto parsed = parse_version(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(parsed->text(), text);
    }
    // Each pair: the first is newer than the second, and not the other way round.
    const std::pair<std::string_view, std::string_view> newer[] = {
        {"2.10.0", "2.9.0"},
        {"3.0.0", "2.99.99"},
        {"2.4.1", "2.4.0"},
        {"2.4.1-rc.1", "2.4.0"},
        {"2.5.0", "2.5.0-rc.1"},
        {"1.0.0-alpha.1", "1.0.0-alpha"},
        {"1.0.0-alpha.beta", "1.0.0-alpha.1"},
        {"1.0.0-beta", "1.0.0-alpha.beta"},
        {"1.0.0-beta.11", "1.0.0-beta.2"},
        {"1.0.0-rc.1", "1.0.0-beta.11"},
        {"1.0.0-a", "1.0.0-999"},
    };
    for (const auto& [a, b] : newer) {
        EXPECT_TRUE(is_newer(*parse_version(a), *parse_version(b))) << a << " > " << b;
        EXPECT_FALSE(is_newer(*parse_version(b), *parse_version(a))) << b << " > " << a;
    }
    // Equal precedence is not newer; build metadata is ignored.
    EXPECT_FALSE(is_newer(*parse_version("2.5.0+build.7"), *parse_version("2.5.0")));
    EXPECT_FALSE(is_newer(*parse_version("2.4.0"), current_version()));
    EXPECT_EQ(channel_of(current_version()), Channel::Stable);
    EXPECT_EQ(channel_of(*parse_version("2.5.0-rc.1")), Channel::Beta);
}

TEST(UpdateCheckManifests, DecodingAndValidationInOrder) {
    const std::string page = R"("page":"https://example.org/r/2.5.0")";
    const auto body = [&](const std::string& version, const std::string& tag,
                          const std::string& rest = "") {
        return R"({"version":")" + version + R"(","tag":")" + tag +
               R"(","published_at":"2026-12-01T10:00:00Z",)" + page + rest + "}";
    };
    struct Case {
        std::string name;
        std::string text;
        Channel channel;
        bool decodes;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"valid", body("2.5.0", "v2.5.0"), Channel::Stable, true, true},
        {"notes null and other members", body("2.5.0", "v2.5.0", R"(,"notes":null,"x":[1,{}])"),
         Channel::Stable, true, true},
        {"notes address", body("2.5.0", "v2.5.0", R"(,"notes":"http://example.org/n")"),
         Channel::Stable, true, true},
        {"pre-release on beta", body("2.5.0-rc.1", "v2.5.0-rc.1"), Channel::Beta, true, true},
        {"bad version", body("v2.5.0", "vv2.5.0"), Channel::Stable, true, false},
        {"tag without v", body("2.5.0", "2.5.0"), Channel::Stable, true, false},
        {"tag differs", body("2.5.0", "v2.5.00"), Channel::Stable, true, false},
        {"pre-release on stable", body("2.5.0-rc.1", "v2.5.0-rc.1"), Channel::Stable, true, false},
        {"ftp page",
         R"({"version":"2.5.0","tag":"v2.5.0","published_at":"x","page":"ftp://example.org/"})",
         Channel::Stable, true, false},
        {"notes not an address", body("2.5.0", "v2.5.0", R"(,"notes":"# Notes")"), Channel::Stable,
         true, false},
        {"member twice", body("2.5.0", "v2.5.0", R"(,"tag":"v2.5.0")"), Channel::Stable, false,
         false},
        {"member of another type", body("2.5.0", "v2.5.0", R"(,"notes":7)"), Channel::Stable, false,
         false},
        {"missing member", R"({"version":"2.5.0","tag":"v2.5.0","published_at":"x"})",
         Channel::Stable, false, false},
        {"trailing text", body("2.5.0", "v2.5.0") + " x", Channel::Stable, false, false},
        {"empty", "", Channel::Stable, false, false},
        {"not an object", "[]", Channel::Stable, false, false},
    };
    for (const auto& c : cases) {
        const auto manifest = decode_manifest(c.text);
        EXPECT_EQ(manifest.has_value(), c.decodes) << c.name;
        if (manifest) {
            EXPECT_EQ(validate_manifest(*manifest, c.channel), c.valid) << c.name;
        }
    }
    const auto kept = decode_manifest(body("2.5.0", "v2.5.0", " \n"));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->published_at, "2026-12-01T10:00:00Z");
    EXPECT_EQ(kept->notes, std::nullopt);
}

TEST(UpdateCheckWake, AtMostOnePendingWake) {
    WakeSignal wake;
    std::stop_source stop;
    const auto soon = [] {
        return std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    };
    EXPECT_FALSE(wake.wait_until(stop.get_token(), soon()));
    wake.notify();
    wake.notify();
    EXPECT_TRUE(wake.wait_until(stop.get_token(), soon()));
    EXPECT_FALSE(wake.wait_until(stop.get_token(), soon()));
    auto waiting = std::async(std::launch::async, [&] {
        return wake.wait_until(stop.get_token(),
                               std::chrono::steady_clock::now() + std::chrono::seconds(30));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop.request_stop();
    EXPECT_FALSE(waiting.get());
}

class UpdateCheckService : public ::testing::Test {
protected:
    UpdateCheckService() {
        admin = cat.account("root");
        cat.exec("UPDATE account SET role = 'admin' WHERE id = ?", {admin.to_string()});
        user = cat.account("ann");
    }
    Context context(Policy policy) { return {cat.db(), policy, state, wake}; }
    std::int64_t rows() {
        auto conn = cat.db().acquire();
        return conn->prepare("SELECT COUNT(*) FROM instance_update_check")
            .scalar_int()
            .value_or(-1);
    }

    reads_test::Catalogue cat;
    UpdateCheckState state;
    WakeSignal wake;
    Uuid admin;
    Uuid user;
};

TEST_F(UpdateCheckService, StatusUnderEachPolicyAndAnswer) {
    const auto newer = *decode_manifest(
        R"({"version":"2.5.0","tag":"v2.5.0","published_at":"t","page":"https://e.org/"})");
    state.record_success({newer, *parse_version("2.5.0")}, 1000);
    state.record_failure(UpdateCheckFailure::Status, 2000);

    auto seen = status(context(Policy::Ask), admin);
    EXPECT_EQ(seen.decision, std::nullopt);
    EXPECT_FALSE(seen.enabled);
    EXPECT_EQ(seen.latest.has_value(), false);
    EXPECT_FALSE(seen.update_available);
    EXPECT_EQ(seen.checked_at, 2000);
    EXPECT_EQ(seen.failure, UpdateCheckFailure::Status);
    EXPECT_EQ(seen.current, "2.4.0");
    EXPECT_EQ(seen.channel, Channel::Stable);

    seen = decide(context(Policy::Ask), admin, true);
    EXPECT_EQ(seen.decision, true);
    EXPECT_TRUE(seen.enabled);
    ASSERT_TRUE(seen.latest);
    EXPECT_EQ(seen.latest->version, "2.5.0");
    EXPECT_TRUE(seen.update_available);
    EXPECT_TRUE(wake.wait_until({}, std::chrono::steady_clock::now()));

    seen = decide(context(Policy::Ask), admin, false);
    EXPECT_EQ(seen.decision, false);
    EXPECT_FALSE(seen.enabled);
    EXPECT_FALSE(seen.latest);
    EXPECT_EQ(seen.checked_at, 2000);
    EXPECT_FALSE(wake.wait_until({}, std::chrono::steady_clock::now()));
    EXPECT_EQ(rows(), 1);

    seen = status(context(Policy::On), admin);
    EXPECT_EQ(seen.decision, std::nullopt);
    EXPECT_TRUE(seen.enabled);
    EXPECT_TRUE(seen.update_available);
    seen = status(context(Policy::Off), admin);
    EXPECT_EQ(seen.decision, std::nullopt);
    EXPECT_FALSE(seen.enabled);
    EXPECT_FALSE(seen.latest);

    EXPECT_EQ(failure_of([&] { decide(context(Policy::On), admin, true); }), Kind::Conflict);
    EXPECT_EQ(failure_of([&] { decide(context(Policy::Off), admin, true); }), Kind::Conflict);
    EXPECT_EQ(failure_of([&] { status(context(Policy::Ask), user); }), Kind::Forbidden);
    EXPECT_EQ(failure_of([&] { decide(context(Policy::Ask), user, true); }), Kind::Forbidden);
    auto conn = cat.db().acquire();
    EXPECT_EQ(conn->prepare("SELECT enabled || ' ' || decided_by FROM instance_update_check")
                  .scalar_text(),
              "0 " + admin.to_string());
}

TEST_F(UpdateCheckService, AnAdministratorDemotedWhileWaitingDecidesNothing) {
    std::optional<std::future<std::optional<Kind>>> answer;
    {
        auto guard = storage::write_lock(cat.db());
        answer = std::async(std::launch::async, [&] {
            return failure_of([&] { decide(context(Policy::Ask), admin, true); });
        });
        while (storage::write_lock_queue(cat.db()) < 2) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        auto conn = cat.db().acquire();
        conn->exec("UPDATE account SET role = 'user' WHERE id = '" + admin.to_string() + "'");
    }
    EXPECT_EQ(answer->get(), Kind::Forbidden);
    EXPECT_EQ(rows(), 0);
    EXPECT_FALSE(wake.wait_until({}, std::chrono::steady_clock::now()));
}

} // namespace
} // namespace tarnwick::services::server
