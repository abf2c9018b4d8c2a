#include "remote/podcasts/podcast_episodes.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include "core/file_io.hpp"
#include "core/hashing.hpp"
#include "remote/podcasts/podcast_feed.hpp"
#include "storage/database.hpp"
#include "storage/decode.hpp"
#include "storage/service_call.hpp"
#include "util/clock.hpp"
#include "util/logging.hpp"
#include "util/service_error.hpp"

namespace tarnwick::remote::podcasts {

namespace {

constexpr std::string_view episode_columns =
    "SELECT e.id, e.channel_id, c.title AS channel_title, c.artwork_hash, e.title, "
    "e.description, e.published_at, e.duration_ms, e.status, e.error_code, e.file_size, "
    "e.suffix, e.created_at, b.position_ms FROM podcast_episode e "
    "JOIN podcast_channel c ON c.id = e.channel_id "
    "LEFT JOIN podcast_bookmark b ON b.episode_id = e.id AND b.user_id = ? ";

const config::PodcastSettings& episodes_settings_of(const services::ServiceState& state) {
    return state.services->podcasts->settings;
}

// A stored file name is ours ("<episode id>.<suffix>"); anything else is never followed.
bool own_file_name(std::string_view name) {
    return !name.empty() && name.find('/') == std::string_view::npos && name != "." && name != "..";
}

void remove_file(const std::filesystem::path& path, const util::Uuid& episode_id) {
    std::error_code error;
    std::filesystem::remove(path, error);
    if (error) {
        util::log_warn(log_target, "a podcast file could not be removed",
                       {{"episode_id", episode_id.to_string()}, {"error", error.message()}});
    }
}

// Ends a download that failed: the episode 'error' with the code, while still downloading.
void fail_download(const services::ServiceState& state, const util::Uuid& episode_id,
                   const std::string& code) {
    util::log_warn(log_target, "a podcast episode could not be downloaded",
                   {{"episode_id", episode_id.to_string()}, {"reason", code}});
    auto guard = storage::write_lock(*state.db);
    auto conn = state.db->acquire();
    auto stmt = conn->cached("UPDATE podcast_episode SET status='error', error_code=?, "
                             "updated_at=? WHERE id=? AND status='downloading'");
    stmt.bind(1, code).bind(2, util::now_millis()).bind(3, episode_id.to_string());
    stmt.run();
}

struct QueuedEpisode {
    std::string enclosure_url;
    std::int64_t completed_bytes = 0; // every completed download's size
};

std::optional<QueuedEpisode> still_downloading(const storage::Database& db,
                                               const util::Uuid& episode_id) {
    auto conn = db.acquire();
    storage::ReadTransaction read(*conn);
    auto stmt = conn->cached(
        "SELECT enclosure_url FROM podcast_episode WHERE id=? AND status='downloading'");
    stmt.bind(1, episode_id.to_string());
    if (!stmt.step()) {
        return std::nullopt;
    }
    QueuedEpisode out;
    out.enclosure_url = std::string(stmt.row().text(0));
    stmt.reset();
    auto used = conn->cached(
        "SELECT COALESCE(SUM(file_size), 0) FROM podcast_episode WHERE status='completed'");
    used.step();
    out.completed_bytes = used.row().integer(0);
    return out;
}

// Where the body of one download goes: the ".part" file, its hash, its size and its first
// bytes, all taken as the bytes arrive.
struct PartFile {
    std::optional<core::UniqueFd> fd;
    core::extract::StreamingHash hash;
    std::uint64_t size = 0;
    std::string head; // the first 12 bytes
    bool write_failed = false;

