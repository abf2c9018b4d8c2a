#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/rows/track_rows.hpp"
#include "util/uuid.hpp"

namespace tarnwick {

// A playlist as every read returns it: its songs as the reader sees them, in position order
// (one track may stand in it more than once).
struct PlaylistItem {
    util::Uuid id;
    util::Uuid owner_id;
    std::string owner_username;
    std::string name;
    std::optional<std::string> comment;
    bool is_public = false;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    std::vector<SongItem> songs;
};

} // namespace tarnwick
