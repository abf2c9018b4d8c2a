#pragma once

// The small store operations on accounts, devices and Subsonic credentials that the
// authentication, administration and command-line code share, the OAuth authorisation codes
// (their insert, their one-time redemption and the hourly pruning of expired ones), and the
// provider-only enforcement at start-up.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "storage/audit/audit_log.hpp"
#include "storage/database.hpp"
#include "storage/rows/account_rows.hpp"
#include "util/uuid.hpp"

namespace tarnwick::storage::accounts {

std::optional<rows::AccountRow> find_by_id(const storage::Database& db, const util::Uuid& id);
// The name is bound unchanged; the match ignores ASCII case only.
std::optional<rows::AccountRow> find_by_username(const storage::Database& db,
                                                 std::string_view username);

// Inserts a device (random id, created and last seen `now`) under the write lock; the callers
// check the name first.
util::Uuid register_device(const storage::Database& db, const util::Uuid& account_id,
                           std::string_view name, std::int64_t now);

// One pruning pass: deletes the authorisation codes whose `expires_at` is at or before `now`, in
// batches of 500, each under the write lock; answers the number removed.
std::int64_t prune_expired_authorization_codes(const storage::Database& db, std::int64_t now);

// The body of the background task serve runs on its task list: prunes at once and then every
// hour until `stop` is requested. A failed pass is logged and retried an hour later.
void prune_authorization_codes(std::stop_token stop, storage::Database db);

// How long an authorisation code can be redeemed: ten minutes.
inline constexpr std::int64_t oauth_code_ttl_ms = 600000;

// One row of `oauth_authorization`. Only the SHA-256 of the code is kept, so a read of the
// database never yields a usable code.
struct OAuthGrant {
    std::array<std::uint8_t, 32> code_hash{};
    util::Uuid user_id;
    std::string client_id;      // trimmed
    std::string redirect_uri;   // exactly as the grant request gave it
    std::string code_challenge; // S256, exactly as given
    std::string device_name;    // trimmed
    std::int64_t created_at = 0;
    std::int64_t expires_at = 0;
    std::vector<std::string> scopes; // empty: unrestricted
    rows::SessionOrigin origin = rows::SessionOrigin::Legacy;
};

// Inserts the grant on the caller's write transaction (the caller holds the write lock).
void insert_oauth_authorization(storage::Connection& transaction, const OAuthGrant& grant);

// Spends the code whose digest is given, in one conditional statement under the write lock: the
// grant when it was unredeemed and `expires_at` is after `now`, else nothing (unknown, expired
// and spent codes are not told apart). The code is spent even when a column then fails to
// decode (storage::Error). `code_hash`, `created_at` and `expires_at` are not read back.
std::optional<OAuthGrant>
redeem_oauth_authorization(const storage::Database& db, std::span<const std::uint8_t, 32> digest,
                           std::int64_t now,
                           std::optional<std::chrono::steady_clock::time_point> deadline = {});

struct ProviderOnlyEnforced {
    std::int64_t sessions_revoked = 0;
    std::int64_t codes_spent = 0;
};

// Provider-only mode at start-up: in one immediate transaction, ends every session and spends
// every code the identity provider did not open, and writes the "oidc.only_enforced" audit row
// with both counts (also when both are 0). storage::Error ends boot.
ProviderOnlyEnforced enforce_provider_only(const storage::Database& db, std::int64_t now);

// Whether the account is an enabled administrator whose deletion has not begun, asked on the
// caller's connection (inside a writer's transaction, under the write lock, so the answer holds
// until its commit). Throws ServiceError Forbidden when it is not; a failing query is
// storage::Error.
void is_admin(storage::Connection& conn, const util::Uuid& account_id);

// Whether a writer re-checks its actor inside its transaction. Administrators' writes do, so that
// one demoted or disabled while waiting for the lock writes nothing (ServiceError Forbidden).
enum class ActorCheck : std::uint8_t { None, Admin };

// Runs `is_admin` on the transaction when the check asks for it.
void check_actor(storage::Connection& transaction, ActorCheck check, const util::Uuid& actor);

struct CredentialTimes {
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
};

// A sealed Subsonic password and the SHA-256 of its API key, as the writers store them.
struct NewCredential {
    std::span<const std::uint8_t> nonce; // 12 bytes
    std::span<const std::uint8_t> ciphertext;
    std::span<const std::uint8_t> key_digest; // 32 bytes
};

// The times of the account's credential, or nothing; read without the write lock.
std::optional<CredentialTimes> credential_status(const storage::Database& db,
                                                 const util::Uuid& account_id);

// Replaces password and key of an existing credential (the account acts on itself) and audits
// it; answers whether a row was replaced (nothing is written when none was).
bool rotate_credential(const storage::Database& db, const util::Uuid& account_id,
                       const NewCredential& credential, std::int64_t now);

// Creates or replaces the account's credential (`created_at` kept on replacement) and audits it.
// An account gone meanwhile is ServiceError NotFound, nothing written.
void set_credential(const storage::Database& db, const util::Uuid& actor,
                    const util::Uuid& account_id, const NewCredential& credential, std::int64_t now,
                    ActorCheck check = ActorCheck::None);

// Deletes the account's credential and audits it, in one immediate transaction; answers whether
// a credential was removed (nothing is audited when none was).
bool revoke_credential(const storage::Database& db, const util::Uuid& actor,
                       const util::Uuid& account_id, std::int64_t now,
                       ActorCheck check = ActorCheck::None);

// The enabled account whose credential's API key has that SHA-256 digest, with its sealed
// Subsonic password; read on a read-only connection. A failing read or a row that does not
// decode is `storage::Error`.
std::optional<rows::SubsonicCredentialRow>
find_credential_by_api_key(const storage::Database& db, std::span<const std::byte> key_digest);

// The same for the enabled account of a user name (ignoring ASCII case) that holds a credential.
std::optional<rows::SubsonicCredentialRow> find_credential_by_username(const storage::Database& db,
                                                                       std::string_view username);
} // namespace tarnwick::storage::accounts
