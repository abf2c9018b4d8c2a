#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/rows/account_rows.hpp"
#include "util/uuid.hpp"

namespace tarnwick::storage {
class Database;
}

// Credential resolution: the bearer token of a request to the account it speaks for, at the
// access level of the route.
namespace tarnwick::auth {

// The access a route requires; `None` for routes that take no credential.
enum class AccessLevel { None, Read, Write, Admin };

// The authenticated caller.
struct Principal {
    util::Uuid account_id;
    std::string username;
    storage::rows::AccountRole role = storage::rows::AccountRole::User;
    std::vector<std::string> scopes;                    // empty: unrestricted
    std::optional<std::int64_t> expires_at;             // an API token's own expiry
    std::optional<util::Uuid> session_id;               // present exactly for sessions
    std::optional<storage::rows::SessionOrigin> origin; // present exactly for sessions
};

enum class Refusal : std::uint8_t { Unauthorized, Forbidden, Unavailable };

struct Resolution {
    std::optional<Principal> principal;
    Refusal refusal = Refusal::Unauthorized;
};

// The token of an Authorization value "bearer <token>" (scheme in any case), exactly as sent
// after the first space; nothing for any other form.
std::optional<std::string_view> bearer_token_value(std::optional<std::string_view> header);

// Whether a scope list admits the level; the role is not looked at.
bool scopes_admit(AccessLevel level, const std::vector<std::string>& scopes);

// Resolves a token (API token or session access token) at the level, touching an API token's
// `last_used_at` at most once a minute. Database and decode failures are logged once and
// answered Unavailable. A verified token is remembered until the next commit to the database
// or its own expiry (storage::verified_cache), and then answered without a read.
Resolution resolve(const storage::Database& db, std::string_view token, AccessLevel level,
                   std::int64_t now);

// The caller of a token `resolve` verified and nothing has been committed since, admitted at
// the level, without reading the database; null whenever the answer needs the database (not
// remembered, an API token due for its `last_used_at` write) or is a refusal.
std::shared_ptr<const Principal> remembered_caller(const storage::Database& db,
                                                   std::string_view token, AccessLevel level,
                                                   std::int64_t now);

// Whether the session still speaks for the account at `now`: not revoked, its refresh not
// expired, the account enabled and the device not revoked. Read on the pool, without the
// verified cache (a long-lived channel asks again after commits); a failing read is
// `storage::Error`.
bool session_still_live(const storage::Database& db, const util::Uuid& session_id,
                        const util::Uuid& account_id, std::int64_t now);

// The same for an API token named by the SHA-256 of its text: not revoked, not expired, the
// account enabled.
bool api_token_still_live(const storage::Database& db,
                          const std::vector<std::uint8_t>& token_digest,
                          const util::Uuid& account_id, std::int64_t now);

// Whether the device is the account's and not revoked; the pool is waited for until `deadline`.
bool device_is_live(const storage::Database& db,
                    std::optional<std::chrono::steady_clock::time_point> deadline,
                    const util::Uuid& device_id, const util::Uuid& account_id);

} // namespace tarnwick::auth
