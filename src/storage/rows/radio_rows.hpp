#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "storage/decode.hpp"
#include "util/uuid.hpp"

namespace tarnwick::storage::rows {

struct RadioStation {
    util::Uuid id;
    std::string name;
    std::string stream_url;
    std::optional<std::string> homepage_url;
    std::optional<std::string> image_url;
    std::optional<std::string> artwork_hash;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
};

// One row of the station listing (id, name, stream_url, homepage_url, image_url, artwork_hash,
// created_at, updated_at); the first column that fails ends it with that column's error.
RadioStation decode_station_row(const storage::Row& row);

} // namespace tarnwick::storage::rows
