#pragma once

// What the accounts are listening to now, as one reader may see it; an account's play history
// and its saved play queue.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalog/songs.hpp"
#include "services/user_data/journalled_write.hpp"
#include "storage/database.hpp"
#include "storage/rows/track_rows.hpp"
#include "storage/rows/user_rows.hpp"
#include "storage/verified_cache.hpp"
#include "util/uuid.hpp"

namespace tarnwick::services::user_data {

// One listener's current track.
struct NowPlayingEntry {
    std::string username;
    storage::rows::SongItem song; // loaded for the reader
    std::int64_t started_at = 0;
    std::optional<std::string> player_name; // the player that reported it, when it said
};

// Every enabled account's now-playing row, newest start first (then the listener's id), as far
// as `reader` may see the track (an available track of one of its libraries). Throws
// `ServiceError::Database`.
std::vector<NowPlayingEntry> read_now_playing(const storage::Database& db,
                                              const util::Uuid& reader);

// The longest history one read answers.
inline constexpr std::uint64_t kMaxHistory = 500;

// The account's plays, newest `played_at` first (the later recorded first among equal times),
// at most `limit`; a play stays listed while its track lies in one of the account's libraries,
// available or not. On the caller's connection (the snapshot's read transaction, or a pooled
// one). ServiceError Invalid above `kMaxHistory`, Database.
std::vector<storage::rows::HistoryItem>
read_history(storage::Connection& conn, const util::Uuid& account, std::uint64_t limit);

// The account's saved queue on the caller's connection, or none before its first save. Its
// songs are the entries the account can still see, in queue order; `current` only when it is
// one of them. The caller runs it inside a read transaction when the three reads must agree.
// ServiceError Database.
std::optional<storage::rows::QueueItem> read_play_queue(storage::Connection& conn,
                                                        const util::Uuid& account);
// The saved queue's own row and its track ids in queue order (repeats kept, visible or not),
// for a reader that loads the songs itself: `current` is left as stored, and `songs` empty.
struct QueueEntries {
    storage::rows::QueueItem queue;
    std::optional<util::Uuid> stored_current;
    std::vector<util::Uuid> track_ids;
};
std::optional<QueueEntries> read_play_queue_entries(storage::Connection& conn,
                                                    const util::Uuid& account);

// The saved queue with its songs as their kept texts (catalog::load_song_texts), for a
// writer that copies them: the same songs `read_play_queue` loads, without a row read for each
// song still kept. `queue` holds the rest (its `songs` empty, `current` as `read_play_queue`
// gives it), and `songs[i]` is the place in `texts` of the queue's i-th song the account sees.
struct QueueTexts {
    std::optional<storage::rows::QueueItem> queue;
    catalog::SongTexts texts;
    std::vector<std::uint32_t> songs;
};
// On the caller's connection, inside its read transaction; `counters` are the change counters
// taken before that transaction began (null: nothing read now is kept).
// The texts are in `form` (the JSON song objects unless said).
QueueTexts
read_play_queue_texts(const storage::Database& db, storage::Connection& conn,
                      const util::Uuid& account,
                      const std::shared_ptr<const storage::VerifiedCache::Counters>& counters,
                      const catalog::SongForm& form = catalog::json_song_form());
// The same on a pooled connection, in a read transaction of its own.
QueueTexts load_play_queue_texts(const storage::Database& db, const util::Uuid& account,
                                 std::optional<std::chrono::steady_clock::time_point> deadline = {},
                                 const catalog::SongForm& form = catalog::json_song_form());

// `read_play_queue` on a pooled connection, in one read transaction so that a save committing
// meanwhile is seen whole or not at all.
std::optional<storage::rows::QueueItem>
load_play_queue(const storage::Database& db, const util::Uuid& account,
                std::optional<std::chrono::steady_clock::time_point> deadline = {});

// The most entries one saved queue holds (repeats counted, `current` not).
inline constexpr std::size_t kMaxQueueEntries = 10000;

// Replaces the account's queue as one journalled write ("queue" events, entity id the
// account). The intent is the request as sent; after the claim, more than `kMaxQueueEntries`
// ids or a negative position is Invalid, then an id outside the account's libraries (or no
// track at all) is NotFound. Unavailable tracks are dropped silently, and an unavailable
// current becomes none with the position 0. A replay succeeds without writing.
void save_play_queue(const services::ServiceState& state, const Operation& operation,
                     const std::vector<util::Uuid>& track_ids,
                     const std::optional<util::Uuid>& current, std::int64_t position_ms,
                     const std::optional<std::string>& client, Deadline deadline = {});

} // namespace tarnwick::services::user_data
