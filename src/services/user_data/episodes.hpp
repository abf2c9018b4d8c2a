#pragma once

// The podcast episode side of bookmarks. Episodes are server-wide, so any account may bookmark
// any live episode; an episode bookmark is a single statement under the write lock, never
// journalled (the journal's "bookmark" entries name tracks that clients know).

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "storage/database.hpp"
#include "storage/rows/podcast_rows.hpp"
#include "util/uuid.hpp"

namespace tarnwick::services::user_data {

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// Whether the id names an episode that is not marked deleted. ServiceError Database.
bool episode_exists(const storage::Database& db, const util::Uuid& id);

// Replaces the account's bookmark of the episode: position and comment (none clears it) and
// `updated_at`; `created_at` keeps the first save's time. ServiceError Database.
void save_episode_bookmark(const storage::Database& db, const util::Uuid& account,
                           const util::Uuid& episode, std::int64_t position_ms,
                           const std::optional<std::string>& comment, Deadline deadline = {});

// Deletes the account's bookmark of the episode; none there is no failure.
void remove_episode_bookmark(const storage::Database& db, const util::Uuid& account,
                             const util::Uuid& episode, Deadline deadline = {});

// One of the account's episode bookmarks with its episode. A bookmark written between the two
// reads that make the list has no details: time 0, no comment.
struct EpisodeBookmark {
    storage::rows::PodcastEpisodeItem episode; // `position_ms` holds the bookmark's position
    std::optional<std::string> comment;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
};

// The account's bookmarks of episodes not marked deleted, newest change first (then episode
// id). The two statements share no transaction. ServiceError Database.
std::vector<EpisodeBookmark> episode_bookmarks(const storage::Database& db,
                                               const util::Uuid& account);

} // namespace tarnwick::services::user_data
