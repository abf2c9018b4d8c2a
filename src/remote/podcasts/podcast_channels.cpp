#include "remote/podcasts/podcast_channels.hpp"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <shared_mutex>

#include "storage/database.hpp"
#include "storage/decode.hpp"
#include "storage/service_call.hpp"
#include "util/clock.hpp"
#include "util/logging.hpp"
#include "util/service_error.hpp"

namespace tarnwick::remote::podcasts {

bool may_manage(const services::ServiceState& state, const util::Uuid& account_id) {
    if (!state.services || !state.services->podcasts ||
        !state.services->podcasts->settings.enabled || !state.db) {
        return false;
    }
    try {
        auto conn = state.db->acquire();
        auto stmt = conn->cached("SELECT role, disabled FROM account WHERE id=?");
        stmt.bind(1, account_id.to_string());
        if (!stmt.step()) {
            return false;
        }
        return stmt.row().text(0) == "admin" && stmt.row().integer(1) == 0;
    } catch (const std::exception&) {
        return false;
    }
}

std::variant<ParsedFeed, std::string> fetch_feed(const config::Url& address,
                                                 const config::PodcastSettings& settings,
                                                 const std::stop_token* stop,
                                                 const FetchSeams& seams) {
    http::RemoteFetchOptions options;
    options.cap = settings.max_feed_bytes;
    options.resolve = seams.resolve;
    options.stop = stop;
    auto fetched = http::fetch_remote(address, settings.feed_timeout.as_chrono(),
                                      settings.allow_loopback || seams.allow_loopback,
                                      settings.allow_http, options);
    if (auto* failure = std::get_if<http::FetchFailure>(&fetched)) {
        return failure->code();
    }
    try {
        auto feed = parse_feed(std::get<http::CappedBody>(fetched).body, address);
        if (!feed) {
            return std::string("invalid_feed");
        }
        return std::move(*feed);
    } catch (const std::exception&) {
        return std::string("invalid_feed"); // the reader's own failure (memory) is unreadable too
    }
}

namespace {

constexpr std::string_view channels_log_target = "tarnwick_server::services::podcasts";

constexpr std::string_view channel_columns =
    "SELECT c.id, c.feed_url, c.title, c.description, c.site_url, c.image_url, c.artwork_hash, "
    "c.status, c.error_code, c.created_at, c.refreshed_at, "
    "(SELECT COUNT(*) FROM podcast_episode e WHERE e.channel_id = c.id "
    "AND e.status <> 'deleted') AS episode_count FROM podcast_channel c ";

// Newest first: published (undated last), then first seen, then id.
constexpr std::string_view channel_episodes_sql =
    "SELECT e.id, e.channel_id, c.title AS channel_title, c.artwork_hash, e.title, "
    "e.description, e.published_at, e.duration_ms, e.status, e.error_code, e.file_size, "
    "e.suffix, b.position_ms, e.created_at FROM podcast_episode e "
    "JOIN podcast_channel c ON c.id = e.channel_id "
    "LEFT JOIN podcast_bookmark b ON b.episode_id = e.id AND b.user_id = ? "
    "WHERE e.channel_id = ? AND e.status <> 'deleted' "
    "ORDER BY e.published_at IS NULL, e.published_at DESC, e.created_at DESC, e.id LIMIT ?";

const config::PodcastSettings& settings_of(const services::ServiceState& state) {
    return state.services->podcasts->settings;
}

bool channel_taken(storage::Connection& conn, const std::string& feed_url) {
    auto stmt = conn.cached("SELECT 1 FROM podcast_channel WHERE feed_url=?");
    stmt.bind(1, feed_url);
    return stmt.step();
}

std::int64_t channel_count(storage::Connection& conn) {
    auto stmt = conn.cached("SELECT COUNT(*) FROM podcast_channel");
    stmt.step();
    return stmt.row().integer(0);
}

// Inserts the episodes the channel does not hold yet and refreshes the feed's fields of those
// it holds; the status, file and error of a known episode stay.
void upsert_episodes(storage::Connection& conn, const std::string& channel_id,
                     const std::vector<ParsedEpisode>& episodes, std::int64_t now) {
    auto stmt = conn.cached(
        "INSERT INTO podcast_episode (id, channel_id, guid, title, description, published_at, "
        "duration_ms, enclosure_url, enclosure_type, enclosure_length, status, created_at, "
        "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'new', ?, ?) "
        "ON CONFLICT (channel_id, guid) DO UPDATE SET title=excluded.title, "
        "description=excluded.description, published_at=excluded.published_at, "
        "duration_ms=excluded.duration_ms, enclosure_url=excluded.enclosure_url, "
        "enclosure_type=excluded.enclosure_type, enclosure_length=excluded.enclosure_length, "
        "updated_at=excluded.updated_at");
    for (const auto& episode : episodes) {
        stmt.bind(1, util::Uuid::v4().to_string())
            .bind(2, channel_id)
            .bind(3, episode.guid)
            .bind(4, episode.title)
            .bind(5, episode.description)
            .bind(6, episode.published_at)
            .bind(7, episode.duration_ms)
            .bind(8, episode.enclosure_url)
            .bind(9, episode.enclosure_type)
            .bind(10, episode.enclosure_length)
            .bind(11, now)
            .bind(12, now);
        stmt.run();
        stmt.reset();
    }
}

struct CoverState {
    std::string feed_url;
    std::optional<std::string> image_url;
    std::optional<std::string> artwork_url;
    std::optional<std::string> artwork_hash;
    std::optional<std::int64_t> artwork_fetched_at;
};

std::optional<CoverState> read_channel(const storage::Database& db, const util::Uuid& id) {
    auto conn = db.acquire();
    auto stmt = conn->cached("SELECT feed_url, image_url, artwork_url, artwork_hash, "
                             "artwork_fetched_at FROM podcast_channel WHERE id=?");
    stmt.bind(1, id.to_string());
    if (!stmt.step()) {
        return std::nullopt;
    }
    const auto& row = stmt.row();
    CoverState out;
    out.feed_url = std::string(row.text(0));
    out.image_url = storage::col_opt_text(row, "image_url");
    out.artwork_url = storage::col_opt_text(row, "artwork_url");
    out.artwork_hash = storage::col_opt_text(row, "artwork_hash");
    out.artwork_fetched_at = storage::col_opt_int(row, "artwork_fetched_at");
    return out;
}

std::int64_t cover_ttl_ms(const services::ServiceState& state) {
    if (state.config) {
        return static_cast<std::int64_t>(state.config->metadata.ttl.secs) * 1000;
    }
    return std::int64_t{30} * 86400 * 1000;
}

// The cover: fetched when the feed names another address than the stored cover's, the stored
// cover is missing, or it is older than the metadata lifetime; a failure keeps the old one; a
// feed without an image clears it.
void refresh_cover(const services::ServiceState& state, const util::Uuid& channel_id,
                   const std::stop_token* stop, const FetchSeams& seams) {
    const auto channel = read_channel(*state.db, channel_id);
    if (!channel) {
        return;
    }
    const std::int64_t now = util::now_millis();
    if (!channel->image_url) {
        if (channel->artwork_hash || channel->artwork_url) {
            auto guard = storage::write_lock(*state.db);
            auto conn = state.db->acquire();
            auto stmt = conn->cached("UPDATE podcast_channel SET artwork_hash=NULL, "
                                     "artwork_url=NULL, artwork_fetched_at=NULL WHERE id=? "
                                     "AND image_url IS NULL");
            stmt.bind(1, channel_id.to_string());
            stmt.run();
        }
        return;
    }
    const bool due = channel->image_url != channel->artwork_url || !channel->artwork_hash ||
                     !channel->artwork_fetched_at ||
                     now - *channel->artwork_fetched_at > cover_ttl_ms(state) ||
                     !http::stored_artwork(state, *channel->artwork_hash);
    if (!due) {
        return;
    }
    const auto fetched =
        http::fetch_remote_artwork(state, *channel->image_url, "podcast cover",
                                   settings_of(state).allow_http, seams.resolve, stop);
    if (!fetched) {
        return;
    }
    auto guard = storage::write_lock(*state.db);
    auto tx = storage::begin_immediate(*state.db);
    http::insert_artwork_row(*tx, fetched->hash, fetched->format, "podcast", fetched->byte_size,
                             now);
    auto stmt = tx->cached("UPDATE podcast_channel SET artwork_hash=?, artwork_url=?, "
                           "artwork_fetched_at=? WHERE id=? AND image_url=?");
    stmt.bind(1, fetched->hash)
        .bind(2, *channel->image_url)
        .bind(3, now)
        .bind(4, channel_id.to_string())
        .bind(5, *channel->image_url);
    stmt.run();
    tx.commit();
}

// Takes what is asked of the task; false when nothing is.
bool take_requests(services::PodcastRefreshRequests& requests, bool& all,
                   std::vector<util::Uuid>& named) {
    all = requests.all;
    named = std::move(requests.channels);
    requests.all = false;
    requests.channels.clear();
    return all || !named.empty();
}

std::vector<util::Uuid> all_channel_ids(const storage::Database& db) {
    auto conn = db.acquire();
    auto stmt = conn->cached("SELECT id FROM podcast_channel ORDER BY created_at, id");
    std::vector<util::Uuid> out;
    while (stmt.step()) {
        out.push_back(storage::decode_uuid(stmt.row().text(0)));
    }
    return out;
}

void refresh_logged(const services::ServiceState& state, const util::Uuid& id,
                    const std::stop_token& stop, const FetchSeams& seams) {
    try {
        refresh_channel(state, id, &stop, seams);
    } catch (const std::exception& error) {
        util::log_warn(channels_log_target, "a podcast channel could not be refreshed",
                       {{"channel_id", id.to_string()}, {"error", error.what()}});
    }
}

} // namespace

std::variant<storage::rows::PodcastChannelItem, FeedRefusal>
subscribe(const services::ServiceState& state, const config::Url& feed_url,
          const util::Uuid& account_id, const FetchSeams& seams) {
    const std::string address = feed_url.serialize();
    storage::service_call([&] {
        auto conn = state.db->acquire();
        if (channel_taken(*conn, address) ||
            channel_count(*conn) >= static_cast<std::int64_t>(max_channels)) {
            throw util::ServiceError::conflict();
        }
    });
    auto fetched = fetch_feed(feed_url, settings_of(state), nullptr, seams);
    if (auto* code = std::get_if<std::string>(&fetched)) {
        util::log_info(channels_log_target, "a podcast feed was refused", {{"reason", *code}});
        return FeedRefusal{*code};
    }
    const auto& feed = std::get<ParsedFeed>(fetched);
    const util::Uuid id = util::Uuid::v4();
    storage::service_call([&] {
        const std::int64_t now = util::now_millis();
        auto guard = storage::write_lock(*state.db);
        auto tx = storage::begin_immediate(*state.db);
        if (channel_taken(*tx, address) ||
            channel_count(*tx) >= static_cast<std::int64_t>(max_channels)) {
            throw util::ServiceError::conflict();
        }
        auto stmt = tx->cached(
            "INSERT INTO podcast_channel (id, feed_url, title, description, site_url, "
            "image_url, status, error_code, created_by, created_at, updated_at, refreshed_at) "
            "VALUES (?, ?, ?, ?, ?, ?, 'completed', NULL, ?, ?, ?, ?)");
        stmt.bind(1, id.to_string())
            .bind(2, address)
            .bind(3, feed.title)
            .bind(4, feed.description)
            .bind(5, feed.site_url)
            .bind(6, feed.image_url)
            .bind(7, account_id.to_string())
            .bind(8, now)
            .bind(9, now)
            .bind(10, now);
        stmt.run();
        upsert_episodes(*tx, id.to_string(), feed.episodes, now);
        tx.commit();
    });
    util::log_info(channels_log_target, "a podcast channel was subscribed",
                   {{"channel_id", id.to_string()}});
    request_refresh(state, id);
    auto listed = list_channels(*state.db, account_id, id, true, true);
    return std::move(listed.front());
}

std::vector<storage::rows::PodcastChannelItem>
list_channels(const storage::Database& db, const util::Uuid& account_id,
              const std::optional<util::Uuid>& channel_id, bool with_episodes, bool with_sources) {
    return storage::service_call([&] {
        auto conn = db.acquire();
        storage::ReadTransaction read(*conn);
        std::string sql(channel_columns);
        sql += channel_id ? "WHERE c.id = ? " : "";
        sql += "ORDER BY c.title COLLATE NOCASE, c.id";
        auto stmt = conn->cached(sql);
        if (channel_id) {
            stmt.bind(1, channel_id->to_string());
        }
        std::vector<storage::rows::PodcastChannelItem> channels;
        while (stmt.step()) {
            channels.push_back(storage::rows::decode_channel_row(stmt.row(), with_sources));
        }
        if (channel_id && channels.empty()) {
            throw util::ServiceError::not_found();
        }
        if (with_episodes) {
            auto episodes = conn->cached(channel_episodes_sql);
            for (auto& channel : channels) {
                episodes.bind(1, account_id.to_string())
                    .bind(2, channel.id.to_string())
                    .bind(3, static_cast<std::int64_t>(max_episodes_listed));
                std::vector<storage::rows::PodcastEpisodeItem> list;
                while (episodes.step()) {
                    list.push_back(storage::rows::decode_episode_row(episodes.row()));
                }
                episodes.reset();
                channel.episodes = std::move(list);
            }
        }
        return channels;
    });
}

void refresh_all(const services::ServiceState& state) {
    auto& requests = state.services->podcasts->refresh_requests;
    {
        std::lock_guard guard(requests.lock);
        requests.all = true;
    }
    requests.wake.notify_all();
}

void request_refresh(const services::ServiceState& state, const util::Uuid& channel_id) {
    auto& requests = state.services->podcasts->refresh_requests;
    {
        std::lock_guard guard(requests.lock);
        if (std::find(requests.channels.begin(), requests.channels.end(), channel_id) ==
            requests.channels.end()) {
            requests.channels.push_back(channel_id);
        }
    }
    requests.wake.notify_all();
}

void refresh_channel(const services::ServiceState& state, const util::Uuid& channel_id,
                     const std::stop_token* stop, const FetchSeams& seams) {
    const auto channel = read_channel(*state.db, channel_id);
    if (!channel) {
        return;
    }
    config::Url address;
    try {
        address = config::parse_url(channel->feed_url);
    } catch (const config::UrlError&) {
        return; // stored addresses were parsed when subscribed
    }
    auto fetched = fetch_feed(address, settings_of(state), stop, seams);
    if (stop && stop->stop_requested()) {
        return; // a cut fetch says nothing about the feed
    }
    const std::int64_t now = util::now_millis();
    if (auto* code = std::get_if<std::string>(&fetched)) {
        util::log_warn(channels_log_target, "a podcast feed could not be refreshed",
                       {{"channel_id", channel_id.to_string()}, {"reason", *code}});
        auto guard = storage::write_lock(*state.db);
        auto conn = state.db->acquire();
        auto stmt = conn->cached("UPDATE podcast_channel SET status='error', error_code=?, "
                                 "updated_at=? WHERE id=?");
        stmt.bind(1, *code).bind(2, now).bind(3, channel_id.to_string());
        stmt.run();
        return;
    }
    const auto& feed = std::get<ParsedFeed>(fetched);
    {
        auto guard = storage::write_lock(*state.db);
        auto tx = storage::begin_immediate(*state.db);
        auto stmt = tx->cached("UPDATE podcast_channel SET title=?, description=?, site_url=?, "
                               "image_url=?, status='completed', error_code=NULL, updated_at=?, "
                               "refreshed_at=? WHERE id=?");
        stmt.bind(1, feed.title)
            .bind(2, feed.description)
            .bind(3, feed.site_url)
            .bind(4, feed.image_url)
            .bind(5, now)
            .bind(6, now)
            .bind(7, channel_id.to_string());
        if (stmt.run() == 0) {
            return; // removed while it was fetched
        }
        upsert_episodes(*tx, channel_id.to_string(), feed.episodes, now);
        tx.commit();
    }
    if (!stop || !stop->stop_requested()) {
        refresh_cover(state, channel_id, stop, seams);
    }
}

void remove_channel(const services::ServiceState& state, const util::Uuid& channel_id) {
    std::vector<std::string> files;
    storage::service_call([&] {
        auto guard = storage::write_lock(*state.db);
        auto tx = storage::begin_immediate(*state.db);
        auto list = tx->cached("SELECT file_name FROM podcast_episode WHERE channel_id=? "
                               "AND file_name IS NOT NULL");
        list.bind(1, channel_id.to_string());
        while (list.step()) {
            files.emplace_back(list.row().text(0));
        }
        list.reset();
        auto stmt = tx->cached("DELETE FROM podcast_channel WHERE id=?");
        stmt.bind(1, channel_id.to_string());
        if (stmt.run() == 0) {
            throw util::ServiceError::not_found();
        }
        tx.commit();
    });
    const auto& folder = settings_of(state).folder;
    std::unique_lock files_guard(state.services->podcasts->folder_lock);
    for (const auto& name : files) {
        // Names are ours ("<episode id>.<suffix>"); one with a separator is never followed.
        if (name.find('/') != std::string::npos || name == "." || name == "..") {
            continue;
        }
        std::error_code error;
        std::filesystem::remove(folder / name, error);
        if (error) {
            util::log_warn(channels_log_target, "a podcast file could not be removed",
                           {{"channel_id", channel_id.to_string()}, {"error", error.message()}});
        }
    }
}

void run_refresh_task(std::stop_token stop, services::ServiceState state, FetchSeams seams) {
    auto& requests = state.services->podcasts->refresh_requests;
    const auto interval = settings_of(state).refresh_interval;
    auto next_tick = std::chrono::steady_clock::now();
    if (interval) {
        next_tick += interval->as_chrono();
    }
    while (!stop.stop_requested()) {
        bool all = false;
        std::vector<util::Uuid> named;
        {
            std::unique_lock guard(requests.lock);
            const auto ready = [&] { return requests.all || !requests.channels.empty(); };
            if (interval) {
                requests.wake.wait_until(guard, stop, next_tick, ready);
            } else {
                requests.wake.wait(guard, stop, ready);
            }
            if (stop.stop_requested()) {
                return;
            }
            take_requests(requests, all, named);
        }
        if (interval && std::chrono::steady_clock::now() >= next_tick) {
            all = true;
            next_tick = std::chrono::steady_clock::now() + interval->as_chrono();
        }
        if (!all && named.empty()) {
            continue;
        }
        std::vector<util::Uuid> ids;
        try {
            ids = all ? all_channel_ids(*state.db) : named;
        } catch (const std::exception& error) {
            util::log_warn(channels_log_target, "podcast channels could not be listed",
                           {{"error", error.what()}});
            continue;
        }
        std::lock_guard running(state.services->podcasts->refresh_lock);
        for (const auto& id : ids) {
            if (stop.stop_requested()) {
                return;
            }
            refresh_logged(state, id, stop, seams);
        }
    }
}

} // namespace tarnwick::remote::podcasts
