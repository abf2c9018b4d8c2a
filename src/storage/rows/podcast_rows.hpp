#pragma once

// Podcast channels and episodes as one account sees them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/uuid.hpp"

namespace tarnwick::storage {
class Row;
}

namespace tarnwick::storage::rows {

struct PodcastEpisodeItem {
    util::Uuid id;
    util::Uuid channel_id;
    std::string channel_title;
    std::string title;
    std::optional<std::string> artwork_hash;
    std::optional<std::string> description;
    std::optional<std::string> suffix;
    std::optional<std::string> content_type;
    std::optional<std::int64_t> published_at;
    std::optional<std::int64_t> duration_ms;
    std::optional<std::int64_t> size;
    std::string status;
    std::optional<std::string> error;        // the failure code the last download stored
    std::optional<std::int64_t> position_ms; // the reading account's bookmark
    std::int64_t created_at = 0;
};

struct PodcastChannelItem {
    util::Uuid id;
    // The feed address and the original image address are present only for an account that
    // may manage podcasts; `feed_origin` (scheme, "://", host, ":port" when given, "/"; empty
    // when the address does not parse or has no host) is what every other account may see.
    std::optional<std::string> url;
    std::string feed_origin;
    std::string title;
    std::optional<std::string> description;
    std::optional<std::string> image_url;
    std::optional<std::string> artwork_hash;
    std::string status;
    std::optional<std::string> error;
    std::optional<std::vector<PodcastEpisodeItem>> episodes; // present when loaded with them
    std::optional<std::string> site_url;
    std::int64_t created_at = 0;
    std::optional<std::int64_t> refreshed_at;
    std::int64_t episode_count = 0; // episodes that are not deleted
};

// The media type of a downloaded episode's file by its suffix (exact, case-sensitive): "mp3",
// "m4a", "ogg", "wav", "aac" and "flac" have their own, anything else is
// "application/octet-stream".
std::string_view content_type_for_suffix(std::string_view suffix) noexcept;

// An episode row of the podcast queries, columns read by name: id, channel_id, channel_title,
// artwork_hash, title, description, published_at, duration_ms, status, error_code, file_size,
// suffix, created_at and position_ms (the reading account's bookmark). `content_type` follows
// `suffix`. A missing column, a wrong storage class or an id that is no UUID is
// `storage::DecodeError`, and nothing partial is answered.
PodcastEpisodeItem decode_episode_row(const storage::Row& row);

// A channel row (feed_url, id, title, description, site_url, image_url, artwork_hash, status,
// error_code, created_at, refreshed_at, episode_count), by column name. The feed and image
// addresses stay only `with_sources` (an account that may manage podcasts); `feed_origin` is
// always derived. A missing column, a wrong type, a NULL where none is allowed or an id that is
// no UUID throws storage::DecodeError.
PodcastChannelItem decode_channel_row(const storage::Row& row, bool with_sources);

// The origin shown in place of a feed address: scheme, "://", host, ":port" when not the
// scheme's default, "/"; empty when the address does not parse or has no host.
std::string feed_origin(std::string_view feed_url);

} // namespace tarnwick::storage::rows
