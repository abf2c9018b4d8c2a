#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "auth/security.hpp"
#include "state/app_state.hpp"
#include "storage/rows/account_rows.hpp"
#include "subsonic/credential_inputs.hpp"
#include "subsonic/params.hpp"

// The sign-in of a Subsonic request: by API key, or by user name with a token (MD5 of the
// password and a salt) or a password, behind the sign-in limiter.
namespace tarnwick::subsonic {

// The account of an API key's SHA-256 digest with its sealed Subsonic password, when the
// account is enabled. Failures (a row that does not decode included) are ServiceError Database.
std::optional<storage::rows::SubsonicCredentialRow>
credential_by_api_key(const storage::Database& db, const auth::Digest& key_digest);
// The enabled account of a user name (ignoring case) that holds a Subsonic credential.
std::optional<storage::rows::SubsonicCredentialRow>
credential_by_username(const storage::Database& db, std::string_view username);

// The lower-case hexadecimal MD5 of the password followed by the salt: the protocol's token.
std::string subsonic_token(std::string_view password, std::string_view salt);

// The caller of the request, or SubsonicError: 10 "Required parameter is missing" without
// parameters or without `apiKey` and `u`; 40 "Wrong username or password" for every refusal of a
// user name (throttled, unknown, disabled, wrong secret); 43 "Multiple conflicting
// authentication mechanisms provided" for `apiKey` beside any of `u`, `p`, `t`, `s`; 44 "Invalid
// API key" for a key that signs nobody in (unknown, revoked, its account disabled); 0 "Internal
// server error" (logged) when a look-up fails or the stored password does not open. `apiKey`
// skips the limiter; so does a user name, salt and token verified since the last commit
// (remembered as API keys are), and a repeat of one verified before a commit takes no limiter
// slot while it is checked again.
SubsonicPrincipal authenticate(const state::AppState& state, const SubsonicParams& params,
                               std::string_view client_address);

// Whether the request carries `apiKey` together with another way of signing in (`u`, `p`, `t` or
// `s`, an empty value counting as given), which `authenticate` refuses with error 43.
bool api_key_conflicts(const SubsonicParams& params);

// Whether an API key was verified by `authenticate` since the last commit to the database
// (read without the database); false also when that cannot be told.
bool api_key_remembered(const state::AppState& state, std::string_view key);

// The caller `authenticate` verified by that API key since the last commit; null when it was
// not, or when that cannot be told. No database read.
std::shared_ptr<const SubsonicPrincipal> remembered_api_key_caller(const state::AppState& state,
                                                                   std::string_view key);

// The caller of the request's user name, salt and token (`u`, `s`, `t`, without `apiKey`)
// without a database read: the one `authenticate` verified by that triple since the last commit,
// or, for a new salt, the account whose opened password is held and matches (checked under a
// sign-in limiter slot for `address`, as `authenticate` would). Null when neither holds, when the
// token does not match, or when that cannot be told: `authenticate` then decides.
std::shared_ptr<const SubsonicPrincipal> remembered_token_caller(const state::AppState& state,
                                                                 const SubsonicParams& params,
                                                                 std::string_view address);

} // namespace tarnwick::subsonic
