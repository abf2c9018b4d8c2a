#pragma once

// Bookmarks: one resume position, with an optional comment, per account and track or podcast
// episode. A track bookmark's every change is one operation of the sync journal ("bookmark"
// events, entity id the track); an episode bookmark (the id names a live episode) is one
// statement under the write lock without journal. A save replaces: no comment clears the
// stored one, `created_at` stays.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalog/songs.hpp"
#include "services/user_data/journalled_write.hpp"
#include "storage/rows/user_rows.hpp"
#include "storage/verified_cache.hpp"

namespace tarnwick::services::user_data {

// The account's track bookmarks on available tracks of its libraries, most recently changed
// first, then by track id; each with its whole song (relations filled in one batch on the same
// connection). Episode bookmarks are never listed. ServiceError Database.
std::vector<storage::rows::BookmarkItem> read_bookmarks(storage::Connection& conn,
                                                        const util::Uuid& account);

// The same bookmarks with their songs as texts (catalog::load_song_texts, kept under
// `counters_before`, the counters taken before the caller's transaction began): each bookmark's
// own columns and the place of its song in `songs`.
struct BookmarkText {
    std::int64_t position_ms = 0;
    std::optional<std::string> comment; // the bookmark's, not the track's
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    std::uint32_t song = 0;
};
struct BookmarkTexts {
    std::vector<BookmarkText> bookmarks;
    catalog::SongTexts songs;
};
BookmarkTexts
read_bookmark_texts(const storage::Database& db, storage::Connection& conn,
                    const util::Uuid& account,
                    const std::shared_ptr<const storage::VerifiedCache::Counters>& counters_before);

// `read_bookmarks` on a pooled connection.
std::vector<storage::rows::BookmarkItem>
load_bookmarks(const storage::Database& db, const util::Uuid& account, Deadline deadline = {});

// A negative position is Invalid (episodes too) before anything else. An id that names a live
// episode saves the episode bookmark; otherwise it is a track id: a journalled write whose
// visibility test (an available track of the account's libraries, else NotFound) follows the
// claim of the operation id.
void save_bookmark(const services::ServiceState& state, const Operation& operation,
                   const util::Uuid& item_id, std::int64_t position_ms,
                   const std::optional<std::string>& comment, Deadline deadline = {});

// As `save_bookmark`; deleting a bookmark that is not there succeeds (and, for a track, is
// journalled like any other delete).
void remove_bookmark(const services::ServiceState& state, const Operation& operation,
                     const util::Uuid& item_id, Deadline deadline = {});

} // namespace tarnwick::services::user_data
