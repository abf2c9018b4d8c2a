#pragma once

// The one road of every write of an account's own user data (playlists, and later favourites,
// ratings, bookmarks and the play queue): the intent fingerprint is taken before any lock, then
// the write lock, an immediate transaction, the claim of the client's operation id, the write
// itself with its one journal event, the commit, the release of the lock and the wake-up of the
// account's sync sockets. A repeated operation id with the same intent is a replay: the
// transaction rolls back, nothing is written or announced, and the caller answers from the
// present state.
//
//     const auto intent = sync::intent_hash("create", "playlist", payload);
//     const auto outcome = write(state, op, intent, "playlist",
//         [&](storage::Connection& tx) {
//             ... checks and statements on tx ...
//             return Event{id, "upsert", event_payload};
//         });
//     if (outcome.replayed) { ... answer the present state ... }
//
// Failures are ServiceErrors: a device the claim refuses is Invalid, an operation id already
// used for another intent or a replay of another entity type is Conflict, and every failure of
// the database (the lock's deadline and an incomplete operation included) is Database. Any
// failure rolls the transaction back, so neither the claim nor a partial write stays.
//
// `write` is `frame` (lock, transaction, commit, release, announcement) around one `step`
// (claim, replay test, write, event). A caller that applies several operations in one
// transaction (the Subsonic front stars several ids at once, one operation id each) runs its
// own `frame` and calls a step per operation inside it.

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "services/service_state.hpp"
#include "storage/sync/sync_journal.hpp"
#include "util/uuid.hpp"

namespace tarnwick::services::user_data {

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// Who writes, under which client operation, from which device.
struct Operation {
    util::Uuid account_id;
    util::Uuid operation_id;
    std::optional<util::Uuid> origin_device;
};

// The one event a fresh write appends.
struct Event {
    util::Uuid entity_id;
    std::string_view action; // "upsert", "delete" or "append"
    boost::json::value payload;
};

struct Outcome {
    bool replayed = false;
    // The entity the earlier operation recorded (a replay), or the event's entity (fresh).
    std::optional<util::Uuid> result_entity_id;
    std::int64_t cursor = 0;
};

// The write runs inside the transaction and returns its event, or throws to abandon everything.
using Write = std::function<Event(storage::Connection& transaction)>;

// Ids as a payload array of their lower-case hyphenated texts, in order.
boost::json::array id_array(std::span<const util::Uuid> ids);

// Text or null, for payload members.
boost::json::value text_or_null(const std::optional<std::string>& text);

// One operation inside the caller's open transaction: claims the operation id, answers a replay
// of `entity_type` with the earlier receipt (`replayed` set, nothing written), else runs the
// write and appends its event. It neither commits, rolls back nor announces. Throws as `write`
// does; database failures escape as `storage::Error`, a refused claim as
// `sync::ReservationError`, so a frame turns both into ServiceErrors.
storage::sync::SyncEventReceipt step(storage::Connection& transaction, const Operation& operation,
                                     const storage::sync::Fingerprint& intent,
                                     std::string_view entity_type, const Write& write);

// Whatever a frame's body applied: one receipt per operation, replays included.
using Body =
    std::function<std::vector<storage::sync::SyncEventReceipt>(storage::Connection& transaction)>;

// Takes the write lock, opens an immediate transaction and runs `body` in it; commits when a
// receipt is fresh (rolls back when every one is a replay), releases the lock, then announces
// each fresh receipt for `account_id`. Failures as `write`'s.
std::vector<storage::sync::SyncEventReceipt> frame(const services::ServiceState& state,
                                                   const util::Uuid& account_id, const Body& body,
                                                   Deadline deadline = {});

// Runs one journalled write of `entity_type` (the replayed event must be of the same type).
Outcome write(const services::ServiceState& state, const Operation& operation,
              const storage::sync::Fingerprint& intent, std::string_view entity_type,
              const Write& write, Deadline deadline = {});

} // namespace tarnwick::services::user_data
