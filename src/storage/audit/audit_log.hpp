#pragma once

// The audit log: one event per successful change, written on the change's own transaction.

#include <cstdint>
#include <optional>
#include <string_view>

#include "storage/sqlite.hpp"
#include "util/uuid.hpp"

namespace tarnwick::storage::audit {

// The audit kinds, each written once per successful change inside the change's transaction.
inline constexpr std::string_view account_created = "account.created";
inline constexpr std::string_view account_deleted = "account.deleted";
// An administrator gave the account a web password; the listing reads it back, as accounts made
// by the Subsonic API or for the provider start with one nobody knows.
inline constexpr std::string_view account_web_password_set = "account.web_password_set";
inline constexpr std::string_view api_token_created = "api_token.created";
inline constexpr std::string_view api_token_revoked = "api_token.revoked";
inline constexpr std::string_view instance_bootstrapped = "instance.bootstrapped";
inline constexpr std::string_view library_created = "library.created";
inline constexpr std::string_view library_deleted = "library.deleted";
inline constexpr std::string_view library_renamed = "library.renamed";
inline constexpr std::string_view library_moved = "library.moved";
inline constexpr std::string_view library_follow_links_set = "library.follow_links_set";
inline constexpr std::string_view library_watch_set = "library.watch_set";
inline constexpr std::string_view library_uploads_opened = "library.uploads_opened";
inline constexpr std::string_view library_uploads_closed = "library.uploads_closed";
inline constexpr std::string_view library_canvas_opened = "library.canvas_opened";
inline constexpr std::string_view library_canvas_closed = "library.canvas_closed";
inline constexpr std::string_view library_member_set = "library.member_set";
inline constexpr std::string_view library_member_removed = "library.member_removed";
inline constexpr std::string_view library_tracks_purged = "library.tracks_purged";
inline constexpr std::string_view library_purge_restored = "library.purge_restored";
inline constexpr std::string_view oauth_authorization_granted = "oauth.authorization.granted";
inline constexpr std::string_view oidc_account_created = "oidc.account_created";
inline constexpr std::string_view oidc_role_changed = "oidc.role_changed";
inline constexpr std::string_view oidc_invitation_issued = "oidc.invitation_issued";
inline constexpr std::string_view oidc_linked = "oidc.linked";
inline constexpr std::string_view oidc_unlinked = "oidc.unlinked";
inline constexpr std::string_view oidc_only_enforced = "oidc.only_enforced";
inline constexpr std::string_view subsonic_user_created = "subsonic.user_created";
inline constexpr std::string_view subsonic_credential_set = "subsonic.credential_set";
inline constexpr std::string_view subsonic_credential_rotated = "subsonic.credential_rotated";
inline constexpr std::string_view subsonic_credential_revoked = "subsonic.credential_revoked";

// One audit event without details (the row keeps the column default "{}").
struct AuditEvent {
    std::optional<util::Uuid> actor;
    std::string_view kind;
    std::optional<util::Uuid> subject;
    std::int64_t occurred_at = 0;
};

// Writes the event on the caller's open transaction: no lock, no commit of its own, so the
// event stands or falls with the caller's change.
void insert_audit_event(Connection& transaction, const AuditEvent& event);

} // namespace tarnwick::storage::audit
