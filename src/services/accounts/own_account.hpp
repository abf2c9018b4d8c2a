#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "util/uuid.hpp"

namespace tarnwick::storage {
class Database;
}

// What a person does to their own account's sign-in: a new web password, and ending the
// sessions of their other devices. The caller has checked who is asking (and, for the
// password, the current one); these are the writes.
namespace tarnwick::services::accounts {

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// Stores `password_hash` (an Argon2id PHC string) as the account's web password and ends every
// session of the account but `keep`, recording `account.web_password_set` with the account as
// its own actor: one immediate transaction under the write lock (waiting until `deadline`).
// NotFound when the account is gone; a failed statement stores nothing.
void set_password(const storage::Database& db, const util::Uuid& account,
                  std::string_view password_hash, const util::Uuid& keep, std::int64_t now,
                  Deadline deadline = std::nullopt);

// Ends every open session of the account but `keep`, under the write lock; the number ended.
std::int64_t end_other_sessions(const storage::Database& db, const util::Uuid& account,
                                const util::Uuid& keep, std::int64_t now,
                                Deadline deadline = std::nullopt);

} // namespace tarnwick::services::accounts
