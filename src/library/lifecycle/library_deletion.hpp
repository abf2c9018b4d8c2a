#pragma once

#include <array>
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

// The track indexes that only readers use and whose entries sit in an order of their own (title,
// artist, year, album title, newest, path, genre list, decade): a deletion that goes album by
// album finds a track's entry on a random leaf of each, so every batch of a few hundred tracks
// rewrote most of every one of them and wrote it to the log again. A deletion that takes at
// least `least_tracks_to_defer_indexes` tracks, and at least as many as the other libraries
// keep, drops them before its track batches and builds them again over what is left once the
// batches end, fail or stop (`storage::defer_indexes`; a process killed meanwhile has them built
// by the next start). `track_library_album_idx` stays: the batches take the tracks in its order.
// Over the 100,000 tracks left of the size bench's catalogue each took 0.06-0.32 s to build and
// commit (three runs on a loaded machine; the batches beside them held the lock up to 0.40 s).
inline constexpr std::array<std::string_view, 10> deletion_deferred_indexes = {
    "track_song_artist_page_idx",  "track_song_newest_page_idx", "track_song_album_page_idx",
    "track_available_created_idx", "track_library_title_idx",    "track_disk_tree_idx",
    "track_decade_rotation_idx",   "track_song_title_page_idx",  "track_song_year_page_idx",
    "track_genre_list_idx"};
// Below it the batches are few and the saving small, while each of the twenty schema changes
// makes every connection prepare its statements again.
inline constexpr std::int64_t least_tracks_to_defer_indexes = 1000;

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
