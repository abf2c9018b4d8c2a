#pragma once

#include <cstdint>
#include <string_view>

#include "services/app_state.hpp"
#include "util/uuid.hpp"

// The deletion of a whole library: its catalogue, its memberships, scans, feed and upload
// sessions go; the music files stay where they are. The user data that pointed into it (stars,
// ratings, playlist entries) is written to its owners' sync journals in the deleting
// transaction and announced after the commit.
namespace tarnwick::library_lifecycle {

struct LibraryDeleted {
    std::int64_t tracks = 0;
    std::int64_t albums = 0;
    std::int64_t artists = 0;
};

// Checks in order: the standing (administrator only, else Forbidden; NotFound for no library),
// `confirm` equal to the stored name byte for byte (Invalid), the library lock (tried:
// Conflict). Then one immediate transaction under the write lock; after it, the journal
// notices, the upload staging files (failures ignored), the canvases and the watcher signal.
LibraryDeleted delete_library(const services::AppState& state, const util::Uuid& actor,
                              const util::Uuid& library_id, std::string_view confirm,
                              bool admin_authority);

} // namespace tarnwick::library_lifecycle
