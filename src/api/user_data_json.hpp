#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "storage/rows/user_rows.hpp"
#include "util/uuid.hpp"

// The JSON forms of an account's user-data lists: stars, ratings, play history and bookmarks.
// Each writer writes a whole array in the order it is handed (never sorting or filtering);
// every member is always written, only a bookmark's `comment` may be null.
namespace tarnwick {

// One play report of the account: a listen (`submission`) or a now-playing report.
struct HistoryItem {
    util::Uuid track_id;
    bool submission = false;
    std::int64_t played_at = 0;
};

namespace api_json {

void write_list(std::string& out, std::span<const StarredEntry> stars);
void write_list(std::string& out, std::span<const RatingItem> ratings);
void write_list(std::string& out, std::span<const HistoryItem> history);
// The `song` of each is the whole song object, `clip` included.
void write_list(std::string& out, std::span<const BookmarkItem> bookmarks);

} // namespace api_json

} // namespace tarnwick
