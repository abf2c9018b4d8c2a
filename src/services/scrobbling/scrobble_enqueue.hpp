#pragma once

// Play recording: every play report (the JSON API's and the Subsonic `scrobble` method's) runs
// `record_play` inside the handler's immediate transaction under the write lock. It
// claims the operation id in the sync journal, checks that the account may see the track,
// stores the play, keeps the now-playing row, freezes a finished listen into one pending outbox
// row per active scrobble link, and appends the journal event.
//
//     auto guard = storage::write_lock(db, deadline);
//     auto tx = storage::begin_immediate(db);
//     const auto outcome = record_play(*tx, account, track, true, at, op, device);
//     if (outcome.kind == PlayOutcome::Kind::Replayed) { tx.rollback(); ... }
//     else { tx.commit(); sync::publish_signal(notices, account, outcome.receipt); }

#include "storage/sync/sync_journal.hpp"
#include "util/uuid.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::services::scrobbling {

// How far ahead of now a reported play may lie.
inline constexpr std::int64_t max_future_ms = 300000;

struct PlayOutcome {
    enum class Kind : std::uint8_t { Recorded, Replayed };
    Kind kind = Kind::Recorded;
    storage::sync::SyncEventReceipt receipt{}; // Recorded only
};

// The earliest play time taken (September 2001, in Unix milliseconds); anything earlier is a
// time in seconds or a placeholder, not a listen.
inline constexpr std::int64_t min_played_at_ms = 1'000'000'000'000;

// Throws ServiceError: Invalid (origin device refused, played_at below min_played_at_ms or beyond
// now + 5 min), Conflict (the operation id used for another intent, or by another kind of writer),
// NotFound (a track the account cannot see), Database (any statement, and an operation whose
// earlier use never completed). The caller's transaction then rolls back whole. A now-playing
// report keeps the name of the player that sent it (`player_name`, none when it named none); it
// is not part of the intent, so a replay under the same operation id matches without it.
PlayOutcome record_play(storage::Connection& transaction, const util::Uuid& account,
                        const util::Uuid& track, bool submission,
                        std::optional<std::int64_t> played_at, const util::Uuid& operation,
                        const std::optional<util::Uuid>& origin_device,
                        const std::optional<std::string>& player_name = std::nullopt);

// The listen as frozen for every destination.
struct ListenEnvelope {
    std::string title;
    std::vector<std::string> artists;
    std::optional<std::string> album;
    std::optional<std::string> album_artist;
    std::optional<std::int64_t> duration_ms;
    std::optional<std::string> musicbrainz_recording_id;
};

// The track's envelope (a member's corrections first), or none when the track has no row, a
// blank title or no participant with role "artist": such a listen is not queued.
std::optional<ListenEnvelope> load_envelope(storage::Connection& transaction,
                                            const util::Uuid& track);

// One pending outbox row per active link of the account, due at once; none without an active
// link or envelope.
void queue_listen(storage::Connection& transaction, const util::Uuid& account,
                  const util::Uuid& track, std::int64_t play_event_id, std::int64_t played_at);

} // namespace tarnwick::services::scrobbling
