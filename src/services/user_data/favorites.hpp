#pragma once

// Stars and ratings of tracks, albums and artists: an account's own user data, every change of
// which is one operation of the sync journal ("favorite" and "rating" events). The lists test
// library membership only, so an entity that became unavailable stays listed; the writes test
// `catalog::can_see_entity`, which adds availability. A row whose entity is hidden is never
// deleted for that reason.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/user_data/journalled_write.hpp"
#include "storage/rows/user_rows.hpp"
#include "storage/sync/sync_journal.hpp"
#include "storage/verified_cache.hpp"

namespace tarnwick::services::user_data {

// One star or unstar inside the caller's open transaction (a `frame`): the claim of
// the operation id, the replay test, the visibility test (after the claim, so a used operation
// id with an unknown kind is a conflict), the row change and its event. A replay of a
// "favorite" operation answers the earlier receipt (`replayed` set) and writes nothing. Does not
// commit, roll back or announce. ServiceError Invalid, NotFound, Conflict; database failures
// escape as the frame expects them.
storage::sync::SyncEventReceipt set_starred(storage::Connection& transaction,
                                            const Operation& operation,
                                            std::string_view entity_type,
                                            const util::Uuid& entity_id, bool starred);

// The account's stars of entities in its libraries, newest first. ServiceError Database.
std::vector<storage::rows::StarredEntry> read_starred(storage::Connection& conn,
                                                      const util::Uuid& account);

// The same list inside a read transaction of the caller's that began after `before` was taken,
// from every star of the account and whether each one's entity lies in its libraries, kept per
// database file and account while the tables that decide this (the memberships and the
// entities', not the stars) stand: a star or an unstar costs a read of the account's stars and
// one look-up for a star not seen before, not a look-up for each. Without a cache or counters,
// `read_starred`. ServiceError Database.
std::vector<storage::rows::StarredEntry>
read_starred_kept(const storage::VerifiedCache* cache, storage::Connection& conn,
                  const util::Uuid& account,
                  const std::shared_ptr<const storage::VerifiedCache::Counters>& before);

// "track", "album" or "artist" when exactly one kind of entity of the account's libraries
// (available or not) has the id; nothing when none or several do. ServiceError Database.
std::optional<std::string> resolve_entity_type(storage::Connection& conn,
                                               const util::Uuid& entity_id,
                                               const util::Uuid& account);

// Sets (1 to 5) or clears (0) one rating as its own journalled write. A rating outside 0..5 is
// Invalid before anything is locked; then as `set_starred`, under the entity type "rating".
void save_rating(const services::ServiceState& state, const Operation& operation,
                 std::string_view entity_type, const util::Uuid& entity_id, std::int64_t rating,
                 Deadline deadline = {});

// The account's ratings of entities in its libraries: newest first, then entity type, then id.
std::vector<storage::rows::RatingItem> read_ratings(storage::Connection& conn,
                                                    const util::Uuid& account);

} // namespace tarnwick::services::user_data
