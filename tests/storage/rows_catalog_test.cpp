// Track, album, artist, genre and lyrics rows.

#include <gtest/gtest.h>

#include <limits>

#include "rows_test_support.hpp"
#include "storage/rows/catalog_rows.hpp"
#include "storage/rows/track_rows.hpp"
#include "storage/rows/user_rows.hpp"
#include "util/service_error.hpp"

namespace tarnwick {
namespace {

using rows_test::decode_error_of;
using rows_test::with_row;
using storage::DecodeError;

using rows_test::kId;
using rows_test::kLib;

// A song row with every column; `over` replaces columns ("NULL AS title").
std::string song_sql(const std::string& over = "",
                     const std::string& clip = "NULL AS clip_format, 7 AS clip_byte_size") {
    return "SELECT *, " + std::string(over.empty() ? "" : over + ", ") + clip +
           " FROM (SELECT 'Music/01 Track.FLAC' AS relative_path, '" + kId + "' AS id, '" + kLib +
           "' AS library_id, NULL AS album_id, 'Title' AS title, 'Album' AS album_title,"
           " 'Artist' AS artist_display, NULL AS artist_id, 'Rock' AS genre_display, 1999 AS year,"
           " 3 AS track_number, 1 AS disc_number, 200000 AS duration_ms, 320 AS bitrate,"
           " 'flac' AS codec, 1234 AS file_size, NULL AS artwork_hash, 'abc' AS full_hash,"
           " 5 AS created_at, NULL AS starred_at, NULL AS user_rating, 44100 AS sample_rate,"
           " 2 AS channels, 16 AS bit_depth, 4 AS play_count, NULL AS last_played_at,"
           " NULL AS album_artist_name, NULL AS album_artist_id,"
           " NULL AS musicbrainz_recording_id, -6.5 AS replay_gain_track_gain,"
           " NULL AS replay_gain_track_peak, NULL AS replay_gain_album_gain,"
           " NULL AS replay_gain_album_peak, NULL AS bpm, NULL AS sort_title, NULL AS comment,"
           " 'GBAAA1;  ;GBAAA2 ' AS isrc, NULL AS moods, NULL AS explicit_status)";
}

class Rows : public ::testing::Test {
protected:
    storage::rows::SongItem song(const std::string& sql) {
        storage::rows::SongItem out;
        with_row(conn, sql,
                 [&](const storage::Row& row) { out = storage::rows::SongItem::from_row(row); });
        return out;
    }
    storage::Connection conn{":memory:"};
};

TEST_F(Rows, SongItemReadsEveryColumn) {
    const storage::rows::SongItem s = song(song_sql());
    EXPECT_EQ(s.id.to_string(), kId);
    EXPECT_EQ(s.library_id.to_string(), kLib);
    EXPECT_FALSE(s.album_id);
    EXPECT_EQ(s.title, "Title");
    EXPECT_EQ(s.suffix, "flac");
    EXPECT_EQ(s.year, 1999);
    EXPECT_EQ(s.size, 1234);
    EXPECT_EQ(s.replay_gain_track_gain, -6.5);
    EXPECT_EQ(s.isrc, (std::vector<std::string>{"GBAAA1", "GBAAA2"}));
    EXPECT_TRUE(s.moods.empty());
    EXPECT_FALSE(s.clip);
    EXPECT_TRUE(s.artists.empty() && s.genres.empty() && s.contributors.empty());
}

TEST_F(Rows, SongItemNullAndIdentifierRules) {
    // A column named twice is read from its first occurrence, so overrides come first.
    auto with = [&](const std::string& column_sql) {
        return "SELECT " + column_sql + ", * FROM (" + song_sql() + ")";
    };
    EXPECT_EQ(song(with("NULL AS title")).title, "");
    const auto null_id = decode_error_of([&] { song(with("NULL AS id")); });
    EXPECT_EQ(null_id.kind(), DecodeError::Kind::Decode);
    const auto empty_album = decode_error_of([&] { song(with("'' AS album_id")); });
    EXPECT_EQ(empty_album.kind(), DecodeError::Kind::Decode);
    EXPECT_EQ(song(with("'{" + kId + "}' AS album_id")).album_id->to_string(), kId);
    const auto real_duration = decode_error_of([&] { song(with("200000.0 AS duration_ms")); });
    EXPECT_EQ(real_duration.kind(), DecodeError::Kind::ColumnDecode);
    EXPECT_EQ(real_duration.column(), "duration_ms");
}

TEST_F(Rows, SongClipNeedsItsFormat) {
    EXPECT_FALSE(song(song_sql()).clip);
    const storage::rows::SongItem with_clip =
        song(song_sql("", "'mp4' AS clip_format, NULL AS clip_byte_size"));
    ASSERT_TRUE(with_clip.clip);
    EXPECT_EQ(with_clip.clip->byte_size, 0);
    // Without clip_format every row fails; without clip_byte_size only rows with a clip do.
    const auto no_format = decode_error_of([&] { song(song_sql("", "1 AS other")); });
    EXPECT_EQ(no_format.kind(), DecodeError::Kind::ColumnNotFound);
    EXPECT_EQ(no_format.column(), "clip_format");
    EXPECT_FALSE(song(song_sql("", "NULL AS clip_format")).clip);
    const auto no_size = decode_error_of([&] { song(song_sql("", "'mp4' AS clip_format")); });
    EXPECT_EQ(no_size.column(), "clip_byte_size");
}

TEST_F(Rows, BookmarkKeepsItsOwnCommentAndTimesApartFromTheSongs) {
    storage::rows::BookmarkItem b;
    const std::string sql =
        "SELECT 1500 AS position_ms, NULL AS bookmark_comment,"
        " 11 AS bookmark_created_at, 12 AS bookmark_updated_at, 'track note' AS comment, * FROM (" +
        song_sql("", "'mp4' AS clip_format, 9 AS clip_byte_size") + ")";
    with_row(conn, sql,
             [&](const storage::Row& row) { b = storage::rows::BookmarkItem::from_row(row); });
    EXPECT_EQ(b.position_ms, 1500);
    EXPECT_FALSE(b.comment);
    EXPECT_EQ(b.created_at, 11);
    EXPECT_EQ(b.updated_at, 12);
    EXPECT_EQ(b.song.id.to_string(), kId);
    EXPECT_EQ(b.song.comment, "track note");
    EXPECT_EQ(b.song.created_at, 5);
    ASSERT_TRUE(b.song.clip);
    EXPECT_EQ(b.song.clip->byte_size, 9);
}

TEST(SongSuffix, TakesTheLastComponentsExtensionInLowerCase) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a/b/01 Track.FLAC", "flac"},
        {"a\\b\\01 Track.FLAC", "flac"},
        {".flac", ""},
        {"dir/.flac", ""},
        {"noext", ""},
        {"name.", ""},
        {"a.b/c", ""},
        {"x/..", ""},
        {"T.\u00C9X", "\u00C9x"},
    };
    for (const auto& [path, suffix] : cases) {
        EXPECT_EQ(storage::rows::suffix_of(path), suffix) << path;
    }
}

