#pragma once

// The listens whose delivery ended without anybody knowing whether the destination recorded
// them: listed for their account, and answered once, by one more submission or by a discard.
// Every miss (no such entry, another account's, an unlinked link, already answered) is the same
// ServiceError NotFound; database failures are ServiceError Database.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "storage/rows/user_rows.hpp"
#include "util/uuid.hpp"

namespace tarnwick::storage {
class Database;
}
namespace tarnwick::services {
struct DomainServices;
}

namespace tarnwick::services::scrobbling {

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// The account's unanswered entries on links that are not `unlinked`, the latest listen first
// (ties: the later queued first). A row that does not decode fails the whole list (Database).
std::vector<storage::rows::UncertainScrobble> uncertain_scrobbles(const storage::Database& db,
                                                                  const util::Uuid& account_id);

// Spends the entry's one retry and queues a copy of its listen, due at once, on the same active
// link; answers the copy's public id. The link's destination must still be declared with the
// fingerprint it was made for.
util::Uuid retry_uncertain_scrobble(const storage::Database& db,
                                    const services::DomainServices& services,
                                    const util::Uuid& account_id, const util::Uuid& entry_id,
                                    std::int64_t now, Deadline deadline = std::nullopt);

// Discards the entry (on an active or broken link of the account).
void discard_uncertain_scrobble(const storage::Database& db, const util::Uuid& account_id,
                                const util::Uuid& entry_id, std::int64_t now,
                                Deadline deadline = std::nullopt);

} // namespace tarnwick::services::scrobbling
