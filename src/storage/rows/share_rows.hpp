#pragma once

// A share as its owner sees it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/rows/track_rows.hpp"
#include "util/uuid.hpp"

namespace tarnwick::storage::rows {

struct ShareRecord {
    util::Uuid id;
    util::Uuid owner_user_id;
    std::optional<std::string> token; // known only right after creation; never stored
    std::optional<std::string> description;
    std::optional<std::int64_t> expires_at;
    std::int64_t created_at = 0;
    std::int64_t visit_count = 0;
    std::optional<std::int64_t> max_visits;
    std::vector<SongItem> songs; // in the share's order
};

} // namespace tarnwick::storage::rows
