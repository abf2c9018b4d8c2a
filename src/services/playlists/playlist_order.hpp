#pragma once

// Moving and removing one entry of a playlist by the position its owner is shown: positions
// count the visible entries only (available tracks of the owner's libraries), and invisible
// entries keep their order relative to each other through every change. A request may name the
// track it shows at the position; when another stands there now, nothing changes (Conflict).
// Each change rewrites the whole entry list in one journalled write.

#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

#include "services/playlists/playlists.hpp"
#include "storage/sync/sync_journal.hpp"

namespace tarnwick::services::playlists {

struct Move {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
};
struct Remove {
    std::uint64_t position = 0;
};

// A change handed to the service: a move, or the removal of one entry.
struct OrderChange {
    std::optional<Move> move;
    std::optional<Remove> remove;
};

using VisibleSet = std::unordered_set<util::Uuid, util::UuidHash>;

// The intent of a change: "move" or "remove-entry" on "playlist:<id>", with the positions and
// the expected track when one was named.
storage::sync::Fingerprint intent(const util::Uuid& playlist, const OrderChange& change,
                                  const std::optional<util::Uuid>& expected_track);

// Reserves, checks (ownership, bounds, guard), rewrites and journals; answers the playlist read
// back (a replay: as it is now).
storage::rows::PlaylistItem rewrite_order(const services::ServiceState& state,
                                          const user_data::Operation& operation,
                                          const util::Uuid& playlist, const OrderChange& change,
                                          const std::optional<util::Uuid>& expected_track,
                                          const storage::sync::Fingerprint& intent,
                                          playlists::Deadline deadline = {});

// The stored ids after moving the `from`-th visible entry so that it becomes the `to`-th
// visible one; nothing when either is out of range.
std::optional<std::vector<util::Uuid>> move_visible_entry(const std::vector<util::Uuid>& ids,
                                                          const VisibleSet& visible,
                                                          std::uint64_t from, std::uint64_t to);

// The stored ids without the `position`-th visible entry; nothing when out of range.
std::optional<std::vector<util::Uuid>> remove_visible_entry(const std::vector<util::Uuid>& ids,
                                                            const VisibleSet& visible,
                                                            std::uint64_t position);

// The track ids of a list of songs.
VisibleSet playlist_order_collect(const std::vector<storage::rows::SongItem>& songs);

} // namespace tarnwick::services::playlists
