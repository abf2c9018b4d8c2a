#pragma once

// Rows of the account, identity-link, Subsonic-credential, session and API-token queries, the
// stored texts of account roles and session origins, and the scope rule for new credentials.

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "storage/decode.hpp"
#include "util/uuid.hpp"

namespace tarnwick::storage::rows {

enum class AccountRole { Admin, User };
enum class SessionOrigin { Password, Oidc, Delegated, Legacy };

// "admin" / "user".
std::string_view account_role_text(AccountRole role) noexcept;
// The column rule: anything but "admin" or "user" is a decode error
// "unknown account role: <text>" (no trimming, no case folding).
AccountRole parse_account_role(std::string_view text);
// The same mapping as a plain error (std::invalid_argument with the same message).
AccountRole account_role_from_str(std::string_view text);

// "password" / "oidc" / "delegated" / "legacy".
std::string_view session_origin_text(SessionOrigin origin) noexcept;
// Anything else is a decode error "unknown session origin <text>".
SessionOrigin parse_session_origin(std::string_view text);

struct AccountRow {
    util::Uuid id;
    std::string username;
    std::string password_hash;
    AccountRole role = AccountRole::User;
    bool disabled = false;

    static AccountRow from_row(const storage::Row& row);
};

struct OidcLink {
    std::string subject;
    std::int64_t linked_at = 0;
    std::optional<std::int64_t> last_sign_in_at;

    // Absent when `subject` is NULL (nothing further is read then).
    static std::optional<OidcLink> from_row(const storage::Row& row);
    friend bool operator==(const OidcLink&, const OidcLink&) = default;
};

struct UserItem {
    util::Uuid id;
    std::string username;
    AccountRole role = AccountRole::User;
    bool disabled = false;
    bool has_subsonic_credential = false;
    bool has_web_password = true;       // false while it has only the one nobody was told
    std::vector<util::Uuid> folder_ids; // filled by the listing, never by the decoder
    std::optional<OidcLink> oidc;
    bool created_by_provider = false;
    bool role_managed_by_provider = false;

    static UserItem from_row(const storage::Row& row, bool admin_group_configured);
};

struct SubsonicCredentialRow {
    std::array<std::uint8_t, 12> password_nonce{};
    util::Uuid id;
    std::string username;
    std::string password_hash;
    AccountRole role = AccountRole::User;
    bool disabled = false;
    std::vector<std::uint8_t> password_ciphertext;

    // The nonce is read first; any length but 12 bytes fails with
    // "invalid credential nonce length: <n>" before another column is read.
    static SubsonicCredentialRow from_row(const storage::Row& row);
};

struct SessionRefreshRow {
    util::Uuid id;
    util::Uuid user_id;
    util::Uuid device_id;
    std::string username;
    AccountRole role = AccountRole::User;
    std::int64_t refresh_expires_at = 0;
    std::vector<std::string> scopes;
    SessionOrigin origin = SessionOrigin::Password;
};

struct ApiTokenRecord {
    util::Uuid id;
    std::string name;
    std::vector<std::string> scopes;
    std::optional<std::int64_t> expires_at;
    std::int64_t created_at = 0;
    std::optional<std::int64_t> last_used_at;
    std::optional<std::int64_t> revoked_at;

    static ApiTokenRecord from_row(const storage::Row& row);
};

SessionRefreshRow session_refresh_row(const storage::Row& row);

// Whether a credential holding `caller` scopes may mint one with `requested` scopes; throws
// ServiceError Forbidden when the request is wider. An empty list means unrestricted.
void derive_scopes(const std::vector<std::string>& caller,
                   const std::vector<std::string>& requested);

} // namespace tarnwick::storage::rows
