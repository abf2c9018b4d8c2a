#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "library/library_state.hpp"
#include "util/uuid.hpp"

// The deletion of a whole library: its catalogue, its memberships, scans, feed and upload
// sessions go; the music files stay where they are. The user data that pointed into it (stars,
// ratings, playlist entries) is written to its owners' sync journals in the deleting
// transactions and announced after each commit.
namespace tarnwick::library::lifecycle {

struct LibraryDeleted {
    std::int64_t tracks = 0;
    std::int64_t albums = 0;
    std::int64_t artists = 0;
    // Left to the pending deletions' task: `until` passed before the last batch.
    bool under_way = false;
};

// Checks in order: the standing (administrator only, else Forbidden; NotFound for no library),
// `confirm` equal to the stored name byte for byte (Invalid), the library lock (tried:
// Conflict). Then, under the write lock, a short transaction records the deletion as pending
// with its counts (a deletion already pending is continued and answers its first counts); the
// tracks go in batches, one transaction each, and a last transaction deletes the rest, writes
// the audit row and ends the pending record. After it, the journal notices, the upload staging
// files (failures ignored), the canvases and the watcher signal. Stopped between batches (the
// request's deadline, a crash), the catalogue is consistent and `finish_library_deletion` or
// the next try completes it. No batch starts once `until` has passed: the deletion is then left
// pending (`under_way`) for the task.
LibraryDeleted delete_library(
    const library::LibraryState& state, const util::Uuid& actor, const util::Uuid& library_id,
    std::string_view confirm, bool admin_authority,
    std::chrono::steady_clock::time_point until = std::chrono::steady_clock::time_point::max());

// Completes a pending deletion of the library, under its maintenance lock (tried). Answers
// false when the lock is taken or no deletion of it is pending.
bool finish_library_deletion(const library::LibraryState& state, const util::Uuid& library_id);

// The same, starting no batch past the first once `until` has passed: nullopt when time ran out
// first (the record stands for the next try).
std::optional<bool> finish_library_deletion_before(const library::LibraryState& state,
                                                   const util::Uuid& library_id,
                                                   std::chrono::steady_clock::time_point until);

} // namespace tarnwick::library::lifecycle
