// Podcast episode rows: columns by name, the media type from the suffix, strict on types.

#include <gtest/gtest.h>

#include <map>

#include "rows_test_support.hpp"
#include "storage/rows/podcast_rows.hpp"

namespace tarnwick {
namespace {

using rows_test::decode_error_of;
using rows_test::with_row;

using rows_test::kId;
const std::string kChannel = "6ba7b810-9dad-41d1-80b4-00c04fd430c8";

// An episode row with every column; `changes` replaces the listed columns' expressions.
std::string episode_sql(const std::map<std::string, std::string>& changes = {}) {
    std::map<std::string, std::string> columns = {
        {"id", "'" + kId + "'"},
        {"channel_id", "'" + kChannel + "'"},
        {"channel_title", "'Talk'"},
        {"artwork_hash", "NULL"},
        {"title", "'Episode'"},
        {"description", "'About'"},
        {"published_at", "1700000000000"},
        {"duration_ms", "61000"},
        {"status", "'error'"},
        {"error_code", "'address_refused'"},
        {"file_size", "NULL"},
        {"suffix", "NULL"},
        {"created_at", "7"},
        {"position_ms", "NULL"},
    };
    for (const auto& [name, value] : changes) {
        columns[name] = value;
    }
    // Columns in another order than the queries': the decoder reads them by name.
    std::string sql = "SELECT ";
    for (const auto& [name, value] : columns) {
        sql += (sql.size() > 7 ? ", " : "") + value + " AS " + name;
    }
    return sql;
}

TEST(PodcastRows, EpisodeColumnsDecodeByName) {
    storage::Connection conn{":memory:"};
    with_row(conn, episode_sql(), [](const storage::Row& row) {
        const auto episode = storage::rows::decode_episode_row(row);
        EXPECT_EQ(episode.id.to_string(), kId);
        EXPECT_EQ(episode.channel_id.to_string(), kChannel);
        EXPECT_EQ(episode.channel_title, "Talk");
        EXPECT_EQ(episode.status, "error");
        EXPECT_EQ(episode.error, "address_refused");
        EXPECT_EQ(episode.published_at, 1700000000000);
        EXPECT_EQ(episode.created_at, 7);
        EXPECT_FALSE(episode.suffix || episode.content_type || episode.position_ms ||
                     episode.size || episode.artwork_hash);
    });
    with_row(conn, episode_sql({{"suffix", "'m4a'"}, {"position_ms", "900"}, {"file_size", "5"}}),
             [](const storage::Row& row) {
                 const auto episode = storage::rows::decode_episode_row(row);
                 EXPECT_EQ(episode.suffix, "m4a");
                 EXPECT_EQ(episode.content_type, "audio/mp4");
                 EXPECT_EQ(episode.position_ms, 900);
                 EXPECT_EQ(episode.size, 5);
             });
}

TEST(PodcastRows, EpisodeRowsThatDoNotFitAreRefusedWhole) {
    storage::Connection conn{":memory:"};
    for (const auto& [column, value] : std::vector<std::pair<std::string, std::string>>{
             {"id", "'not-a-uuid'"},
             {"channel_id", "NULL"},
             {"title", "NULL"},
             {"status", "NULL"},
             {"created_at", "'7'"},
             {"published_at", "'soon'"},
             {"created_at", "NULL"},
         }) {
        with_row(conn, episode_sql({{column, value}}), [&](const storage::Row& row) {
            decode_error_of([&] { storage::rows::decode_episode_row(row); });
        });
    }
}

TEST(PodcastRows, EpisodeMediaTypesBySuffix) {
    const std::pair<const char*, const char*> cases[] = {
        {"mp3", "audio/mpeg"},
        {"m4a", "audio/mp4"},
        {"ogg", "audio/ogg"},
        {"wav", "audio/wav"},
        {"aac", "audio/aac"},
        {"flac", "audio/flac"},
        {"MP3", "application/octet-stream"},
        {"", "application/octet-stream"},
        {"opus", "application/octet-stream"},
    };
    for (const auto& [suffix, type] : cases) {
        EXPECT_EQ(storage::rows::content_type_for_suffix(suffix), type) << suffix;
    }
}

} // namespace
} // namespace tarnwick
