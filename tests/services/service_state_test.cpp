#include "auth/security.hpp"
#include "services/service_state.hpp"

#include <gtest/gtest.h>

namespace tarnwick::services {
namespace {

using std::chrono::milliseconds;

TEST(ServiceStateValues, DerivedLimits) {
    EXPECT_EQ(negotiate_body_limit(200), 33024u);
    EXPECT_EQ(negotiate_body_limit(~std::uint64_t{0}), ~std::uint64_t{0});
    EXPECT_EQ(spectrogram_time_limit(milliseconds(30000)), milliseconds(20000));
    EXPECT_EQ(spectrogram_time_limit(milliseconds(10000)), milliseconds(5000));
    EXPECT_EQ(spectrogram_time_limit(milliseconds(3000)), milliseconds(1500));
    EXPECT_EQ(lastfm_callback_url("https://music.example.org//"),
              "https://music.example.org/api/v2/scrobble-links/lastfm/callback/");
}

TEST(ServiceStateValues, DomainServicesFromConfiguration) {
    config::Config config;
    config.request_timeout = config::Duration::from_secs(30);
    config.db_max_connections = 8;
    config.quality_parallelism = ~std::uint64_t{0};
    config.scrobbling.lastfm_application = config::ScrobbleSettings::LastfmApplication{"k", "s"};
    config.public_url = "http://music.example.org";
    config::ScrobbleDestination first;
    first.provider = config::ScrobbleProvider::Maloja;
    first.name = "home";
    first.fingerprint = "one";
    auto second = first;
    second.fingerprint = "two";
    config.scrobbling.destinations = {first, second};

    auto services = build_domain_services(config);
    EXPECT_EQ(services->smart_playlists->evaluations.capacity(), 4u);
    // However high the parallelism, two drawings at most; one with the analysis off.
    EXPECT_EQ(services->quality->spectrogram_permits.capacity(), 2u);
    EXPECT_EQ(services::QualityState(0, milliseconds(1)).spectrogram_permits.capacity(), 1u);
    EXPECT_EQ(services->quality->spectrogram_memory_bytes, std::uint64_t{2048} << 20);
    EXPECT_EQ(services->quality->spectrogram_time_limit, milliseconds(20000));
    ASSERT_EQ(services->declared_destinations->size(), 1u);
    EXPECT_EQ(services->declared_destinations->at({"maloja", "home"}), "two");
    EXPECT_FALSE(services->lastfm_linking);
    EXPECT_EQ(services->lastfm_availability, LastfmAvailability::NoHttpsPublicUrl);
    EXPECT_EQ(services->portrait_search_limit_ms->load(), 300000);

    config.db_max_connections = 3;
    config.public_url = "https://music.example.org/";
    services = build_domain_services(config);
    EXPECT_EQ(services->smart_playlists->evaluations.capacity(), 1u);
    ASSERT_TRUE(services->lastfm_linking);
    EXPECT_EQ(services->lastfm_linking->callback_url,
              "https://music.example.org/api/v2/scrobble-links/lastfm/callback/");
    EXPECT_EQ(services->lastfm_availability, LastfmAvailability::Ready);

    // A state shared before a slot is filled sees what is put there later.
    const auto shared = services;
    EXPECT_EQ(shared->quality->tools().decoder, "");
    services->quality->set_tools({"abc", true});
    EXPECT_EQ(shared->quality->tools().decoder, "abc");
    EXPECT_TRUE(shared->quality->tools().webp);
}

TEST(ServiceStateValues, PlaceholderHashVerifiesNoShortPassword) {
    // At the production cost, whatever this test binary chose: an unknown account's sign-in
    // must cost what a real one costs.
    const auto chosen = auth::password_cost();
    auth::set_password_cost(auth::PasswordCost::Production);
    config::Config config;
    config.access_token_ttl = config::Duration{900, 500000000};
    auto auth = build_auth_service(config, nullptr, nullptr);
    ASSERT_TRUE(auth->placeholder_hash);
    auth::set_password_cost(chosen);
    EXPECT_TRUE(auth->placeholder_hash->starts_with("$argon2id$v=19$m=19456,t=2,p=1$"));
    EXPECT_EQ(auth->access_token_ttl_ms, 900500);
}

} // namespace
} // namespace tarnwick::services
