#pragma once

// The account administration services the JSON API and the command line share.

#include <optional>
#include <string_view>
#include <vector>

#include "util/uuid.hpp"

namespace tarnwick::database {
class Database;
}

namespace tarnwick::access {

// The libraries an account is to see: every library (in id order) when no list is given,
// otherwise the given ids without repeats, in the order of their first occurrence. NotFound
// when an id names no library; an empty list stays empty.
std::vector<util::Uuid> all_library_ids(const database::Database& db,
                                        const std::optional<std::vector<util::Uuid>>& requested);

} // namespace tarnwick::access

namespace tarnwick::account_removal {

// An administrator deletes the named account (trimmed, matched without ASCII case) and, through
// the schema's foreign keys, everything that belongs to it; audited as "account.deleted" with
// the stored name. Forbidden when the actor is no longer an enabled administrator (checked
// before and under the write lock) or names its own account; NotFound for an unknown name;
// Conflict while the account owns a library. Nothing changes on any refusal.
void delete_account(const database::Database& db, const util::Uuid& actor,
                    std::string_view username);

} // namespace tarnwick::account_removal
