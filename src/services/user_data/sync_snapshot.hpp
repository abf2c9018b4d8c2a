#pragma once

// A device's fresh copy of an account's user data: every list the journal records changes of,
// read in one read transaction whose first read fixes the journal position they correspond to.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "catalog/songs.hpp"
#include "services/playlists/playlists.hpp"
#include "services/shares/shares.hpp"
#include "services/user_data/bookmarks.hpp"
#include "services/user_data/playback.hpp"
#include "storage/rows/playlist_rows.hpp"
#include "storage/rows/user_rows.hpp"
#include "storage/verified_cache.hpp"
#include "util/uuid.hpp"

namespace tarnwick::services {
struct ServiceState;
}

namespace tarnwick::services::user_data {

struct SyncSnapshot {
    std::int64_t cursor = 0;              // the whole journal's highest cursor
    playlists::PlaylistListing playlists; // each song the playlists share read once
    std::vector<storage::rows::StarredEntry> favorites;
    std::vector<storage::rows::RatingItem> ratings;
    std::optional<storage::rows::QueueItem> queue;
    std::vector<storage::rows::HistoryItem> history;
    std::vector<shares::ShareResponse> shares;
    std::vector<storage::rows::BookmarkItem> bookmarks;
    // Read with a playlists part (`load_snapshot`): the queue with its songs as their kept texts
    // instead, `queue` left empty.
    bool queue_as_texts = false;
    QueueTexts queue_texts;
    // Read so too: the bookmarks with their songs as texts, `bookmarks` left empty.
    bool bookmarks_as_texts = false;
    BookmarkTexts bookmark_texts;
};

inline constexpr std::uint64_t snapshot_history = 500;

// Reads the account's own playlists in the snapshot's transaction in place of the listing (then
// left empty), for a caller that keeps their written text: given the connection and the
// counters taken before the transaction began. With it the queue's and the bookmarks' songs are
// read as texts.
using PlaylistsPart = std::function<void(
    storage::Connection&, const std::shared_ptr<const storage::VerifiedCache::Counters>&)>;

// ServiceError Database on any failure: no partial snapshot.
SyncSnapshot load_snapshot(const services::ServiceState& state, const util::Uuid& account,
                           bool through_ingress, const PlaylistsPart& playlists = {});

} // namespace tarnwick::services::user_data
