#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "storage/rows/account_rows.hpp"
#include "util/uuid.hpp"

namespace tarnwick::storage {
class Connection;
class Database;
} // namespace tarnwick::storage

// Identity links: which account an identity at the identity provider (issuer, subject) is, and
// the administrators' invitations to make such a link. An identity matches an account only
// through this pair, the issuer compared as exact text.
//
// `link_identity` and `unlink_identity` run on the caller's write transaction (the caller holds
// the write lock, opens the immediate transaction and commits), so the link, its audit row and
// whatever else the caller writes land together. The audit rows are written with
// `storage::audit::insert_audit_event`. Failures are ServiceError values.
namespace tarnwick::services::accounts {

// The account's link at the issuer, read on a pooled connection. NotFound when no provider is
// configured (no issuer), without touching the database.
std::optional<storage::rows::OidcLink> find_link(const storage::Database& db,
                                                 const std::optional<std::string>& issuer,
                                                 const util::Uuid& account);

// Links (issuer, subject) to the account and audits "oidc.linked" at `now`. Conflict (with a
// WARN "an OIDC link was refused") when that identity, or the account at that issuer, is linked
// already; NotFound, without a log line, when the account is gone.
void link_identity(storage::Connection& transaction, std::string_view issuer,
                   std::string_view subject, const util::Uuid& account, const util::Uuid& actor,
                   std::int64_t now);

// Removes the account's link at the issuer and audits "oidc.unlinked" at `now`; NotFound, with
// no audit row, when there is none.
void unlink_identity(storage::Connection& transaction, std::string_view issuer,
                     const util::Uuid& account, const util::Uuid& actor, std::int64_t now);

// Whether the account was made for the provider: an "oidc.account_created" row names it as
// subject (it stays true after an unlink). Read on a pooled connection.
bool created_by_provider(const storage::Database& db, const util::Uuid& account);

// The account's own unlink, the account acting on itself: `unlink_identity` under the write lock
// in one immediate transaction. NotFound without a provider or without a link.
void unlink_own(const storage::Database& db, const std::optional<std::string>& issuer,
                const util::Uuid& account, std::int64_t now,
                std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// An administrator's link of the account named `username` (letter case ignored) to `subject`,
// kept exactly as given. In order: Forbidden unless `actor` is an enabled administrator;
// NotFound without a provider; Invalid for a subject that is not a printable label; NotFound
// without such an account; then, under the write lock in one immediate transaction, the actor
// checked again (Forbidden) and `link_identity` (Conflict when either side is linked already).
void link_subject(const storage::Database& db, const std::optional<std::string>& issuer,
                  const util::Uuid& actor, std::string_view username, std::string_view subject,
                  std::int64_t now,
                  std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// An administrator's unlink of the account named `username`: as `link_subject` without the
// subject, then `unlink_identity` (NotFound when the account has no link at the issuer).
void unlink_account(const storage::Database& db, const std::optional<std::string>& issuer,
                    const util::Uuid& actor, std::string_view username, std::int64_t now,
                    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// How long an invitation opens a link: a day.
inline constexpr std::int64_t invitation_lifetime_ms = 86400000;

struct IssuedInvitation {
    std::string token; // the secret, shown once: only its SHA-256 is stored
    std::int64_t expires_at = 0;
};

// Issues an invitation for the account named `username` (letter case ignored) on behalf of the
// administrator `actor`, replacing any earlier one of that account, with its
// "oidc.invitation_issued" row. The one writer of invitations, shared by the administrators'
// endpoint and the command line. Forbidden unless the actor is an enabled administrator (checked
// before the write lock and again inside the transaction); NotFound without a provider or
// without such an account.
IssuedInvitation issue_invitation(const storage::Database& db,
                                  const std::optional<std::string>& issuer, const util::Uuid& actor,
                                  std::string_view username, std::int64_t now);

// Whether an invitation with this token digest opens a link at `now`: the row is live and the
// administrator who issued it is still an enabled administrator (an invitation whose issuer was
// demoted, disabled or deleted opens nothing). Database failures are ServiceError Database.
bool invitation_is_live(const storage::Database& db, std::span<const std::uint8_t, 32> digest,
                        std::int64_t now);

// The link asked by a signed-in account: inside one transaction, the session that asked must
// still be live (not revoked or expired, its account enabled, its device not revoked), then the
// identity is linked with the account as its own actor. Forbidden (WARN) when the session is no
// longer live; Conflict as `link_identity`.
void link_for_session(const storage::Database& db, std::string_view issuer,
                      std::string_view subject, const util::Uuid& session_id,
                      const util::Uuid& account, std::int64_t now,
                      std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// An invitation spent by the completion: the invited account and the administrator who issued it.
struct RedeemedInvitation {
    util::Uuid account;
    std::optional<util::Uuid> issued_by;
};

// Spends the invitation whose digest (unpadded base64url) the attempt carries, in one statement
// under the write lock. NotFound (WARN "the invitation was spent or expired meanwhile") when no
// live row had it; Invalid for a digest that does not decode. The row is gone either way.
RedeemedInvitation
redeem_invitation(const storage::Database& db, std::string_view token_hash, std::int64_t now,
                  std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// Links the identity to the invited account, the account acting on itself, once the
// administrator who issued the invitation is checked again inside the transaction: NotFound
// (WARN) when that account is no longer an enabled administrator; otherwise as `link_identity`.
void link_invited(const storage::Database& db, std::string_view issuer, std::string_view subject,
                  const RedeemedInvitation& invitation, std::int64_t now,
                  std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

} // namespace tarnwick::services::accounts
