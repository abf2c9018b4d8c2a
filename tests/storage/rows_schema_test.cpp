// Decoders over rows of the real migrated schema, read by the kind of queries the services run.

#include <gtest/gtest.h>

#include "database_test_support.hpp"
#include "storage/catalog/search_text.hpp"
#include "storage/rows/account_rows.hpp"
#include "storage/rows/catalog_rows.hpp"
#include "storage/rows/library_rows.hpp"
#include "storage/rows/track_rows.hpp"
#include "storage/rows/user_rows.hpp"
#include "util/service_error.hpp"

namespace tarnwick {
namespace {

using storage::testing::migrated_database;
using storage::testing::TempDir;

const std::string kSchemaOwner = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kSchemaLib = "6ba7b810-9dad-41d1-80b4-00c04fd430c8";
const std::string kTrack1 = "11111111-1111-4111-8111-111111111111";
const std::string kTrack2 = "22222222-2222-4222-8222-222222222222";

const char* const kSongQuery =
    "SELECT t.relative_path, t.id, t.library_id, t.album_id, t.title, t.album_title,"
    " t.artist_display, NULL AS artist_id, t.genre_display, t.year, t.track_number,"
    " t.disc_number, t.duration_ms, t.bitrate, t.codec, t.file_size, t.artwork_hash,"
    " t.full_hash, t.created_at, NULL AS starred_at, NULL AS user_rating, t.sample_rate,"
    " t.channels, t.bit_depth, 0 AS play_count, NULL AS last_played_at,"
    " NULL AS album_artist_name, NULL AS album_artist_id, t.musicbrainz_recording_id,"
    " t.replay_gain_track_gain, t.replay_gain_track_peak, t.replay_gain_album_gain,"
    " t.replay_gain_album_peak, t.bpm, t.sort_title, t.comment, t.isrc, t.moods,"
    " t.explicit_status, NULL AS clip_format FROM track t ORDER BY t.relative_path";

class SchemaRows : public ::testing::Test {
protected:
    void SetUp() override {
        exec("INSERT INTO account (id, username, password_hash, role, created_at, updated_at)"
             " VALUES ('" +
             kSchemaOwner + "', 'owner', 'h', 'admin', 1, 1)");
        exec("INSERT INTO library (id, owner_user_id, name, root_path, visibility, created_at,"
             " updated_at, accepts_uploads) VALUES ('" +
             kSchemaLib + "', '" + kSchemaOwner + "', 'Music', '/music', 'shared', 1, 1, 1)");
        exec("INSERT INTO library_member (library_id, user_id, role, created_at) VALUES ('" +
             kSchemaLib + "', '" + kSchemaOwner + "', 'owner', 4)");
    }
    void track(const std::string& id, const std::string& path, const std::string& title,
               const std::string& extra_columns = "", const std::string& extra_values = "") {
        exec("INSERT INTO track (id, library_id, relative_path, file_size, file_modified_at,"
             " quick_hash, full_hash, title, duration_ms, created_at, updated_at" +
             extra_columns + ") VALUES ('" + id + "', '" + kSchemaLib + "', '" + path +
             "', 10, 1, '" + std::string(64, 'q') + "', '" + std::string(64, 'f') + "', '" + title +
             "', 1000, 2, 2" + extra_values + ")");
    }
    void exec(const std::string& sql) { db.acquire()->exec(sql); }

