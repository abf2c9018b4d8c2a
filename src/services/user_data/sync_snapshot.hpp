#pragma once

// A device's fresh copy of an account's user data: every list the journal records changes of,
// read in one read transaction whose first read fixes the journal position they correspond to.

#include <cstdint>
#include <optional>
#include <vector>

#include "services/playlists/playlists.hpp"
#include "services/shares/shares.hpp"
#include "storage/rows/playlist_rows.hpp"
#include "storage/rows/user_rows.hpp"
#include "util/uuid.hpp"

namespace tarnwick::services {
struct AppState;
}

namespace tarnwick::services::user_data::sync {

struct SyncSnapshot {
    std::int64_t cursor = 0; // the whole journal's highest cursor
    playlists::PlaylistListing playlists; // each song the playlists share read once
    std::vector<storage::StarredEntry> favorites;
    std::vector<storage::RatingItem> ratings;
    std::optional<storage::QueueItem> queue;
    std::vector<storage::HistoryItem> history;
    std::vector<shares::ShareResponse> shares;
    std::vector<storage::BookmarkItem> bookmarks;
};

inline constexpr std::uint64_t snapshot_history = 500;

// ServiceError Database on any failure: no partial snapshot.
SyncSnapshot load_snapshot(const services::AppState& state, const util::Uuid& account,
                           bool through_ingress);

} // namespace tarnwick::sync
