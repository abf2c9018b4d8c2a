#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/rows/account_rows.hpp"
#include "util/uuid.hpp"

namespace tarnwick::storage {
class Database;
}

// The authorisation-code grant with PKCE for native clients: the checks of a grant request, the
// address the code is delivered to, the verifier check at redemption, and the one writer of
// grants. Codes are "twc_" tokens (256 random bits) stored only as their SHA-256.
namespace tarnwick::services::accounts {

// The PKCE method when the request names none.
inline constexpr std::string_view code_challenge_method = "S256";

// Where a code may be delivered: an absolute address without a fragment (not even a bare "#"),
// and either https, http on 127.0.0.1, [::1] or localhost (after the parser's normalisation),
// or a private-use scheme holding a "." (reverse domain name form). Nothing else is checked:
// there is no registry of clients, and the consent page, which shows the address, is the guard.
bool redirect_uri_allowed(std::string_view redirect_uri);

// The method is "S256" in any ASCII case; the challenge is 43 characters of unpadded base64url
// decoding to 32 bytes (so its two data-free low bits are zero).
bool challenge_valid(std::string_view method, std::string_view challenge);

// The redirect address as the URL parser writes it, with `code` and then `state` (when given,
// even empty) appended to its query, form-encoded. The address must be one
// `redirect_uri_allowed` passed.
std::string redirect_with_code(std::string_view redirect_uri, std::string_view code,
                               const std::optional<std::string>& state);

// Whether the verifier (43 to 128 bytes) gives the stored S256 challenge; the comparison takes
// the same time however much of it matches.
bool verifier_matches(std::string_view challenge, std::string_view verifier);

// A checked grant request.
struct GrantRequest {
    std::string client_id;    // trimmed, not empty
    std::string redirect_uri; // as sent
    std::string code_challenge;
    std::string device_name; // trimmed, 1 to 120 bytes
};

// The grant request's values checked in order (redirect address, challenge, client id, device
// name): the trimmed values, or nothing at the first refusal.
std::optional<GrantRequest> check_grant_request(std::string_view client_id,
                                                std::string_view redirect_uri,
                                                std::string_view code_challenge,
                                                std::string_view method,
                                                std::string_view device_name);

// Stores a grant of the account to the client with its audit row "oauth.authorization.granted",
// under the write lock in one immediate transaction; answers the code, which exists nowhere
// else. `scopes` and `origin` travel unchanged to the session the code redeems into. A failed
// write (storage::Error) stores nothing.
std::string
issue_authorization_code(const storage::Database& db, const util::Uuid& account,
                         const GrantRequest& request, const std::vector<std::string>& scopes,
                         storage::rows::SessionOrigin origin, std::int64_t now,
                         std::optional<std::chrono::steady_clock::time_point> deadline = {});

} // namespace tarnwick::services::accounts
