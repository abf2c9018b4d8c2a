// The radio station services against a local image host: the three states of the image address
// on a replacement, the fetch only after the budget, the per-account list and its ceiling.

#include <gtest/gtest.h>

#include <fstream>

#include "core/hashing.hpp"
#include "remote/radio/radio_stations.hpp"
#include "remote/stub_http.hpp"
#include "state/app_state.hpp"
#include "storage/database_test_support.hpp"
#include "util/log_capture.hpp"
#include "util/service_error.hpp"

namespace tarnwick::remote::radio {
namespace {

using test::StubHttp;
using test::StubReply;

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "station";
const util::Uuid kOwner = *util::Uuid::parse("6a1c0d2e-8d9b-4c1e-a1f2-3b4c5d6e7f81");
const util::Uuid kOther = *util::Uuid::parse("6a1c0d2e-8d9b-4c1e-a1f2-3b4c5d6e7f82");

json::PatchValue<std::string> image(std::optional<std::string> text) {
    json::PatchValue<std::string> out;
    out.state = text ? json::PatchValue<std::string>::State::Value
                     : json::PatchValue<std::string>::State::Null;
    out.value = text.value_or("");
    return out;
}

util::ServiceError::Kind failure_of(const std::function<void()>& step) {
    try {
        step();
    } catch (const util::ServiceError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no failure";
    return util::ServiceError::Kind::Database;
}

class Stations : public ::testing::Test {
protected:
    Stations()
        : db_(storage::testing::migrated_database(dir_ / "tarnwick.db")),
          stub_([](const std::string&) {
              return StubReply{"HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                               std::to_string(kPng.size()) + "\r\nConnection: close\r\n\r\n" +
                               kPng};
          }) {
        state_.db = std::make_shared<storage::Database>(db_);
        state_.services = std::make_shared<services::DomainServices>();
        state_.services->remote_artwork.allow_loopback = true; // the images come from here
        state_.artwork_dir = dir_ / "artwork";
        std::filesystem::create_directories(state_.artwork_dir);
        for (const auto& [id, name] : {std::pair{kOwner, "owner"}, std::pair{kOther, "other"}}) {
            db_.acquire()->exec("INSERT INTO account (id, username, password_hash, role, "
                                "disabled, created_at, updated_at) VALUES ('" +
                                id.to_string() + "', '" + name + "', 'x', 'user', 0, 1, 1)");
        }
    }

    StationInput input(std::string name, json::PatchValue<std::string> image_url = {}) const {
        return StationInput{std::move(name), " https://radio.example/live ", std::nullopt,
                            std::move(image_url)};
    }

    std::string address(const std::string& path) const { return stub_.origin() + path; }

    storage::testing::TempDir dir_;
    storage::Database db_;
    state::AppState state_;
    StubHttp stub_;
};

TEST_F(Stations, ReplacementKeepsClearsOrReplacesTheImage) {
    const std::string stored_hash = core::extract::hash_bytes(kPng);
    const struct {
        const char* label;
        json::PatchValue<std::string> image_url;
        std::optional<std::string> expected_url; // "@" stands for the stored address
        bool expect_hash;
        std::size_t fetches;
    } cases[] = {
        {"absent", json::PatchValue<std::string>(), "@", true, 0},
        {"null", image(std::nullopt), std::nullopt, false, 0},
        {"blank", image("   "), std::nullopt, false, 0},
        {"same text", image("@"), "@", true, 0},
        {"new text", image("/other.png"), "/other.png", true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto created =
            create_station(state_, kOwner, input("Jazz", image(address("/logo.png"))));
        ASSERT_EQ(created.artwork_hash, stored_hash);
        const std::size_t before = stub_.request_count();

        auto patch = c.image_url;
        if (patch.has_value() && patch.value == "@") {
            patch.value = address("/logo.png");
        } else if (patch.has_value() && patch.value.starts_with("/")) {
            patch.value = address(patch.value);
        }
        const auto replaced = update_station(state_, kOwner, created.id, input(" Blues ", patch));
        EXPECT_EQ(replaced.name, "Blues");
        EXPECT_EQ(replaced.stream_url, "https://radio.example/live");
        std::optional<std::string> expected = c.expected_url;
        if (expected) {
            expected = address(*expected == "@" ? "/logo.png" : *expected);
        }
        EXPECT_EQ(replaced.image_url, expected);
        EXPECT_EQ(replaced.artwork_hash.has_value(), c.expect_hash);
        EXPECT_EQ(stub_.request_count() - before, c.fetches);
        EXPECT_EQ(replaced.created_at, created.created_at);
    }
}

TEST_F(Stations, SameAddressWithoutItsArtworkIsFetchedAgain) {
    const auto created = create_station(state_, kOwner, input("Jazz", image(address("/logo.png"))));
    ASSERT_TRUE(created.artwork_hash);
    std::filesystem::remove_all(state_.artwork_dir);
    std::filesystem::create_directories(state_.artwork_dir);
    const std::size_t before = stub_.request_count();
    const auto again =
        update_station(state_, kOwner, created.id, input("Jazz", image(address("/logo.png"))));
    EXPECT_EQ(stub_.request_count() - before, 1u);
    EXPECT_EQ(again.artwork_hash, created.artwork_hash);
}

TEST_F(Stations, TheEleventhImageOfTheHourIsNotFetched) {
    test::LogCapture log;
    const auto created = create_station(state_, kOwner, input("Jazz"));
    for (int i = 1; i <= 11; ++i) {
        const auto saved = update_station(state_, kOwner, created.id,
                                          input("Jazz", image(address("/" + std::to_string(i)))));
        EXPECT_EQ(saved.image_url, address("/" + std::to_string(i)));
        EXPECT_EQ(saved.artwork_hash.has_value(), i <= 10) << i;
    }
    EXPECT_EQ(stub_.request_count(), 10u);
    EXPECT_EQ(log.count("hourly budget spent"), 1u);
    // Another account has its own hour.
    const auto other = create_station(state_, kOther, input("Mine", image(address("/x"))));
    EXPECT_TRUE(other.artwork_hash);

    // Switched off, the budget is not even asked.
    state_.services->remote_artwork.enabled = false;
    const auto off =
        update_station(state_, kOwner, created.id, input("Jazz", image(address("/y"))));
    EXPECT_FALSE(off.artwork_hash);
    EXPECT_EQ(log.count("hourly budget spent"), 1u);
}

TEST_F(Stations, AnImageOnThisMachineIsRefusedWithoutTheException) {
    test::LogCapture log;
    state_.services->remote_artwork.allow_loopback = false;
    const auto created = create_station(state_, kOwner, input("Jazz", image(address("/l.png"))));
    EXPECT_EQ(created.image_url, address("/l.png"));
    EXPECT_FALSE(created.artwork_hash);
    EXPECT_EQ(stub_.request_count(), 0u);
    EXPECT_EQ(log.count("image address not allowed"), 1u);
}

TEST_F(Stations, InputChecksAndOwnership) {
    const auto created = create_station(state_, kOwner, input("Jazz"));
    const std::string two_hundred(200, 'n');
    EXPECT_EQ(update_station(state_, kOwner, created.id, input(" " + two_hundred + " ")).name,
              two_hundred);
    const struct {
        const char* label;
        StationInput input;
    } refused[] = {
        {"201 characters", input(two_hundred + "n")},
        {"blank name", input("   ")},
        {"ftp stream", StationInput{"A", "ftp://x", std::nullopt, {}}},
        {"bad homepage", StationInput{"A", "http://a/s", "not an address", {}}},
        {"javascript image", StationInput{"A", "http://a/s", std::nullopt, image("javascript:1")}},
    };
    for (const auto& r : refused) {
        EXPECT_EQ(failure_of([&] { create_station(state_, kOwner, r.input); }),
                  util::ServiceError::Kind::Invalid)
            << r.label;
        EXPECT_EQ(failure_of([&] { update_station(state_, kOwner, created.id, r.input); }),
                  util::ServiceError::Kind::Invalid)
            << r.label;
    }
    const auto home = create_station(state_, kOwner, {"H", "http://a/s", "  ", {}});
    EXPECT_FALSE(home.homepage_url);

    EXPECT_EQ(failure_of([&] { get_station(db_, kOther, created.id); }),
              util::ServiceError::Kind::NotFound);
    EXPECT_EQ(failure_of([&] { update_station(state_, kOther, created.id, input("Mine")); }),
              util::ServiceError::Kind::NotFound);
    EXPECT_EQ(failure_of([&] { delete_station(db_, kOther, created.id); }),
              util::ServiceError::Kind::NotFound);
    EXPECT_EQ(get_station(db_, kOwner, created.id).name, two_hundred);
    delete_station(db_, kOwner, created.id);
    EXPECT_EQ(failure_of([&] { delete_station(db_, kOwner, created.id); }),
              util::ServiceError::Kind::NotFound);
}

TEST_F(Stations, ListsByNameWithoutCaseAndHoldsFiveHundred) {
    create_station(state_, kOwner, input("beta"));
    create_station(state_, kOwner, input("Alpha"));
    create_station(state_, kOther, input("Aardvark"));
    const auto listed = list_stations(db_, kOwner);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].name, "Alpha");
    EXPECT_EQ(listed[1].name, "beta");

    {
        auto conn = db_.acquire();
        conn->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 498) "
                   "INSERT INTO radio_station (id, user_id, name, stream_url, created_at, "
                   "updated_at) SELECT lower(hex(randomblob(4))) || '-0000-4000-8000-' || "
                   "printf('%012d', i), '" +
                   kOwner.to_string() + "', 'S' || i, 'http://a/s', 1, 1 FROM n");
    }
    EXPECT_EQ(failure_of([&] { create_station(state_, kOwner, input("501st")); }),
              util::ServiceError::Kind::Conflict);
    EXPECT_NO_THROW(create_station(state_, kOther, input("still room")));

    // A row that does not decode fails the whole list.
    db_.acquire()->exec("UPDATE radio_station SET id='not-a-uuid' WHERE name='beta'");
    EXPECT_EQ(failure_of([&] { list_stations(db_, kOwner); }), util::ServiceError::Kind::Database);
}

} // namespace
} // namespace tarnwick::remote::radio
