#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth/setup_token.hpp"
#include "config/config.hpp"
#include "util/uuid.hpp"

namespace tarnwick::storage {
class Database;
}

// The person behind a completed sign-in at the identity provider, and the database work of each
// purpose: signing in the linked account (with the role kept in step with the provider's
// administrators' group), creating an account for a new identity, and the first administrator
// at setup. An account is found only through (issuer, subject); user names, groups and other
// claims never find one, and a taken user name is never taken over. Failures are ServiceError.
namespace tarnwick::services::accounts {

using Deadline = std::optional<std::chrono::steady_clock::time_point>;
// A verified token's claims: each member's name with its value's JSON text.
using Claims = std::vector<std::pair<std::string, std::string>>;

struct OidcIdentity {
    std::string issuer;
    std::string subject;
    std::vector<std::string> groups;
    std::optional<std::string> username; // the claim's raw text when it is a JSON string
    bool allowed = false;
};

// A claim read as a list of texts: a string gives itself, an array its string elements in order
// (others skipped, repetitions kept), anything else (or nothing) an empty list.
std::vector<std::string> claim_strings(const std::string* value_json);

// The identity of verified claims under the settings (user-name and groups claims, allowed
// groups).
OidcIdentity build_identity(const config::OidcSettings& settings, std::string subject,
                            const Claims& claims);

// True when the identity may use this server; otherwise the refusal is logged.
bool log_refusal(const OidcIdentity& identity);

// The user name a claim gives: trimmed, 3 to 64 bytes of ASCII letters, digits, "-", "." and "_".
std::optional<std::string> username_from_claim(const std::optional<std::string>& claim);
// Whether the groups name the administrators' group exactly.
bool in_admin_group(const std::optional<std::string>& admin_group,
                    const std::vector<std::string>& groups);
// The Argon2id hash of a password nobody knows (run before any lock is taken).
std::string generated_password_hash();

// The account linked to (issuer, subject), when there is one.
struct LinkedAccount {
    util::Uuid id;
    bool disabled = false;
};

// Signs in the linked account: refuses a disabled one (Forbidden, nothing written), moves the
// link's last sign-in (to `now`, or to the time the write lock was taken when that is later),
// and with an administrators' group sets the role from the groups, never demoting the last
// enabled administrator. Answers the account id.
util::Uuid sign_in_linked(const storage::Database& db, const LinkedAccount& account,
                          const OidcIdentity& identity,
                          const std::optional<std::string>& admin_group, std::int64_t now,
                          Deadline deadline = std::nullopt);

// The sign-in of an identity: its linked account, or a new account for it when the settings
// allow one. Forbidden (logged with its reason) when nobody may be signed in.
util::Uuid sign_in_or_create(const storage::Database& db, const config::OidcSettings& settings,
                             const OidcIdentity& identity, Deadline deadline = std::nullopt);

// The first administrator made from the identity at setup, linked to it; the setup token is
// spent after the commit (and after a lost race). Conflict when setup is closed (spent token, or
// an account exists); Forbidden for a user-name claim that does not fit.
util::Uuid setup_first_admin(const storage::Database& db, auth::SetupTokenState& setup_token,
                             const OidcIdentity& identity, Deadline deadline = std::nullopt);

} // namespace tarnwick::services::accounts
