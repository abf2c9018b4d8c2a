#include "storage/rows/podcast_rows.hpp"

#include "config/config_urls.hpp"
#include "storage/decode.hpp"

namespace tarnwick::storage::rows {

std::string_view content_type_for_suffix(std::string_view suffix) noexcept {
    if (suffix == "mp3") {
        return "audio/mpeg";
    }
    if (suffix == "m4a") {
        return "audio/mp4";
    }
    if (suffix == "ogg") {
        return "audio/ogg";
    }
    if (suffix == "wav") {
        return "audio/wav";
    }
    if (suffix == "aac") {
        return "audio/aac";
    }
    if (suffix == "flac") {
        return "audio/flac";
    }
    return "application/octet-stream";
}

namespace {

// A column the episode tables never leave empty: NULL there is a decode failure, not "".
std::string required_text(const storage::Row& row, std::string_view column) {
    if (row.is_null(column)) {
        throw storage::DecodeError::column_decode(column, "unexpected NULL");
    }
    return storage::col_text(row, column);
}

} // namespace

PodcastEpisodeItem decode_episode_row(const storage::Row& row) {
    using namespace storage;
    PodcastEpisodeItem item;
    item.suffix = col_opt_text(row, "suffix");
    item.id = col_uuid(row, "id");
    item.channel_id = col_uuid(row, "channel_id");
    item.channel_title = required_text(row, "channel_title");
    item.artwork_hash = col_opt_text(row, "artwork_hash");
    item.title = required_text(row, "title");
    item.description = col_opt_text(row, "description");
    item.published_at = col_opt_int(row, "published_at");
    item.duration_ms = col_opt_int(row, "duration_ms");
    item.status = required_text(row, "status");
    item.error = col_opt_text(row, "error_code");
    item.size = col_opt_int(row, "file_size");
    item.position_ms = col_opt_int(row, "position_ms");
    if (row.is_null("created_at")) {
        throw DecodeError::column_decode("created_at", "unexpected NULL");
    }
    item.created_at = col_int(row, "created_at");
    if (item.suffix) {
        item.content_type = std::string(storage::rows::content_type_for_suffix(*item.suffix));
    }
    return item;
}

std::string feed_origin(std::string_view feed_url) {
    try {
        const config::Url parsed = config::parse_url(feed_url);
        if (parsed.host_kind == config::Url::HostKind::None || parsed.host.empty()) {
            return {};
        }
        return parsed.origin() + "/";
    } catch (const config::UrlError&) {
        return {};
    }
}

PodcastChannelItem decode_channel_row(const storage::Row& row, bool with_sources) {
    using namespace storage;
    PodcastChannelItem channel;
    std::string feed_url = required_text(row, "feed_url");
    channel.id = decode_uuid(required_text(row, "id"));
    channel.feed_origin = feed_origin(feed_url);
    if (with_sources) {
        channel.url = std::move(feed_url);
    }
    channel.title = required_text(row, "title");
    channel.description = col_opt_text(row, "description");
    channel.site_url = col_opt_text(row, "site_url");
    auto image_url = col_opt_text(row, "image_url");
    if (with_sources) {
        channel.image_url = std::move(image_url);
    }
    channel.artwork_hash = col_opt_text(row, "artwork_hash");
    channel.status = required_text(row, "status");
    channel.error = col_opt_text(row, "error_code");
    for (const std::string_view column : {"created_at", "episode_count"}) {
        if (row.is_null(column)) {
            throw DecodeError::column_decode(column, "unexpected NULL");
        }
    }
    channel.created_at = col_int(row, "created_at");
    channel.refreshed_at = col_opt_int(row, "refreshed_at");
    channel.episode_count = col_int(row, "episode_count");
    return channel;
}

} // namespace tarnwick::storage::rows
