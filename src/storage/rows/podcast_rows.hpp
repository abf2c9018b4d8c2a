#pragma once

// Podcast channels and episodes as one account sees them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/uuid.hpp"

namespace tarnwick {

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
};

} // namespace tarnwick
