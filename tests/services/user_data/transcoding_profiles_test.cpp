#include "services/user_data/transcoding_profiles.hpp"

#include "catalog/reads_fixture.hpp"
#include "util/log_capture.hpp"
#include "util/service_error.hpp"

#include <gtest/gtest.h>

namespace tarnwick::services::user_data {
namespace {

using reads_test::Catalogue;
using util::Uuid;

class TranscodingProfiles : public ::testing::Test {
protected:
    void SetUp() override {
        alice = cat.account("alice");
        bob = cat.account("bob");
    }
    std::optional<storage::rows::TranscodeTarget> lookup(std::optional<std::int64_t> source,
                                                         std::optional<std::string_view> client,
                                                         const Uuid* account = nullptr) {
        return profile_for_client(cat.db(), seen, source, account ? *account : alice, client);
    }

    Catalogue cat;
    SeenClientRegistry seen;
    Uuid alice;
    Uuid bob;
};

constexpr storage::rows::TranscodeTarget mp3_192{json::TranscodeFormat::Mp3, 192};

TEST_F(TranscodingProfiles, OverridesBeatTheDefaultAndTheCeilingSparesLighterFiles) {
    EXPECT_EQ(lookup(std::nullopt, std::nullopt), std::nullopt);
    EXPECT_TRUE(list_profiles(cat.db(), alice).empty());

    write_profile(cat.db(), alice, "", "mp3", 192, 10);
    write_profile(cat.db(), alice, "DSub", "raw", std::nullopt, 11);
    write_profile(cat.db(), bob, "", "opus", 64, 12);

    const std::string too_long(121, 'd'); // the table holds views, so the text lives here
    const struct {
        std::optional<std::int64_t> source;
        std::optional<std::string_view> client;
        std::optional<storage::rows::TranscodeTarget> expected;
    } cases[] = {
        {std::nullopt, std::nullopt, mp3_192},
        {std::nullopt, "dsub", std::nullopt}, // the override, matched ignoring case
        {320, "  DSUB ", std::nullopt},       // trimmed too
        {320, "Symfonium", mp3_192},          // any other client gets the default
        {128, std::nullopt, std::nullopt},    // already under the ceiling
        {192, std::nullopt, std::nullopt},    // at the ceiling
        {320, std::nullopt, mp3_192},
        {320, "   ", mp3_192},    // a blank name is no client
        {320, too_long, mp3_192}, // so is one over 120 characters
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lookup(c.source, c.client), c.expected) << c.client.value_or("(none)");
    }
    EXPECT_EQ(lookup(std::nullopt, std::nullopt, &bob),
              (storage::rows::TranscodeTarget{json::TranscodeFormat::Opus, 64}));
}

TEST_F(TranscodingProfiles, LookupsRecordUsableClientNamesMostRecentLast) {
    const std::string longest(120, 'x');
    for (std::string_view name : {"dsub", " Symfonium ", "   ", "DSub"}) {
        lookup(std::nullopt, name);
    }
    lookup(std::nullopt, std::string(121, 'y'));
    lookup(std::nullopt, longest);
    EXPECT_EQ(seen_clients(seen, alice), (std::vector<std::string>{"Symfonium", "DSub", longest}));
    EXPECT_TRUE(seen_clients(seen, bob).empty());

    // The seventeenth distinct name pushes out the oldest.
    for (int i = 0; i < 17; ++i) {
        note_seen_client(seen, bob, "client " + std::to_string(i));
    }
    const auto names = seen_clients(seen, bob);
    ASSERT_EQ(names.size(), SeenClientRegistry::max_names);
    EXPECT_EQ(names.front(), "client 1");
    EXPECT_EQ(names.back(), "client 16");
}

TEST_F(TranscodingProfiles, AnUnknownStoredFormatIsIgnoredWithAWarning) {
    // The column check refuses such a row; it can still come from a database edited by hand.
    {
        auto conn = cat.db().acquire(); // the pragma holds for this connection only
        conn->prepare("PRAGMA ignore_check_constraints=ON").run();
        conn->prepare("INSERT INTO transcoding_profile (user_id, client, format, bitrate, "
                      "updated_at) VALUES (?, '', 'flac', 192, 1)")
            .bind(1, alice.to_string())
            .run();
        conn->prepare("PRAGMA ignore_check_constraints=OFF").run();
    }
    test::LogCapture logs;
    EXPECT_EQ(lookup(std::nullopt, std::nullopt), std::nullopt);
    EXPECT_EQ(logs.count("ignoring a transcoding profile of an unknown format"), 1u);
}

TEST_F(TranscodingProfiles, WritesReplaceAndListInOrderWithinTheRowLimit) {
    const auto stored = write_profile(cat.db(), alice, "dsub", "opus", 96, 5);
    EXPECT_EQ(stored.client, "dsub");
    EXPECT_EQ(stored.bitrate, 96u);
    // Another letter case addresses the same row and keeps its own spelling.
    const auto rewritten = write_profile(cat.db(), alice, "DSub", "raw", std::nullopt, 6);
    EXPECT_EQ(rewritten.client, "DSub");
    EXPECT_EQ(rewritten.format, "raw");
    EXPECT_EQ(rewritten.bitrate, std::nullopt);
    EXPECT_EQ(rewritten.updated_at, 6);

    write_profile(cat.db(), alice, "", "aac", 128, 7);
    write_profile(cat.db(), alice, "audinaut", "mp3", 320, 8);
    std::vector<std::optional<std::string>> clients;
    for (const auto& item : list_profiles(cat.db(), alice)) {
        clients.push_back(item.client);
    }
    EXPECT_EQ(clients, (std::vector<std::optional<std::string>>{std::nullopt, "audinaut", "DSub"}));

    for (auto i = static_cast<std::int64_t>(clients.size()); i < max_rows; ++i) {
        write_profile(cat.db(), alice, "c" + std::to_string(i), "mp3", 192, 9);
    }
    try {
        write_profile(cat.db(), alice, "one too many", "mp3", 192, 10);
        ADD_FAILURE() << "a 33rd row was written";
    } catch (const util::ServiceError& e) {
        EXPECT_EQ(e.kind(), util::ServiceError::Kind::Conflict);
    }
    // A row that exists can always be rewritten; another account is not counted.
    EXPECT_EQ(write_profile(cat.db(), alice, "AUDINAUT", "opus", 64, 11).bitrate, 64u);
    write_profile(cat.db(), bob, "x", "mp3", 192, 12);
    EXPECT_EQ(list_profiles(cat.db(), alice).size(), static_cast<std::size_t>(max_rows));

    delete_profile(cat.db(), alice, "audinaut");
    delete_profile(cat.db(), alice, "never there");
    delete_profile(cat.db(), alice, "");
    EXPECT_EQ(list_profiles(cat.db(), alice).size(), static_cast<std::size_t>(max_rows - 2));
    EXPECT_EQ(list_profiles(cat.db(), bob).size(), 1u);
}

TEST(ProfileWrites, ClientFormatAndBitRateAreCheckedBeforeTheStore) {
    struct Case {
        std::optional<std::string_view> client;
        std::string_view format;
        std::optional<std::uint32_t> bitrate;
        std::optional<ProfileWrite> expected; // nothing: refused as invalid
    };
    const std::string long_name(121, 'n');
    const std::string longest(120, 'n');
    const Case cases[] = {
        {std::nullopt, "mp3", std::nullopt, ProfileWrite{"", "mp3", 192}},
        {std::nullopt, "aac", std::nullopt, ProfileWrite{"", "aac", 192}},
        {std::nullopt, "opus", std::nullopt, ProfileWrite{"", "opus", 128}},
        {std::nullopt, "opus", 32, ProfileWrite{"", "opus", 32}},
        {std::nullopt, "mp3", 512, ProfileWrite{"", "mp3", 512}},
        {"  DSub  ", "raw", std::nullopt, ProfileWrite{"DSub", "raw", std::nullopt}},
        {longest, "mp3", std::nullopt, ProfileWrite{longest, "mp3", 192}},
        {std::nullopt, "raw", std::nullopt, std::nullopt}, // the default always transcodes
        {"DSub", "raw", 128, std::nullopt},
        {std::nullopt, "mp3", 31, std::nullopt},
        {std::nullopt, "mp3", 0, std::nullopt},
        {std::nullopt, "aac", 513, std::nullopt},
        {std::nullopt, "MP3", std::nullopt, std::nullopt},
        {std::nullopt, " mp3", std::nullopt, std::nullopt},
        {std::nullopt, "flac", std::nullopt, std::nullopt},
        {"   ", "mp3", std::nullopt, std::nullopt},
        {"", "mp3", std::nullopt, std::nullopt},
        {long_name, "mp3", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string label =
            std::string(c.client.value_or("(none)")) + "/" + std::string(c.format);
        if (!c.expected) {
            EXPECT_THROW(checked_write(c.client, c.format, c.bitrate), util::ServiceError) << label;
            continue;
        }
        const auto write = checked_write(c.client, c.format, c.bitrate);
        EXPECT_EQ(write.client, c.expected->client) << label;
        EXPECT_EQ(write.format, c.expected->format) << label;
        EXPECT_EQ(write.bitrate, c.expected->bitrate) << label;
    }
}

} // namespace
} // namespace tarnwick::services::user_data
