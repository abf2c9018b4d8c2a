#pragma once

// Podcast episodes: the reads every account makes (one episode, the newest across channels,
// each with the reader's own position), and what podcast managers do with them: queue a
// download, delete one. One download worker (serve's task list) fetches the queued episodes one
// at a time into the podcast folder; boot puts back what a stop or a crash left half done.
//
// A downloaded file is untrusted media: it is fetched under the remote-fetch rules (public
// addresses only, pinned, redirects checked), written as "<episode id>.part" with its BLAKE3
// and size taken on the way, named after the episode and the suffix its first bytes show (never
// after anything the feed says), made durable and renamed. No tag reader opens it; it is only
// ever served as stored or through the transcoder.
//
//     podcasts::request_download(state, id);   // 'downloading', queued; the worker does the rest
//     auto newest = podcasts::newest_episodes(db, me, 20);

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <vector>

#include "remote/http/image_fetch.hpp"
#include "services/service_state.hpp"
#include "storage/rows/podcast_rows.hpp"
#include "util/uuid.hpp"

namespace tarnwick::remote::podcasts {

inline constexpr std::int64_t default_newest = 20;
inline constexpr std::int64_t max_newest = 500;
inline constexpr std::string_view log_target = "tarnwick_server::services::podcasts";

// Test seams of the episode fetch.
struct DownloadSeams {
    http::Resolver resolve;      // empty: the system's
    bool allow_loopback = false; // on only in tests that serve episodes from this machine
};

// The episode (deleted ones too) with its channel's title and cover and the account's
// position. NotFound, Database.
storage::rows::PodcastEpisodeItem
get_episode(const storage::Database& db, const util::Uuid& account, const util::Uuid& episode_id);

// The newest episodes that are not deleted, across every channel: published first (undated
// last), newest first. `count` is clamped to 0..500. Database.
std::vector<storage::rows::PodcastEpisodeItem>
newest_episodes(const storage::Database& db, const util::Uuid& account, std::int64_t count);

// Marks the episode deleted, with its file, size, hash, suffix and error cleared, then removes
// its file. NotFound, Database.
void delete_episode(const services::ServiceState& state, const util::Uuid& episode_id);

// Marks the episode 'downloading' and queues it for the download worker; one already completed
// or downloading is left as it is. Never transfers anything itself. NotFound, Database.
void request_download(const services::ServiceState& state, const util::Uuid& episode_id);

// Downloads one queued episode, while it is still 'downloading': completed with its file, or
// 'error' with the failure's code. A stop cuts the transfer, removes the partial file and leaves
// the episode 'downloading' for the next boot.
void download_episode(const services::ServiceState& state, const util::Uuid& episode_id,
                      const std::stop_token* stop = nullptr, const DownloadSeams& seams = {});

// The download worker: takes the queued episodes one at a time until stopped.
void run_download_task(std::stop_token stop, services::ServiceState state,
                       DownloadSeams seams = {});

// Boot: episodes left 'downloading' by a stop or a crash go back to 'new', and every ".part"
// file of the podcast folder is removed. Throws storage::Error.
void recover_downloads(const storage::Database& db, const std::filesystem::path& folder);

} // namespace tarnwick::remote::podcasts
