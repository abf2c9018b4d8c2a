#pragma once

// The podcast episode side of bookmarks. Episodes are server-wide, so any account may bookmark
// any live episode; an episode bookmark is a single statement under the write lock, never
// journalled (the journal's "bookmark" entries name tracks that clients know).

#include <chrono>
#include <optional>
#include <string>

#include "storage/database.hpp"
#include "util/uuid.hpp"

namespace tarnwick::services::user_data::episodes {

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

} // namespace tarnwick::episodes