    bool take(std::string_view bytes) {
        try {
            if (head.size() < 12) {
                head.append(bytes.substr(0, 12 - head.size()));
            }
            core::write_all(fd->get(), bytes);
        } catch (const std::exception&) {
            write_failed = true;
            return false;
        }
        hash.update(bytes);
        size += bytes.size();
        return true;
    }
};

// Opens "<id>.part" new (never through a link); a leftover of an earlier run is removed first.
int open_part(const std::filesystem::path& path) {
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(path.c_str(), flags, 0640);
    if (fd < 0 && errno == EEXIST) {
        ::unlink(path.c_str());
        fd = ::open(path.c_str(), flags, 0640);
    }
    return fd;
}

} // namespace

storage::rows::PodcastEpisodeItem
get_episode(const storage::Database& db, const util::Uuid& account, const util::Uuid& episode_id) {
    return storage::service_call([&] {
        auto conn = db.acquire();
        auto stmt = conn->cached(std::string(episode_columns) + "WHERE e.id = ?");
        stmt.bind(1, account.to_string()).bind(2, episode_id.to_string());
        if (!stmt.step()) {
            throw util::ServiceError::not_found();
        }
        return tarnwick::storage::rows::decode_episode_row(stmt.row());
    });
}

std::vector<storage::rows::PodcastEpisodeItem>
newest_episodes(const storage::Database& db, const util::Uuid& account, std::int64_t count) {
    const std::int64_t limit = std::clamp<std::int64_t>(count, 0, max_newest);
    if (limit == 0) {
        return {};
    }
    return storage::service_call([&] {
        auto conn = db.acquire();
        // SQLite sorts NULL below every value, so undated episodes come last in DESC order.
        auto stmt = conn->cached(std::string(episode_columns) +
                                 "WHERE e.status <> 'deleted' ORDER BY e.published_at DESC, "
                                 "e.created_at DESC, e.id LIMIT ?");
        stmt.bind(1, account.to_string()).bind(2, limit);
        std::vector<storage::rows::PodcastEpisodeItem> out;
        while (stmt.step()) {
            out.push_back(tarnwick::storage::rows::decode_episode_row(stmt.row()));
        }
        return out;
    });
}

void delete_episode(const services::ServiceState& state, const util::Uuid& episode_id) {
    std::optional<std::string> file_name;
    storage::service_call([&] {
        auto guard = storage::write_lock(*state.db);
        auto tx = storage::begin_immediate(*state.db);
        auto current = tx->cached("SELECT file_name FROM podcast_episode WHERE id=?");
        current.bind(1, episode_id.to_string());
        if (!current.step()) {
            throw util::ServiceError::not_found();
        }
        file_name = storage::col_opt_text(current.row(), "file_name");
        current.reset();
        // One statement: the table allows a file name only on a completed episode.
        auto stmt = tx->cached("UPDATE podcast_episode SET status='deleted', file_name=NULL, "
                               "file_size=NULL, content_hash=NULL, suffix=NULL, error_code=NULL, "
                               "updated_at=? WHERE id=?");
        stmt.bind(1, util::now_millis()).bind(2, episode_id.to_string());
        stmt.run();
        tx.commit();
    });
    if (file_name && own_file_name(*file_name)) {
        std::unique_lock files(state.services->podcasts->folder_lock);
        remove_file(episodes_settings_of(state).folder / *file_name, episode_id);
    }
}

void request_download(const services::ServiceState& state, const util::Uuid& episode_id) {
    const bool queued = storage::service_call([&] {
        auto guard = storage::write_lock(*state.db);
        auto tx = storage::begin_immediate(*state.db);
        auto current = tx->cached("SELECT status FROM podcast_episode WHERE id=?");
        current.bind(1, episode_id.to_string());
        if (!current.step()) {
            throw util::ServiceError::not_found();
        }
        const std::string status(current.row().text(0));
        current.reset();
        if (status == "completed" || status == "downloading") {
            return false;
        }
        auto stmt = tx->cached("UPDATE podcast_episode SET status='downloading', error_code=NULL, "
                               "updated_at=? WHERE id=?");
        stmt.bind(1, util::now_millis()).bind(2, episode_id.to_string());
        stmt.run();
        tx.commit();
        return true;
    });
    if (!queued) {
        return;
    }
    auto& queue = state.services->podcasts->downloads;
    {
        std::lock_guard guard(queue.lock);
        if (std::find(queue.pending.begin(), queue.pending.end(), episode_id) ==
            queue.pending.end()) {
            queue.pending.push_back(episode_id);
        }
    }
    queue.wake.notify_all();
}

void download_episode(const services::ServiceState& state, const util::Uuid& episode_id,
                      const std::stop_token* stop, const DownloadSeams& seams) {
    const auto& settings = episodes_settings_of(state);
    const auto queued = still_downloading(*state.db, episode_id);
    if (!queued) {
        return; // deleted, removed or reset since it was queued
    }
    const auto used =
        static_cast<std::uint64_t>(std::max<std::int64_t>(0, queued->completed_bytes));
    const std::uint64_t room = settings.quota_bytes > used ? settings.quota_bytes - used : 0;
    const std::uint64_t limit = std::min(settings.max_episode_bytes, room);
    if (limit == 0) {
        fail_download(state, episode_id, "too_large");
        return;
    }
    config::Url address;
    try {
        address = config::parse_url(queued->enclosure_url);
    } catch (const config::UrlError&) {
        fail_download(state, episode_id, "destination_refused");
        return;
    }

    const std::filesystem::path& folder = settings.folder;
    const std::filesystem::path part = folder / (episode_id.to_string() + ".part");
    PartFile file;
    try {
        core::make_private_dirs(folder);
    } catch (const std::exception& error) {
        util::log_warn(log_target, "the podcast folder could not be made",
                       {{"error", error.what()}});
        fail_download(state, episode_id, "unwritable");
        return;
    }
    {
        const int fd = open_part(part);
        if (fd < 0) {
            fail_download(state, episode_id, "unwritable");
            return;
        }
        file.fd.emplace(fd);
    }
    http::RemoteFetchOptions options;
    options.cap = limit;
    options.resolve = seams.resolve;
    options.stop = stop;
    options.sink = [&file](std::string_view bytes) { return file.take(bytes); };
    auto fetched = http::fetch_remote(address, settings.download_timeout.as_chrono(),
                                      settings.allow_loopback || seams.allow_loopback,
                                      settings.allow_http, options);

    const auto discard = [&] {
        file.fd.reset();
        std::error_code ignored;
        std::filesystem::remove(part, ignored);
    };
    if (stop && stop->stop_requested()) {
        discard(); // left 'downloading': boot puts it back to 'new'
        return;
    }
    if (file.write_failed) {
        discard();
        fail_download(state, episode_id, "unwritable");
        return;
    }
    if (auto* failure = std::get_if<http::FetchFailure>(&fetched)) {
        discard();
        fail_download(state, episode_id, failure->code());
        return;
    }
    const auto sniffed = sniff_episode_audio(file.head);
    if (!sniffed) {
        discard();
        fail_download(state, episode_id, "not_audio");
        return;
    }
    const std::string name = episode_id.to_string() + "." + std::string(sniffed->suffix);
    const std::string content_hash = file.hash.finish();
    const auto size = static_cast<std::int64_t>(file.size);
    std::shared_lock files(state.services->podcasts->folder_lock);
    try {
        if (::fsync(file.fd->get()) != 0) {
            throw std::system_error(errno, std::generic_category(), "fsync");
        }
        file.fd.reset();
        std::filesystem::rename(part, folder / name);
        core::sync_directory(folder);
    } catch (const std::exception& error) {
        util::log_warn(log_target, "a podcast file could not be stored",
                       {{"episode_id", episode_id.to_string()}, {"error", error.what()}});
        files.unlock();
        discard();
        fail_download(state, episode_id, "unwritable");
        return;
    }
    bool recorded = false;
    try {
        auto guard = storage::write_lock(*state.db);
        auto conn = state.db->acquire();
        // Only while still downloading: a delete or a removal meanwhile wins.
        auto stmt =
            conn->cached("UPDATE podcast_episode SET status='completed', file_name=?, file_size=?, "
                         "content_hash=?, suffix=?, error_code=NULL, updated_at=? "
                         "WHERE id=? AND status='downloading'");
        stmt.bind(1, name)
            .bind(2, size)
            .bind(3, content_hash)
            .bind(4, std::string(sniffed->suffix))
            .bind(5, util::now_millis())
            .bind(6, episode_id.to_string());
        recorded = stmt.run() == 1;
    } catch (const std::exception& error) {
        util::log_warn(log_target, "a podcast download could not be recorded",
                       {{"episode_id", episode_id.to_string()}, {"error", error.what()}});
    }
    if (!recorded) {
        remove_file(folder / name, episode_id);
        return;
    }
    util::log_info(log_target, "a podcast episode was downloaded",
                   {{"episode_id", episode_id.to_string()}});
}

void run_download_task(std::stop_token stop, services::ServiceState state, DownloadSeams seams) {
    auto& queue = state.services->podcasts->downloads;
    while (!stop.stop_requested()) {
        util::Uuid next;
        {
            std::unique_lock guard(queue.lock);
            queue.wake.wait(guard, stop, [&] { return !queue.pending.empty(); });
            if (stop.stop_requested()) {
                return;
            }
            next = queue.pending.front();
            queue.pending.pop_front();
        }
        std::lock_guard running(state.services->podcasts->download_lock);
        try {
            download_episode(state, next, &stop, seams);
        } catch (const std::exception& error) {
            // The episode stays 'downloading' until the next boot puts it back.
            util::log_warn(log_target, "a podcast episode could not be downloaded",
                           {{"episode_id", next.to_string()}, {"error", error.what()}});
        }
    }
}

void recover_downloads(const storage::Database& db, const std::filesystem::path& folder) {
    {
        auto guard = storage::write_lock(db);
        auto conn = db.acquire();
        auto stmt = conn->cached("UPDATE podcast_episode SET status='new', error_code=NULL, "
                                 "updated_at=? WHERE status='downloading'");
        stmt.bind(1, util::now_millis());
        stmt.run();
    }
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) {
        return; // no folder yet: nothing was ever downloaded
    }
    // Stepped with an error code: a listing that fails halfway ends this clean-up, never boot.
    for (const std::filesystem::directory_iterator end; !error && entries != end;
         entries.increment(error)) {
        const std::string name = entries->path().filename().string();
        if (name.size() > 5 && name.ends_with(".part")) {
            std::error_code ignored;
            std::filesystem::remove(entries->path(), ignored);
        }
    }
}

} // namespace tarnwick::remote::podcasts
