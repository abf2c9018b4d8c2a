#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "storage/rows/user_rows.hpp"
#include "util/uuid.hpp"
#include "json/writer.hpp"

// The JSON forms of an account's user data: stars, ratings, play history, bookmarks, the play
// queue and what every account is playing. Each list writer writes a whole array in the order
// it is handed (never sorting or filtering); every member is always written, only a
// bookmark's `comment` and the queue's `current` and `changed_by` may be null. The snapshot of a
// device's fresh copy writes its `queue`, `history` and `bookmarks` members with the `field_`
// writers, so they match the routes' bodies byte for byte.
namespace tarnwick {

namespace services::user_data {
struct NowPlayingEntry;
struct QueueTexts;
} // namespace services::user_data

namespace api::user_data {

void write_list(std::string& out, std::span<const storage::rows::StarredEntry> stars);
void write_list(std::string& out, std::span<const storage::rows::RatingItem> ratings);
void write_list(std::string& out, std::span<const storage::rows::HistoryItem> history);
// The `song` of each is the whole song object, `clip` included.
void write_list(std::string& out, std::span<const storage::rows::BookmarkItem> bookmarks);

// Each entry's `song` is the whole song object, as the song lists write it.
void write_list(std::string& out, std::span<const services::user_data::NowPlayingEntry> playing);

// The queue object, or the literal null when the account never saved one.
void write_queue(std::string& out, const std::optional<storage::rows::QueueItem>& queue);
// The same object, its songs copied from their kept texts.
void write_queue(std::string& out, const services::user_data::QueueTexts& queue);

void field_queue(json::Object& object, const std::optional<storage::rows::QueueItem>& queue);
void field_history(json::Object& object, std::span<const storage::rows::HistoryItem> history);
void field_bookmarks(json::Object& object, std::span<const storage::rows::BookmarkItem> bookmarks);

} // namespace api::user_data

} // namespace tarnwick
