// Library, member, scan-job, folder and per-account rows, with the small builders on them.

#include <gtest/gtest.h>

#include "rows_test_support.hpp"
#include "storage/catalog/credit_parts.hpp"
#include "storage/mixes/mixes.hpp"
#include "storage/rows/library_rows.hpp"
#include "storage/rows/user_rows.hpp"
#include "util/logging.hpp"
#include "util/service_error.hpp"

namespace tarnwick {
namespace {

using rows_test::decode_error_of;
using rows_test::service_kind_of;
using rows_test::with_row;
using storage::DecodeError;

using rows_test::kId;
using rows_test::kLib;

class LibraryRows : public ::testing::Test {
protected:
    std::string access(const std::string& visibility, const std::string& role) {
        return "SELECT '" + kLib + "' AS id, 'Music' AS name, '" + visibility +
               "' AS visibility, '" + role +
               "' AS role, NULL AS last_scan_started_at, NULL AS last_scan_completed_at,"
               " 5 AS accepts_uploads, 0 AS accepts_canvas, 0 AS follow_links, 12 AS events_cursor,"
               " 'x' AS username, 3 AS created_at, '" +
               kId + "' AS user_id";
    }
    storage::Connection conn{":memory:"};
};

TEST_F(LibraryRows, AccessChecksVisibilityAndRoleTexts) {
    with_row(conn, access("shared", "manager"), [](const storage::Row& row) {
        const auto a = storage::rows::LibraryAccess::from_row(row);
        EXPECT_EQ(a.visibility, storage::rows::LibraryVisibility::Shared);
        EXPECT_EQ(a.role, storage::rows::LibraryRole::Manager);
        EXPECT_TRUE(a.accepts_uploads);
        EXPECT_FALSE(a.last_scan_started_at || a.last_scan_completed_at);
        EXPECT_EQ(a.events_cursor, 12);
    });
    with_row(conn, access("Shared", "owner"), [](const storage::Row& row) {
        EXPECT_EQ(decode_error_of([&] { storage::rows::LibraryAccess::from_row(row); }).reason(),
                  "visibility must be private or shared");
    });
    with_row(conn, access("private", "admin"), [](const storage::Row& row) {
        EXPECT_EQ(decode_error_of([&] { storage::rows::LibraryAccess::from_row(row); }).reason(),
                  "library role must be owner, manager or listener");
        // A member row keeps whatever role text it holds.
        EXPECT_EQ(storage::rows::LibraryMember::from_row(row).role, "admin");
    });
}

TEST_F(LibraryRows, ScanJobReadsStatusAsStored) {
    with_row(conn,
             "SELECT '" + kId + "' AS id, '" + kLib +
                 "' AS library_id, 'exploded' AS status, 10 AS total_files, 4 AS processed_files,"
                 " 1 AS added, 0 AS updated, 0 AS moved, 0 AS skipped, 0 AS unavailable,"
                 " NULL AS errors, 0 AS excluded, 0 AS skipped_links, NULL AS current_path,"
                 " 'm' AS message, 'ignored' AS extra",
             [](const storage::Row& row) {
                 const auto j = storage::rows::ScanJobRecord::from_row(row);
                 EXPECT_EQ(j.status, "exploded");
                 EXPECT_EQ(j.errors, 0);
                 EXPECT_FALSE(j.current_path);
                 EXPECT_EQ(j.message, "m");
             });
}

TEST_F(LibraryRows, FolderIdsFailAsInvalid) {
    auto folder = [&](const std::string& id, const std::string& parent) {
        storage::rows::FiledFolder out;
        with_row(conn,
                 "SELECT " + id + " AS id, " + parent +
                     " AS parent_id, 'F' AS name,"
                     " 2 AS track_count",
                 [&](const storage::Row& row) { out = storage::rows::FiledFolder::from_row(row); });
        return out;
    };
    EXPECT_FALSE(folder("'" + kId + "'", "NULL").parent_id);
    EXPECT_EQ(folder("'{" + kId + "}'", "'" + kLib + "'").parent_id->to_string(), kLib);
    EXPECT_EQ(folder("upper('" + kId + "')", "NULL").id.to_string(), kId);
    EXPECT_EQ(service_kind_of([&] { folder("'" + kId + "'", "''"); }),
              util::ServiceError::Kind::Invalid);
    EXPECT_EQ(service_kind_of([&] { folder("''", "NULL"); }), util::ServiceError::Kind::Invalid);
    EXPECT_EQ(service_kind_of([&] { folder("5", "NULL"); }), util::ServiceError::Kind::Database);
}

TEST(ScanJobIds, FirstBadTextFailsTheList) {
    EXPECT_EQ(storage::rows::collect_scan_job_ids({{kId, kLib}}).size(), 1u);
    EXPECT_THROW(storage::rows::collect_scan_job_ids({{kId, kLib}, {kId, "lib"}}), DecodeError);
}

class UserRows : public ::testing::Test {
protected:
    storage::Connection conn{":memory:"};
};

TEST_F(UserRows, UncertainScrobbleIdentifiersAndProviders) {
    auto scrobble = [&](const std::string& id, const std::string& provider) {
        storage::rows::UncertainScrobble out;
        with_row(conn,
                 "SELECT '" + id + "' AS public_id, '" + provider +
                     "' AS provider, NULL AS destination, 1 AS played_at, 2 AS attempts,"
                     " NULL AS last_failure, 3 AS updated_at",
                 [&](const storage::Row& row) {
                     out = storage::rows::UncertainScrobble::from_row(row);
                 });
        return out;
    };
    const auto ok = scrobble(kId, "lastfm");
    EXPECT_EQ(ok.provider, storage::rows::ScrobbleProvider::LastFm);
    EXPECT_FALSE(ok.destination);
    EXPECT_EQ(service_kind_of([&] { scrobble(kId, "LastFM"); }), util::ServiceError::Kind::Invalid);
    EXPECT_EQ(service_kind_of([&] { scrobble("x", "maloja"); }), util::ServiceError::Kind::Invalid);
}

TEST_F(UserRows, CreditDecisionKindAndParts) {
    conn.exec("CREATE TABLE d (n INTEGER, decision TEXT, parts TEXT, id TEXT, credit TEXT,"
              " username TEXT, decided_at INTEGER)");
    conn.exec("INSERT INTO d VALUES"
              " (1, 'split', '[\"A\",\"B\"]', '" +
              kId +
              "', 'A, B', 'ann', 1),"
              " (2, 'Split', NULL, '" +
              kId +
              "', 'C, D', NULL, 2),"
              " (3, '', 'not json', '" +
              kId +
              "', 'E', NULL, 3),"
              " (4, 'keep', NULL, '" +
              kId + "', 'F', NULL, 4)");
    auto stmt = conn.prepare("SELECT * FROM d ORDER BY n");
    const auto list = storage::rows::collect_credit_decisions(stmt);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].decision, storage::rows::CreditDecisionKind::Split);
    EXPECT_EQ(list[0].parts, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(list[0].decided_by, "ann");
    EXPECT_EQ(list[1].decision, storage::rows::CreditDecisionKind::Keep);
    EXPECT_EQ(list[2].decision, storage::rows::CreditDecisionKind::Keep);
    EXPECT_FALSE(list[2].parts);
    EXPECT_FALSE(list[3].decided_by);

    conn.exec("INSERT INTO d VALUES (5, 'keep', NULL, 'bad', 'G', NULL, 5)");
    auto again = conn.prepare("SELECT * FROM d ORDER BY n");
    EXPECT_EQ(service_kind_of([&] { storage::rows::collect_credit_decisions(again); }),
              util::ServiceError::Kind::Database);
    EXPECT_FALSE(storage::catalog::read_credit_parts("[\"a\", 1]"));
}

TEST_F(UserRows, RadioStationsStopAtTheFirstBadRow) {
    conn.exec("CREATE TABLE radio_station (id TEXT, name TEXT, stream_url TEXT,"
              " homepage_url TEXT, image_url TEXT, artwork_hash TEXT, created_at INTEGER,"
              " updated_at INTEGER)");
    conn.exec("INSERT INTO radio_station VALUES ('" + kId +
              "', 'One', 'https://a/s', NULL, NULL, NULL, 1, 2)");
    auto ok = conn.prepare("SELECT * FROM radio_station ORDER BY name");
    const auto stations = storage::rows::collect_radio_stations(ok);
    ASSERT_EQ(stations.size(), 1u);
    EXPECT_EQ(stations[0].stream_url, "https://a/s");
    EXPECT_FALSE(stations[0].homepage_url);
    conn.exec(
        "INSERT INTO radio_station VALUES ('nope', 'Two', 'https://b', NULL, NULL, NULL, 1, 2)");
    auto bad = conn.prepare("SELECT * FROM radio_station ORDER BY name");
    EXPECT_EQ(service_kind_of([&] { storage::rows::collect_radio_stations(bad); }),
              util::ServiceError::Kind::Database);
}

TEST_F(UserRows, RatingsStarsCandidatesAndStatistics) {
    with_row(conn,
             "SELECT 'track' AS entity_type, '" + kId +
                 "' AS entity_id, 9 AS rating, 4 AS updated_at, 8 AS starred_at, 77 AS deezer_id,"
                 " 'N' AS name, NULL AS fans, 'h' AS artwork_hash, '" +
                 kId + "' AS id, 3 AS plays",
             [](const storage::Row& row) {
                 EXPECT_EQ(storage::rows::RatingItem::from_row(row).rating, 9);
                 EXPECT_EQ(storage::rows::StarredEntry::from_row(row).starred_at, 8);
                 EXPECT_FALSE(storage::rows::ArtistImageCandidate::from_row(row).fans);
                 EXPECT_EQ(storage::rows::id_name_row(row).plays, 3);
             });
}

TEST_F(UserRows, TranscodingProfileClientAndBitrateRange) {
    const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> bitrates = {
        {"-1", std::nullopt},        {"4294967296", std::nullopt},
        {"4294967295", 4294967295u}, {"0", 0u},
        {"NULL", std::nullopt},
    };
    for (const auto& [sql, expected] : bitrates) {
        with_row(conn,
                 "SELECT '' AS client, " + sql + " AS bitrate, 'MP3' AS format, 1 AS updated_at",
                 [&](const storage::Row& row) {
                     const auto p = storage::rows::TranscodingProfileItem::from_row(row);
                     EXPECT_FALSE(p.client);
                     EXPECT_EQ(p.bitrate, expected) << sql;
                     EXPECT_EQ(p.format, "MP3");
                 });
    }
}

struct CapturedLines {
    std::vector<std::string> lines;
};

void capture_profile_log(std::string_view line, void* context) {
    static_cast<CapturedLines*>(context)->lines.emplace_back(line);
}

TEST(ProfileChoice, TranscodesOnlyAboveTheCeiling) {
    using storage::rows::TranscodeTarget;
    using storage::rows::transcoding_profile_choice;
    const TranscodeTarget mp3_192{json::TranscodeFormat::Mp3, 192};
    EXPECT_EQ(transcoding_profile_choice("mp3", 192, 320), mp3_192);
    EXPECT_FALSE(transcoding_profile_choice("mp3", 192, 128));
    EXPECT_FALSE(transcoding_profile_choice("mp3", 192, 192));
    EXPECT_EQ(transcoding_profile_choice("mp3", 192, std::nullopt), mp3_192);
    EXPECT_EQ(transcoding_profile_choice("mp3", 192, -5), mp3_192);
    EXPECT_FALSE(transcoding_profile_choice("opus", std::nullopt, 320));
    EXPECT_FALSE(transcoding_profile_choice("aac", -1, 320));
    EXPECT_FALSE(transcoding_profile_choice("raw", 192, 320));

    CapturedLines captured;
    util::install_logging({"warn", false, false}, capture_profile_log, &captured);
    EXPECT_FALSE(transcoding_profile_choice("flac", 192, 320));
    EXPECT_FALSE(transcoding_profile_choice("MP3", 192, 320));
    ASSERT_EQ(captured.lines.size(), 2u);
    EXPECT_NE(captured.lines[0].find("ignoring a transcoding profile of an unknown format"),
              std::string::npos);
    EXPECT_NE(captured.lines[0].find("flac"), std::string::npos);
    util::install_logging({}, nullptr, nullptr);
}

TEST(MixSummaries, IdsUseHyphensAndKindsUnderscores) {
    using storage::mixes::MixKind;
    using storage::mixes::MixTrackArt;
    EXPECT_EQ(storage::mixes::mix_id(MixKind::most_played()), "most-played");
    EXPECT_EQ(storage::mixes::mix_id(MixKind::forgotten_favourites()), "forgotten-favourites");
    EXPECT_EQ(storage::mixes::mix_id(MixKind::of_genre("hip hop")), "genre:hip hop");
    EXPECT_EQ(storage::mixes::mix_id(MixKind::of_decade(1990)), "decade:1990");

    const std::vector<MixTrackArt> tracks = {{"A"}, {}, {"A"}, {"B"}, {"C"}, {"D"}, {"E"}};
    const auto most = storage::mixes::mix_summaries(MixKind::most_played(), std::nullopt, tracks);
    EXPECT_EQ(most.kind, "most_played");
    EXPECT_EQ(most.artwork_hashes, (std::vector<std::string>{"A", "B", "C", "D"}));
    EXPECT_EQ(most.track_count, 7);
    EXPECT_FALSE(most.decade);

    const auto decade =
        storage::mixes::mix_summaries(MixKind::of_decade(1980), std::nullopt, {{}, {}});
    EXPECT_EQ(decade.kind, "decade");
    EXPECT_EQ(decade.decade, 1980);
    EXPECT_TRUE(decade.artwork_hashes.empty());

    const auto genre = storage::mixes::mix_summaries(MixKind::of_genre("rock"), "Rock", {});
    EXPECT_EQ(genre.genre, "Rock");
    EXPECT_EQ(genre.id, "genre:rock");
    EXPECT_FALSE(genre.decade);
}

} // namespace
} // namespace tarnwick