TEST_F(Rows, CollectionStopsAtTheFirstBadRow) {
    conn.exec("CREATE TABLE t (n INTEGER, id TEXT)");
    conn.exec("INSERT INTO t VALUES (1, '" + kId + "'), (2, 'bad'), (3, 'worse')");
    auto stmt = conn.prepare("SELECT id FROM t ORDER BY n");
    int decoded = 0;
    EXPECT_THROW(storage::collect_rows<util::Uuid>(stmt,
                                                   [&](const storage::Row& row) {
                                                       ++decoded;
                                                       return storage::col_uuid(row, "id");
                                                   }),
                 DecodeError);
    EXPECT_EQ(decoded, 2);
    EXPECT_THROW(storage::rows::collect_uuids({kId, "nope"}), DecodeError);
}

TEST_F(Rows, UnavailableTrackDeletedAfterSaturates) {
    const std::string base = "'" + kId +
                             "' AS id, 'p' AS relative_path, 't' AS title,"
                             " NULL AS artist_display, NULL AS album_title, 1 AS duration_ms,"
                             " 2 AS since, 0 AS playlist_entries, 0 AS favorites, 0 AS plays";
    auto decode = [&](const std::string& purged, std::optional<std::int64_t> window) {
        storage::rows::UnavailableTrack out;
        with_row(conn, "SELECT " + purged + " AS purged_at, " + base, [&](const storage::Row& row) {
            out = storage::rows::UnavailableTrack::from_row(row, window);
        });
        return out;
    };
    EXPECT_EQ(decode("1000", 500).deleted_after, 1500);
    EXPECT_FALSE(decode("1000", std::nullopt).deleted_after);
    EXPECT_FALSE(decode("NULL", 500).deleted_after);
    EXPECT_EQ(decode("9223372036854775000", 5000).deleted_after,
              std::numeric_limits<std::int64_t>::max());
}

