#pragma once

// The per-account sync journal: every mutation of an account's own user data claims its
// operation id once (`reserve_operation`) and appends one event (`append_event`) in the writer's
// immediate transaction; after the commit the writer publishes the receipt (sync_signals.hpp).
//
//     const auto fingerprint = sync::intent_hash("unstar", "track:" + id, payload);
//     auto guard = storage::write_lock(db);
//     auto tx = storage::begin_immediate(db);
//     auto reservation = sync::reserve_operation(*tx, user, op, device, fingerprint);
//     if (reservation.replay) { ... answer as the first request did ... }
//     ... mutate ...
//     auto receipt = sync::append_event(*tx, {user, op, device, "favorite", id, "delete",
//     payload}); tx.commit(); sync::publish_signal(notices, user, receipt);
//
// A retry of the same mutation under the same id is a replay; another mutation under an id already
// used is refused.

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "storage/database.hpp"
#include "util/service_error.hpp"
#include "util/uuid.hpp"

namespace tarnwick::storage::sync {

inline constexpr std::string_view log_target = "tarnwick_server::storage::sync";

using Fingerprint = std::array<std::uint8_t, 32>;

// The payload in canonical form as compact JSON: object members ordered by the UTF-8 bytes of
// their keys at every depth, arrays in their order, control characters as lower-case \u00xx,
// floats in their shortest round-trip form ("0.0" for zero).
std::string canonical_json(const boost::json::value& payload);

// BLAKE3 over "tarnwick-sync-intent-v1" and the three parts, each after its byte length as an
// 8-byte little-endian integer: the operation name, the entity key, the canonical payload.
Fingerprint intent_hash(std::string_view operation, std::string_view entity_key,
                        const boost::json::value& payload);

// What a writer holds after appending (or, with `replayed` set, after a replay).
struct SyncEventReceipt {
    std::string entity_type;
    util::Uuid operation_id;
    std::int64_t cursor = 0;
    std::optional<util::Uuid> result_entity_id;
    bool replayed = false;
};

// The outcome of a claim: fresh (no replay), or the receipt of the earlier completed operation.
struct Reservation {
    std::optional<SyncEventReceipt> replay;
    bool fresh() const noexcept { return !replay; }
};

// A refused claim. Database failures are thrown as `storage::Error` (an operation claimed but
// never applied included: "sync operation is incomplete").
class ReservationError : public std::runtime_error {
public:
    enum class Kind { InvalidOriginDevice, IntentMismatch };
    explicit ReservationError(Kind kind);
    Kind kind() const noexcept { return kind_; }
    // Invalid for a bad device, Conflict for a mismatch.
    util::ServiceError to_service_error() const;

private:
    Kind kind_;
};

inline constexpr std::string_view incomplete_operation_text = "sync operation is incomplete";

// Claims the operation id for the account on the writer's open transaction. The device (when
// named) must be a live device of the account; it is checked before the claim.
Reservation reserve_operation(storage::Connection& transaction, const util::Uuid& user_id,
                              const util::Uuid& operation_id,
                              const std::optional<util::Uuid>& origin_device_id,
                              const Fingerprint& fingerprint);

struct NewSyncEvent {
    util::Uuid user_id;
    util::Uuid operation_id;
    std::optional<util::Uuid> origin_device_id;
    std::string_view entity_type; // a SyncEntityType word
    util::Uuid entity_id;
    std::string_view action; // "upsert", "delete" or "append"
    const boost::json::value& payload;
    std::optional<util::Uuid> result_entity_id{};
};

// Appends the event of a fresh claim (stamped now) and marks the operation applied.
SyncEventReceipt append_event(storage::Connection& transaction, const NewSyncEvent& event);

// Deletes up to `limit` of the account's journal entries on the caller's open transaction,
// oldest first: each event with its operation, then (once no event is left) the operations that
// never got one. Whatever commits, what is left is the journal's newest part, as a pruning leaves
// it: the feed's floor only rises, every operation left that was applied keeps its event (a
// replay still answers as the first request did), and no event is left without its operation.
// An account's deletion runs it in batches before it deletes the account, so that the cascade of
// its last transaction finds no journal left. Answers the entries deleted (fewer than `limit`:
// none are left).
std::int64_t delete_oldest_entries(storage::Connection& transaction, const util::Uuid& user_id,
                                   std::int64_t limit);

// The account's highest cursor, 0 without events (committed events only).
std::int64_t max_cursor(const storage::Database& db, const util::Uuid& user_id);

} // namespace tarnwick::storage::sync
