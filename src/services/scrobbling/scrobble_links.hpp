#pragma once

// Scrobble links: one row of `scrobble_link` per generation of an account's authorisation at one
// declared destination. A generation is created active with its secret sealed under the instance
// key (the previous live generation of the same destination is unlinked in the same
// transaction), may be broken for a normalised cause, and ends unlinked. At start-up every stored
// link is reconciled with the destinations the operator declares now.
//
//     const auto id = create_link(state, account, ScrobbleProvider::Maloja, "home", key);
//     unlink(state, account, ScrobbleProvider::Maloja, "home");   // true: one was live
//
// When a generation is unlinked or broken its `pending` outbox rows are cancelled with the cause
// in the same transaction; rows in any other state are left as they are.

#include "auth/instance_key.hpp"
#include "config/config.hpp"
#include "storage/database.hpp"
#include "util/uuid.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace tarnwick::services {
struct ServiceState;
}

namespace tarnwick::services::scrobbling {

using ScrobbleProvider = config::ScrobbleProvider;

// (provider text, destination name) -> fingerprint of the destination's canonical URL.
using DeclaredDestinations = std::map<std::pair<std::string, std::string>, std::string>;

// The normalised causes this module writes.
inline constexpr std::string_view cause_destination_gone = "destination_gone";
inline constexpr std::string_view cause_unlinked = "unlinked";

// The longest secret in bytes, after trimming.
inline constexpr std::size_t max_secret_bytes = 512;

// The secret as stored: trimmed of Unicode white space at both ends, 1 to 512 bytes, no byte
// below 0x20 and no 0x7F. `ServiceError` Invalid otherwise.
std::string checked_secret(std::string_view secret);

// Creates a new active generation and returns its id. The destination is looked up first
// (NotFound when the operator has not declared it for the provider), then the secret is checked
// (Invalid) and sealed (Security) before the write lock is taken. A statement failure is
// Database and leaves the previous generation as it was. The command line calls the second form
// with its own handles.
util::Uuid create_link(const services::ServiceState& state, const util::Uuid& account,
                       ScrobbleProvider provider, std::string_view destination,
                       std::string_view secret);
util::Uuid create_link(const storage::Database& db, const auth::InstanceKey& key,
                       const DeclaredDestinations& declared, const util::Uuid& account,
                       ScrobbleProvider provider, std::string_view destination,
                       std::string_view secret);

// Inside the caller's write transaction: unlinks the live (active or broken) generation of the
// account at the destination and cancels its pending rows with "unlinked". False when none was
// live (nothing written). Throws `storage::Error`.
bool unlink_destination(storage::Connection& transaction, const util::Uuid& account,
                        ScrobbleProvider provider, std::string_view destination, std::int64_t now);

// Takes the write lock and an immediate transaction around `unlink_destination`.
bool unlink(const services::ServiceState& state, const util::Uuid& account,
            ScrobbleProvider provider, std::string_view destination);

// Which generations a break may touch. The drain breaks only an active one (a generation the
// account unlinked or relinked since the row was read stays as it is); the reconciliation breaks
// any live one.
enum class BreakFrom : std::uint8_t { Active, Live };

// Inside the caller's write transaction: the generation becomes broken with the cause when its
// status allows it, and only then are its pending rows cancelled with the same cause. Returns
// whether the generation changed. Throws `storage::Error`.
bool break_link(storage::Connection& transaction, std::string_view link_id, std::string_view cause,
                std::int64_t now, BreakFrom from);

// Start-up: legacy generations (no destination) adopt their provider's only declared destination
// (none: named "default" and broken; two or more: Conflict, nothing kept), then every active
// generation whose destination is no longer declared with the same fingerprint is broken with
// "destination_gone". One immediate transaction under the write lock. A provider text outside
// the vocabulary is Invalid; a statement failure is Database.
void reconcile_destinations(const storage::Database& db, const DeclaredDestinations& declared);

} // namespace tarnwick::services::scrobbling
