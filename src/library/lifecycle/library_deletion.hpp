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

// The track indexes that only readers use and whose order scatters an album's tracks (by title:
// the library's titles, the song list's titles and its years' titles; by track id: the genre
// list's and the decades' walks): a deletion that goes album by album finds each track's entry on
// a random leaf of each, so every batch of a few hundred tracks rewrote most of every one of them
// and wrote it to the log again. A deletion that takes at least `least_tracks_to_defer_indexes`
// tracks, and at least as many as the other libraries keep, drops them before its track batches
// and builds them again over what is left once the batches end, fail or stop
// (`storage::defer_indexes`; a process killed meanwhile has them built by the next start).
// `track_library_album_idx` stays: the batches take the tracks in its order. So do the indexes
// where an album's tracks sit side by side (its folder's paths, its title, its artist, the time a
// scan added it): a batch changes a few leaves of each. Over the 100,000 tracks left of the size
// bench's catalogue each of those took 0.07-0.28 s to build, as long as a title index, while
// the deletion kept them for at most 1.6 % more written (6,580-6,685 MB in six runs against
// 6,580 MB with all ten deferred; with the title indexes kept as well, 8,646 MB). The bench's ids
// follow the order its tracks were made in, where a scan's are random: there the id-ordered two
// were as cheap to keep, which a real library's deletion would not find.
inline constexpr std::array<std::string_view, 5> deletion_deferred_indexes = {
    "track_library_title_idx", "track_song_title_page_idx", "track_song_year_page_idx",
    "track_genre_list_idx", "track_decade_rotation_idx"};
// Below it the batches are few and the saving small, while each of the ten schema changes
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