TEST_F(Rows, MediaSourceAndAnalysisCandidate) {
    const std::string cols =
        "'" + kLib +
        "' AS library_id, '/m' AS root_path, 'a.flac' AS relative_path,"
        " 'h' AS full_hash, NULL AS codec, NULL AS bitrate, 9 AS duration_ms, 2 AS is_available,"
        " 0 AS follow_links, '[\"/x\",\"/y\"]' AS other_roots, NULL AS replay_gain_track_gain,"
        " NULL AS replay_gain_track_peak, NULL AS replay_gain_album_gain,"
        " 0.5 AS replay_gain_album_peak, 3 AS created_at";
    with_row(conn, "SELECT '" + kId + "' AS id, " + cols, [](const storage::Row& row) {
        const auto m = storage::rows::TrackMediaSource::from_row(row);
        EXPECT_TRUE(m.is_available);
        EXPECT_EQ(m.other_roots.size(), 2u);
        EXPECT_EQ(m.replay_gain_album_peak, 0.5);
    });
    with_row(conn, "SELECT 'not-a-uuid' AS id, " + cols, [](const storage::Row& row) {
        EXPECT_EQ(storage::rows::AnalysisCandidate::from_row(row).id, "not-a-uuid");
    });
    with_row(conn, "SELECT 'bad' AS library_id, 'x' AS id, * FROM (SELECT " + cols + ")",
             [](const storage::Row& row) {
                 EXPECT_THROW(storage::rows::AnalysisCandidate::from_row(row), DecodeError);
             });
}

TEST(ReleaseGroupRule, PicksTheFirstMarkInPriorityOrder) {
    struct Case {
        std::vector<std::string> types;
        bool compilation;
        storage::rows::ReleaseGroup group;
    };
    const std::vector<Case> cases = {
        {{"Live"}, true, storage::rows::ReleaseGroup::Compilation},
        {{"Live"}, false, storage::rows::ReleaseGroup::Live},
        {{"EP", "Single"}, false, storage::rows::ReleaseGroup::Ep},
        {{"Single/Live"}, false, storage::rows::ReleaseGroup::Live},
        {{"COMPILATION"}, false, storage::rows::ReleaseGroup::Compilation},
        {{}, false, storage::rows::ReleaseGroup::Album},
        {{"Soundtrack"}, false, storage::rows::ReleaseGroup::Album},
        {{" single , x"}, false, storage::rows::ReleaseGroup::Single},
        {{"\u0130ve"}, false, storage::rows::ReleaseGroup::Album},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(storage::rows::derive_release_group(c.types, c.compilation), c.group);
    }
}

TEST_F(Rows, AlbumItemDerivesItsGroupAndKeepsReleaseTypes) {
    with_row(conn,
             "SELECT 0 AS is_compilation, 'Soundtrack; Live' AS release_types, '" + kId +
                 "' AS id, '" + kLib +
                 "' AS library_id, 'T' AS title, NULL AS album_artist_name,"
                 " NULL AS album_artist_id, NULL AS artwork_hash, 2001 AS year, NULL AS sort_name,"
                 " NULL AS musicbrainz_id, '1999' AS original_release_date, NULL AS release_date,"
                 " 'Label, Inc.;Other' AS record_labels, 1 AS created_at, NULL AS starred_at,"
                 " NULL AS user_rating, 0 AS play_count, NULL AS last_played_at, 3 AS song_count,"
                 " 600 AS duration_ms",
             [](const storage::Row& row) {
                 const storage::rows::AlbumItem a = storage::rows::AlbumItem::from_row(row);
                 EXPECT_EQ(a.release_types, (std::vector<std::string>{"Soundtrack", "Live"}));
                 EXPECT_EQ(a.release_group, storage::rows::ReleaseGroup::Live);
                 EXPECT_EQ(a.record_labels, (std::vector<std::string>{"Label, Inc.", "Other"}));
                 EXPECT_EQ(a.original_release_date, "1999");
             });
}

