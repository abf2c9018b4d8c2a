#include "api/oidc/oauth.hpp"

#include "api/accounts/account_json.hpp"
#include "api/auth/access.hpp"
#include "auth/security.hpp"
#include "services/accounts/oauth_grants.hpp"
#include "storage/accounts/account_store.hpp"
#include "util/clock.hpp"
#include "util/text.hpp"
#include "json/oidc_requests.hpp"

namespace tarnwick::api::oidc {

namespace {

using http::ApiError;

[[noreturn]] void refuse_grant(ApiError error) {
    throw http::ApiErrorException(error);
}

} // namespace

http::Response oauth_authorize(const state::AppState& state, http::Request& request) {
    const auto& caller = auth::caller(request);
    const auto& body = request.body_as<json::AuthorizeRequest>();
    auth::require_provider_session(state, caller);
    const auto checked = services::accounts::check_grant_request(
        body.client_id, body.redirect_uri, body.code_challenge, body.code_challenge_method,
        body.device_name);
    if (!checked) {
        refuse_grant(ApiError::Kind::Validation);
    }
    // An API token proves no person: what it grants is delegated.
    const storage::rows::SessionOrigin origin =
        caller.origin.value_or(storage::rows::SessionOrigin::Delegated);
    std::string code;
    try {
        code = services::accounts::issue_authorization_code(
            *state.db, caller.account_id, *checked, caller.scopes, origin, util::now_millis(),
            request.context.deadline);
    } catch (const storage::Error& e) {
        refuse_grant(http::log_database_failure(e.what()));
    }
    const std::string redirect_to =
        services::accounts::redirect_with_code(body.redirect_uri, code, body.state);
    return http::json_response([&](std::string& out) {
        auto obj = json::begin_object(out, 1);
        json::field_str(obj, "redirect_to", redirect_to);
        json::end_object(obj);
    });
}

http::Response oauth_token(const state::AppState& state, http::Request& request) {
    const auto& body = request.body_as<json::TokenRequest>();
    const std::int64_t now = util::now_millis();
    const auto digest = tarnwick::auth::sha256(body.code);
    std::optional<storage::accounts::OAuthGrant> grant;
    try {
        grant = storage::accounts::redeem_oauth_authorization(*state.db, digest, now,
                                                              request.context.deadline);
    } catch (const storage::Error& e) {
        refuse_grant(http::log_database_failure(e.what()));
    }
    // From here on the code is spent, whatever the checks below find.
    if (!grant || util::trim(body.client_id) != grant->client_id ||
        body.redirect_uri != grant->redirect_uri ||
        !services::accounts::verifier_matches(grant->code_challenge, body.code_verifier)) {
        refuse_grant(ApiError::Kind::Unauthorized);
    }
    tarnwick::auth::IssuedSession issued;
    try {
        issued = tarnwick::auth::open_session_for(*state.auth, grant->user_id, grant->device_name,
                                                  grant->scopes, grant->origin);
    } catch (const tarnwick::auth::AuthenticationFailure& e) {
        if (e.error() == tarnwick::auth::AuthenticationError::Unavailable) {
            refuse_grant(ApiError::Kind::ServiceUnavailable);
        }
        refuse_grant(ApiError::Kind::Unauthorized);
    }
    accounts::AuthTokens tokens;
    tokens.access_token = issued.access_token;
    tokens.refresh_token = issued.refresh_token;
    tokens.token_type = issued.token_type;
    tokens.expires_in = issued.expires_in;
    tokens.user = {issued.user_id, issued.username, issued.role, issued.scopes};
    tokens.device_id = issued.device_id;
    return http::json_response([&](std::string& out) { accounts::to_json(out, tokens); });
}

} // namespace tarnwick::api::oidc
