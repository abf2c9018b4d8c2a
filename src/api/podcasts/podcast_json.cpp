#include "api/podcasts/podcast_json.hpp"

#include "json/writer.hpp"

namespace tarnwick::api::podcasts {

using json::Object;

void to_json(std::string& out, const storage::rows::PodcastChannelItem& channel) {
    Object obj = json::begin_object(out, channel.episodes ? 13 : 12);
    json::field_uuid(obj, "id", channel.id);
    json::field_opt_str(obj, "url", channel.url);
    json::field_str(obj, "title", channel.title);
    json::field_opt_str(obj, "description", channel.description);
    json::field_opt_str(obj, "site_url", channel.site_url);
    json::field_opt_str(obj, "image_url", channel.image_url);
    json::field_opt_str(obj, "artwork_hash", channel.artwork_hash);
    json::field_str(obj, "status", channel.status);
    json::field_opt_str(obj, "error", channel.error);
    json::field_i64(obj, "created_at", channel.created_at);
    json::field_opt_i64(obj, "refreshed_at", channel.refreshed_at);
    json::field_i64(obj, "episode_count", channel.episode_count);
    if (channel.episodes) {
        obj.key("episodes");
        write_list(obj.buffer(), *channel.episodes);
    }
    json::end_object(obj);
}

void to_json(std::string& out, const storage::rows::PodcastEpisodeItem& episode) {
    Object obj = json::begin_object(out, 15);
    json::field_uuid(obj, "id", episode.id);
    json::field_uuid(obj, "channel_id", episode.channel_id);
    json::field_str(obj, "channel_title", episode.channel_title);
    json::field_opt_str(obj, "artwork_hash", episode.artwork_hash);
    json::field_str(obj, "title", episode.title);
    json::field_opt_str(obj, "description", episode.description);
    json::field_opt_i64(obj, "published_at", episode.published_at);
    json::field_opt_i64(obj, "duration_ms", episode.duration_ms);
    json::field_str(obj, "status", episode.status);
    json::field_opt_str(obj, "error", episode.error);
    json::field_opt_i64(obj, "size", episode.size);
    json::field_opt_str(obj, "suffix", episode.suffix);
    json::field_opt_str(obj, "content_type", episode.content_type);
    json::field_opt_i64(obj, "position_ms", episode.position_ms);
    json::field_i64(obj, "created_at", episode.created_at);
    json::end_object(obj);
}

void write_list(std::string& out, std::span<const storage::rows::PodcastEpisodeItem> episodes) {
    json::write_record_list(
        out, episodes, [](std::string& buffer, const auto& episode) { to_json(buffer, episode); });
}

void to_json(std::string& out, const PodcastOverview& overview) {
    Object obj = json::begin_object(out, 3);
    json::field_bool(obj, "enabled", overview.enabled);
    json::field_bool(obj, "can_manage", overview.can_manage);
    json::field_record_list(
        obj, "channels", overview.channels,
        [](std::string& buffer, const storage::rows::PodcastChannelItem& channel) {
            to_json(buffer, channel);
        });
    json::end_object(obj);
}

} // namespace tarnwick::api::podcasts
