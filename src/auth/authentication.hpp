#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "auth/sign_in.hpp"
#include "storage/rows/account_rows.hpp"
#include "util/uuid.hpp"

namespace tarnwick::storage {
class Database;
}

// Sessions and password sign-in: opening a session (a short-lived access token and a
// long-lived refresh token, stored only as their SHA-256 digests), rotating it on refresh,
// revoking it at sign-out, and checking a password behind the sign-in limiter.
namespace tarnwick::auth {

// The authentication service: built once at boot, shared read-only.
struct Authenticator {
    std::shared_ptr<storage::Database> db;
    std::shared_ptr<SignInLimiter> limiter;
    // The Argon2id hash of a random UUID nobody knows: verified against when an account is
    // unknown or disabled, so that such sign-ins cost the same as real ones.
    std::shared_ptr<const std::string> placeholder_hash;
    std::int64_t access_token_ttl_ms = 0;
    std::int64_t refresh_token_ttl_ms = 0;
};

enum class AuthenticationError : std::uint8_t {
    InvalidCredentials,
    InvalidToken,
    InvalidDeviceName,
    RateLimited,
    Unavailable,
};

// Thrown by the operations below; the endpoints turn it into their answers.
class AuthenticationFailure : public std::runtime_error {
public:
    explicit AuthenticationFailure(AuthenticationError error)
        : std::runtime_error("authentication failed"), error_(error) {}
    AuthenticationError error() const noexcept { return error_; }

private:
    AuthenticationError error_;
};

struct IssuedSession {
    std::string access_token;
    std::string refresh_token;
    std::string token_type = "Bearer";
    std::uint64_t expires_in = 0; // seconds
    util::Uuid device_id;
    util::Uuid user_id;
    std::string username;
    storage::rows::AccountRole role = storage::rows::AccountRole::User;
    std::vector<std::string> scopes;
};

struct SignInContext {
    std::string client_address;
    SignInSurface surface = SignInSurface::Native;
};

// The account a password check identified.
struct CheckedAccount {
    util::Uuid id;
    std::string username;
    storage::rows::AccountRole role = storage::rows::AccountRole::User;
};

inline constexpr std::size_t max_device_name_bytes = 120;

// Logs ERROR "authentication database operation failed" and answers Unavailable.
AuthenticationFailure database_failed(std::string_view error_text);

IssuedSession issue_session(const Authenticator& auth, const util::Uuid& account_id,
                            std::string_view username, storage::rows::AccountRole role,
                            const util::Uuid& device_id, const std::vector<std::string>& scopes,
                            storage::rows::SessionOrigin origin, std::int64_t now);

IssuedSession open_session_for(const Authenticator& auth, const util::Uuid& account_id,
                               std::string_view device_name, const std::vector<std::string>& scopes,
                               storage::rows::SessionOrigin origin);

IssuedSession refresh_session(const Authenticator& auth, std::string_view refresh_token);

void revoke_by_access_token(const Authenticator& auth, std::string_view token);
void revoke_by_refresh_token(const Authenticator& auth, std::string_view token);

CheckedAccount check_password(const Authenticator& auth, std::string_view username,
                              std::string_view password, const SignInContext& context);

IssuedSession sign_in_with_password(const Authenticator& auth, std::string_view username,
                                    std::string_view password, std::string_view device_name,
                                    const SignInContext& context);

// The device name trimmed of Unicode white space, or InvalidDeviceName when it is then empty or
// longer than 120 bytes.
std::string checked_device_name(std::string_view name);

} // namespace tarnwick::auth