TEST_F(Rows, ArtistRolesSplitAtCommasAndSortByBytes) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"'performer,artist,composer'", {"artist", "composer", "performer"}},
        {"'artist,,artist'", {"", "artist", "artist"}},
        {"''", {""}},
        {"'b,'", {"", "b"}},
        {"NULL", {}},
    };
    for (const auto& [roles, expected] : cases) {
        with_row(conn,
                 "SELECT " + roles + " AS roles, '" + kId + "' AS id, '" + kLib +
                     "' AS library_id, 'N' AS name, NULL AS artwork_hash,"
                     " NULL AS musicbrainz_id, NULL AS sort_name, NULL AS starred_at,"
                     " 4 AS user_rating, 9 AS album_count",
                 [&](const storage::Row& row) {
                     EXPECT_EQ(storage::rows::ArtistItem::from_row(row).roles, expected) << roles;
                 });
    }
    conn.exec("CREATE TABLE a (id TEXT, library_id TEXT, name TEXT, album_count INTEGER)");
    conn.exec("INSERT INTO a VALUES ('" + kId + "', '" + kLib + "', 'N', 2)");
    auto stmt =
        conn.prepare("SELECT NULL AS roles, *, NULL AS artwork_hash, NULL AS musicbrainz_id,"
                     " NULL AS sort_name, NULL AS starred_at, NULL AS user_rating FROM a");
    const auto credited = storage::rows::collect_credited_artists(stmt);
    ASSERT_EQ(credited.size(), 1u);
    EXPECT_EQ(credited[0].second, 2);
}

TEST_F(Rows, GenreAndSimilarArtistColumns) {
    with_row(conn, "SELECT 'Rock' AS name, 3 AS song_count", [](const storage::Row& row) {
        const auto e = decode_error_of([&] { storage::rows::GenreItem::from_row(row); });
        EXPECT_EQ(e.kind(), DecodeError::Kind::ColumnNotFound);
        EXPECT_EQ(e.column(), "album_count");
    });
    with_row(conn, "SELECT 'A' AS similar_name, 'a' AS similar_canonical, 1 AS score",
             [](const storage::Row& row) {
                 const auto e =
                     decode_error_of([&] { storage::rows::SimilarArtistRow::from_row(row); });
                 EXPECT_EQ(e.kind(), DecodeError::Kind::ColumnDecode);
                 EXPECT_EQ(e.column(), "score");
             });
}

class Lyrics : public Rows {
protected:
    void SetUp() override {
        conn.exec("CREATE TABLE l (n INTEGER, title TEXT, artist_display TEXT, content TEXT,"
                  " synced INTEGER, lang TEXT)");
    }
    std::vector<storage::rows::StructuredLyrics> sheets() {
        auto stmt = conn.prepare("SELECT * FROM l ORDER BY n");
        return storage::rows::StructuredLyrics::from_rows(stmt);
    }
};

TEST_F(Lyrics, NoRowIsNotFoundButRowsWithoutContentAreEmpty) {
    try {
        sheets();
        FAIL();
    } catch (const util::ServiceError& e) {
        EXPECT_EQ(e.kind(), util::ServiceError::Kind::NotFound);
    }
    conn.exec("INSERT INTO l VALUES (1, 'T', NULL, NULL, NULL, NULL)");
    EXPECT_TRUE(sheets().empty());
}

TEST_F(Lyrics, EverySheetTakesTheFirstRowsTitleAndArtist) {
    conn.exec("INSERT INTO l VALUES (1, 'Song', 'Band', 'one\ntwo', NULL, NULL),"
              " (2, 'Other', 'Else', '[00:05.00]b\n[00:01.00]a', 1, 'de')");
    const auto s = sheets();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].lang, "xxx");
    EXPECT_FALSE(s[0].synced);
    EXPECT_EQ(s[0].line.size(), 2u);
    EXPECT_EQ(s[1].displayTitle, "Song");
    EXPECT_EQ(s[1].displayArtist, "Band");
    EXPECT_EQ(s[1].lang, "de");
    EXPECT_TRUE(s[1].synced);
    ASSERT_EQ(s[1].line.size(), 2u);
    EXPECT_EQ(s[1].line[0], (storage::lyrics::LyricsLine{1000, "a"}));
    EXPECT_FALSE(s[1].source);
}

TEST_F(Lyrics, ColumnErrorsAreDatabaseErrors) {
    conn.exec("INSERT INTO l VALUES (1, 'Song', NULL, 'x', 'yes', NULL)");
    try {
        sheets();
        FAIL();
    } catch (const util::ServiceError& e) {
        EXPECT_EQ(e.kind(), util::ServiceError::Kind::Database);
    }
}

} // namespace
} // namespace tarnwick