    TempDir dir;
    storage::Database db = migrated_database(dir / "tarnwick.db");
};

TEST_F(SchemaRows, SongItemsFromTheTrackTable) {
    track(kTrack1, "A/01 One.FLAC", "One", ", isrc, moods, replay_gain_track_gain, year",
          ", 'GB1; ;GB2 ', 'Calm, Dark', -3.25, 1999");
    // An identifier stored in braces reads as the same UUID.
    track("{" + std::string("22222222-2222-4222-8222-222222222222") + "}", "B\\02 Two.mp3", "Two");
    auto conn = db.acquire();
    auto stmt = conn->prepare(kSongQuery);
    const auto songs = storage::rows::collect_song_items(stmt);
    ASSERT_EQ(songs.size(), 2u);
    EXPECT_EQ(songs[0].suffix, "flac");
    EXPECT_EQ(songs[0].isrc, (std::vector<std::string>{"GB1", "GB2"}));
    EXPECT_EQ(songs[0].moods, (std::vector<std::string>{"Calm, Dark"}));
    EXPECT_EQ(songs[0].replay_gain_track_gain, -3.25);
    EXPECT_EQ(songs[0].year, 1999);
    EXPECT_EQ(songs[1].id.to_string(), kTrack2);
    EXPECT_EQ(songs[1].suffix, "mp3");
    EXPECT_FALSE(songs[1].clip);
}

TEST_F(SchemaRows, AggregatesMustBeCastToTheKindRead) {
    track(kTrack1, "a.flac", "One");
    auto conn = db.acquire();
    auto avg = conn->prepare("SELECT 'Rock' AS name, AVG(duration_ms) AS song_count,"
                             " 1 AS album_count FROM track");
    ASSERT_TRUE(avg.step());
    try {
        storage::rows::GenreItem::from_row(avg.row());
        FAIL();
    } catch (const storage::DecodeError& e) {
        EXPECT_EQ(e.kind(), storage::DecodeError::Kind::ColumnDecode);
        EXPECT_EQ(e.column(), "song_count");
    }
    auto cast = conn->prepare("SELECT 'Rock' AS name, CAST(AVG(duration_ms) AS INTEGER)"
                              " AS song_count, COUNT(*) AS album_count FROM track");
    ASSERT_TRUE(cast.step());
    EXPECT_EQ(storage::rows::GenreItem::from_row(cast.row()).song_count, 1000);
}

TEST_F(SchemaRows, FullTextSearchFindsPunctuatedNames) {
    exec("INSERT INTO track_fts (track_id, library_id, title, album, artists, genres) VALUES"
         " ('" +
         kTrack1 + "', '" + kSchemaLib +
         "', 'The Boxer', 'Bridge', 'Simon & Garfunkel', 'Folk'),"
         " ('" +
         kTrack2 + "', '" + kSchemaLib + "', 'Back in Black', 'Back in Black', 'AC/DC', 'Rock')");
    exec("INSERT INTO artist_fts (artist_id, library_id, name, sort_name) VALUES"
         " ('" +
         kTrack2 + "', '" + kSchemaLib + "', 'AC/DC', NULL)");
    auto search = [&](const std::string& table, const std::string& column,
                      const std::string& text) {
        const auto expr = storage::catalog::match_expression(text);
        EXPECT_TRUE(expr) << text;
        auto conn = db.acquire();
        auto stmt =
            conn->prepare("SELECT " + column + " FROM " + table + " WHERE " + table + " MATCH ?");
        stmt.bind(1, *expr);
        std::vector<std::string> ids;
        for (storage::Row row : stmt.rows()) {
            ids.emplace_back(row.text(0));
        }
        return ids;
    };
    EXPECT_EQ(search("track_fts", "track_id", "Simon & Garfunkel"),
              std::vector<std::string>{kTrack1});
    EXPECT_EQ(search("track_fts", "track_id", "AC/DC - Back"), std::vector<std::string>{kTrack2});
    EXPECT_EQ(search("artist_fts", "artist_id", "ac/d"), std::vector<std::string>{kTrack2});
}

TEST_F(SchemaRows, LibraryAccessAndMembersFromTheirTables) {
    auto conn = db.acquire();
    auto stmt = conn->prepare(
        "SELECT l.id, l.name, l.visibility, m.role, l.last_scan_started_at,"
        " l.last_scan_completed_at, l.accepts_uploads, l.accepts_canvas, l.follow_links,"
        " (SELECT COALESCE(MAX(cursor), 0) FROM library_event e WHERE e.library_id = l.id)"
        " AS events_cursor, m.user_id, a.username, m.created_at"
        " FROM library l JOIN library_member m ON m.library_id = l.id"
        " JOIN account a ON a.id = m.user_id");
    ASSERT_TRUE(stmt.step());
    const auto access = storage::rows::LibraryAccess::from_row(stmt.row());
    EXPECT_EQ(access.visibility, storage::rows::LibraryVisibility::Shared);
    EXPECT_EQ(access.role, storage::rows::LibraryRole::Owner);
    EXPECT_TRUE(access.accepts_uploads);
    EXPECT_FALSE(access.last_scan_started_at);
    const auto member = storage::rows::LibraryMember::from_row(stmt.row());
    EXPECT_EQ(member.username, "owner");
    EXPECT_EQ(member.created_at, 4);
}

TEST_F(SchemaRows, UserListingReadsCredentialAndProviderFacts) {
    exec("INSERT INTO audit_event (kind, subject_id, occurred_at) VALUES"
         " ('oidc.account_created', '" +
         kSchemaOwner + "', 1)");
    auto conn = db.acquire();
    auto stmt = conn->prepare(
        "SELECT NULL AS subject, NULL AS linked_at, NULL AS last_sign_in_at, a.id, a.username,"
        " a.role, a.disabled,"
        " EXISTS (SELECT 1 FROM subsonic_credential c WHERE c.user_id = a.id) AS has_credential,"
        " EXISTS (SELECT 1 FROM audit_event WHERE kind = 'oidc.account_created'"
        "   AND subject_id = a.id) AS created_by_provider, 0 AS has_web_password"
        " FROM account a ORDER BY a.username");
    const auto users = storage::collect_rows<storage::rows::UserItem>(
        stmt, [](const storage::Row& row) { return storage::rows::UserItem::from_row(row, true); });
    ASSERT_EQ(users.size(), 1u);
    EXPECT_TRUE(users[0].created_by_provider);
    EXPECT_FALSE(users[0].has_subsonic_credential);
    EXPECT_FALSE(users[0].role_managed_by_provider);
    EXPECT_FALSE(users[0].has_web_password);
}

TEST_F(SchemaRows, RadioStationsOfAnAccount) {
    exec("INSERT INTO radio_station (id, user_id, name, stream_url, homepage_url, created_at,"
         " updated_at) VALUES ('" +
         kTrack1 + "', '" + kSchemaOwner + "', 'Jazz', 'https://radio.example/jazz', NULL, 5, 6)");
    auto conn = db.acquire();
    auto stmt = conn->prepare("SELECT id, name, stream_url, homepage_url, image_url,"
                              " artwork_hash, created_at, updated_at FROM radio_station"
                              " WHERE user_id = ? ORDER BY name COLLATE NOCASE, id");
    stmt.bind(1, kSchemaOwner);
    const auto stations = storage::rows::collect_radio_stations(stmt);
    ASSERT_EQ(stations.size(), 1u);
    EXPECT_EQ(stations[0].name, "Jazz");
    EXPECT_FALSE(stations[0].image_url);
    EXPECT_EQ(stations[0].updated_at, 6);
}

} // namespace
} // namespace tarnwick
