#pragma once

#include <memory>
#include <optional>
#include <string>

#include "auth/authentication.hpp"
#include "auth/credentials.hpp"
#include "catalog/access.hpp"
#include "http/api_error.hpp"
#include "http/app.hpp"
#include "services/accounts/client_address.hpp"
#include "state/app_state.hpp"

// The caller of a JSON API request: the bearer credential resolved at the route's access level
// (the application's access check), the client's device and operation ids, and the client
// address sign-in attempts are throttled on.
namespace tarnwick::api::auth {

// The token of the request's first Authorization header, or nothing.
std::optional<std::string_view> bearer_token(const http::Headers& headers);

// The caller at the level, or the ApiError (Unauthorized, Forbidden, ServiceUnavailable).
tarnwick::auth::Principal authenticate(const state::AppState& state, const http::Request& request,
                                       tarnwick::auth::AccessLevel level);

// The caller of a token taken from elsewhere than the Authorization header, at the level.
tarnwick::auth::Principal authenticate_token(const state::AppState& state, std::string_view token,
                                             tarnwick::auth::AccessLevel level);

// The application's access check: fills `request.context.principal` or answers the refusal.
http::AccessCheck access_check(state::AppState state);

// The application's access check without the database, for the routes that answer on the I/O
// side: the caller of a bearer token verified since the last commit (`remembered_caller`).
std::function<bool(http::Request&, tarnwick::auth::AccessLevel)>
remembered_access(state::AppState state);
// The caller of the request's bearer token when it was verified since the last commit for
// `level`; null when there is no such token or it must be checked with a read.
std::shared_ptr<const tarnwick::auth::Principal>
remembered_bearer(const state::AppState& state, const http::Request& request,
                  tarnwick::auth::AccessLevel level);

// A path identifier the route's decoder already checked is a UUID; NotFound otherwise.
util::Uuid path_id(const http::Request& request, std::string_view name);

// The principal the access check put on the request (the route declared a level).
const tarnwick::auth::Principal& caller(const http::Request& request);

struct OperationContext {
    std::optional<util::Uuid> device_id;
    util::Uuid operation_id;
};

// `x-tarnwick-device-id`: none when absent; a live device of the account, else Validation.
std::optional<util::Uuid> device_id(const state::AppState& state, const http::Request& request,
                                    const util::Uuid& account_id);
// `x-tarnwick-operation-id` (a fresh one when absent), then the device id.
OperationContext operation_id(const state::AppState& state, const http::Request& request,
                              const util::Uuid& account_id);

// `can_see_entity` is the catalogue's (catalog/access.hpp), so that services can check too.

// Under provider-only mode, refuses (403 "provider_sign_in_required") a caller whose credential
// is not a session the identity provider opened; the password ways are off there.
void require_provider_session(const state::AppState& state,
                              const tarnwick::auth::Principal& caller);

// The caller claims administrator rights: an administrator account whose credential admits the
// admin level. The database confirms the claim when the standing is read.
bool admin_claim(const tarnwick::auth::Principal& principal);

// The caller's session id when the credential is a session a person opened (by password or at
// the identity provider); otherwise refuses with 403 "interactive_session_required". API tokens
// and delegated or legacy sessions never stand in for a person at a gesture that could lock the
// owner out.
util::Uuid require_interactive_session(const tarnwick::auth::Principal& caller);

// Checks the caller's own web password behind the sign-in limiter, for a gesture that asks it
// again: 403 "password_incorrect" for a wrong one, the limiter's 429 or 503 otherwise.
void check_own_password(const state::AppState& state, const http::Request& request,
                        std::string_view username, std::string_view password);

// The API error an authentication failure is answered with.
http::ApiError api_error(tarnwick::auth::AuthenticationError error);

} // namespace tarnwick::api::auth
