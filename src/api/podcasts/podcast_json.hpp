#pragma once

#include <span>
#include <string>
#include <vector>

#include "storage/rows/podcast_rows.hpp"

// The JSON forms of podcast channels and episodes, and the podcasts page in one answer.
// Optional values are written as null, except a channel's `episodes`, which is left out when the
// channel carries no list.
namespace tarnwick::api::podcasts {

// 12 members, 13 with `episodes`.
void to_json(std::string& out, const storage::rows::PodcastChannelItem& channel);
void to_json(std::string& out, const storage::rows::PodcastEpisodeItem& episode);
void write_list(std::string& out, std::span<const storage::rows::PodcastEpisodeItem> episodes);

// The podcasts page: whether podcasts are on, whether this account may manage them, and the
// channels without their episodes.
struct PodcastOverview {
    bool enabled = false;
    bool can_manage = false;
    std::vector<storage::rows::PodcastChannelItem> channels;
};
void to_json(std::string& out, const PodcastOverview& overview);

} // namespace tarnwick::api::podcasts
