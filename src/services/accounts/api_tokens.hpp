#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/accounts/account_store.hpp"
#include "storage/rows/account_rows.hpp"
#include "util/uuid.hpp"

namespace tarnwick::storage {
class Database;
}

// The API-token store operations shared by the token endpoints and the command line, and the
// administrator guard.
namespace tarnwick::services::accounts {

struct CreatedApiToken {
    storage::rows::ApiTokenRecord record;
    std::string secret; // "twapi_" + 43 characters; exists only in the creation answer
};

inline constexpr std::size_t max_token_name_chars = 120;

// Trims the name and every scope (Invalid when the name is empty or over 120 characters, or a
// scope is empty), mints the token and stores its digest with the audit event in one
// transaction. Throws ServiceError (Invalid, Database; Forbidden when `check` asks for an
// administrator and the actor no longer is one under the lock).
CreatedApiToken
create_api_token(const storage::Database& db, const util::Uuid& actor, const util::Uuid& owner,
                 std::string_view name, const std::vector<std::string>& scopes,
                 std::optional<std::int64_t> expires_at,
                 storage::accounts::ActorCheck check = storage::accounts::ActorCheck::None);

// The expiry of a token an account issues to itself: now + the lifetime (saturating), capped
// at the caller's own credential expiry; with no lifetime, the caller's expiry or none.
std::optional<std::int64_t> own_token_expiry(std::int64_t now,
                                             std::optional<std::int64_t> lifetime_ms,
                                             std::optional<std::int64_t> caller_expiry);

// Every token of the account, newest first (revoked and expired ones included).
std::vector<storage::rows::ApiTokenRecord> list_api_tokens(const storage::Database& db,
                                                           const util::Uuid& owner);

// Throws ServiceError NotFound when no live token of the owner has that id (Forbidden as for
// creation).
void revoke_api_token(const storage::Database& db, const util::Uuid& actor, const util::Uuid& owner,
                      const util::Uuid& token_id,
                      storage::accounts::ActorCheck check = storage::accounts::ActorCheck::None);

// Throws ServiceError Forbidden unless the account exists, is an administrator and is enabled.
void require_admin(const storage::Database& db, const util::Uuid& account_id);

} // namespace tarnwick::services::accounts
