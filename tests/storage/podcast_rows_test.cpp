// The podcast channel and episode decoders over rows of literal columns: origins, the sources an
// account may see, stored words, the content type of a suffix and the refusals.

#include <gtest/gtest.h>

#include "storage/database_test_support.hpp"
#include "storage/decode.hpp"
#include "storage/rows/podcast_rows.hpp"

namespace tarnwick::storage::rows {
namespace {

using testing::TempDir;

constexpr const char* kChannelId = "5f0c6a4e-8d9b-4c1e-a1f2-3b4c5d6e7f80";
constexpr const char* kOther = "6f0c6a4e-8d9b-4c1e-a1f2-3b4c5d6e7f81";

std::string channel_sql(const std::string& feed_url, const std::string& id = kChannelId,
                        const std::string& status = "'completed'",
                        const std::string& error = "NULL") {
    return "SELECT '" + feed_url + "' AS feed_url, 7 AS episode_count, '" + id +
           "' AS id, 'T' AS title, NULL AS description, 'https://site.example/' AS site_url, "
           "'https://img.example/c.png?token=s' AS image_url, 'abc' AS artwork_hash, " +
           status + " AS status, " + error +
           " AS error_code, 10 AS created_at, NULL AS refreshed_at";
}

TEST(PodcastRows, ChannelRows) {
    TempDir dir;
    auto conn = testing::quick_connection(dir / "rows.db");
    const struct {
        std::string feed_url;
        bool with_sources;
        std::string origin;
    } cases[] = {
        {"https://feeds.example/rss/tok.xml", true, "https://feeds.example/"},
        {"https://feeds.example:443/rss", false, "https://feeds.example/"},
        {"https://feeds.example:8443/rss", false, "https://feeds.example:8443/"},
        {"http://11.0.0.1:8000/feed.xml", false, "http://11.0.0.1:8000/"},
        {"not a url", true, ""},
    };
    for (const auto& c : cases) {
        auto stmt = conn->cached(channel_sql(c.feed_url));
        ASSERT_TRUE(stmt.step());
        const auto channel = decode_channel_row(stmt.row(), c.with_sources);
        EXPECT_EQ(channel.feed_origin, c.origin) << c.feed_url;
        EXPECT_EQ(channel.url.has_value(), c.with_sources) << c.feed_url;
        EXPECT_EQ(channel.image_url.has_value(), c.with_sources) << c.feed_url;
        if (c.with_sources) {
            EXPECT_EQ(*channel.url, c.feed_url);
        }
        EXPECT_EQ(channel.site_url, "https://site.example/");
        EXPECT_EQ(channel.artwork_hash, "abc");
        EXPECT_EQ(channel.episode_count, 7);
        EXPECT_EQ(channel.created_at, 10);
        EXPECT_FALSE(channel.refreshed_at);
        EXPECT_FALSE(channel.episodes);
    }
    auto failed =
        conn->cached(channel_sql("https://f.example/", kChannelId, "'error'", "'address_refused'"));
    ASSERT_TRUE(failed.step());
    const auto channel = decode_channel_row(failed.row(), true);
    EXPECT_EQ(channel.status, "error");
    EXPECT_EQ(channel.error, "address_refused");

    const std::string refused[] = {
        channel_sql("https://f.example/", "not-a-uuid"),
        channel_sql("https://f.example/", kChannelId, "NULL"),
        channel_sql("https://f.example/", kChannelId, "3"),
    };
    for (const auto& sql : refused) {
        auto stmt = conn->cached(sql);
        ASSERT_TRUE(stmt.step());
        EXPECT_THROW(decode_channel_row(stmt.row(), true), storage::DecodeError) << sql;
    }
    // A query that lacks a column is a fault in the query, not in the stored row.
    auto narrow = conn->cached("SELECT 'https://f.example/' AS feed_url, '" +
                               std::string(kChannelId) + "' AS id");
    ASSERT_TRUE(narrow.step());
    EXPECT_THROW(decode_channel_row(narrow.row(), true), storage::Error);
}

TEST(PodcastRows, EpisodeRows) {
    TempDir dir;
    auto conn = testing::quick_connection(dir / "rows.db");
    const auto sql = [](const std::string& suffix, const std::string& position) {
        return "SELECT " + suffix + " AS suffix, '" + std::string(kChannelId) + "' AS id, '" +
               std::string(kOther) +
               "' AS channel_id, 'Show' AS channel_title, NULL AS artwork_hash, 'Ep' AS title, "
               "'D' AS description, 5 AS published_at, 6 AS duration_ms, 'new' AS status, "
               "NULL AS error_code, NULL AS file_size, " +
               position + " AS position_ms, 9 AS created_at";
    };
    const struct {
        std::string suffix;
        std::string position;
        std::optional<std::string> content_type;
        std::optional<std::int64_t> position_ms;
    } cases[] = {
        {"NULL", "NULL", std::nullopt, std::nullopt},
        {"'m4a'", "1500", "audio/mp4", 1500},
        {"'mp3'", "0", "audio/mpeg", 0},
        {"'MP3'", "NULL", "application/octet-stream", std::nullopt},
        {"'opus'", "NULL", "application/octet-stream", std::nullopt},
    };
    for (const auto& c : cases) {
        auto stmt = conn->cached(sql(c.suffix, c.position));
        ASSERT_TRUE(stmt.step());
        const auto episode = decode_episode_row(stmt.row());
        EXPECT_EQ(episode.content_type, c.content_type) << c.suffix;
        EXPECT_EQ(episode.position_ms, c.position_ms) << c.suffix;
        EXPECT_EQ(episode.channel_title, "Show");
        EXPECT_EQ(episode.status, "new");
        EXPECT_EQ(episode.created_at, 9);
    }
    const std::pair<const char*, const char*> types[] = {
        {"mp3", "audio/mpeg"},
        {"m4a", "audio/mp4"},
        {"ogg", "audio/ogg"},
        {"wav", "audio/wav"},
        {"aac", "audio/aac"},
        {"flac", "audio/flac"},
        {"", "application/octet-stream"},
    };
    for (const auto& [suffix, type] : types) {
        EXPECT_EQ(storage::rows::content_type_for_suffix(suffix), type) << suffix;
    }
    auto bad = conn->cached("SELECT NULL AS suffix, 'x' AS id");
    ASSERT_TRUE(bad.step());
    EXPECT_THROW(decode_episode_row(bad.row()), storage::DecodeError);
}

} // namespace
} // namespace tarnwick::storage::rows
