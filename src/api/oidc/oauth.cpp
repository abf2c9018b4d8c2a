#include "api/oidc/oauth.hpp"

#include "api/accounts/account_json.hpp"
#include "api/auth/access.hpp"
#include "auth/security.hpp"
#include "services/accounts/oauth_grants.hpp"
#include "storage/account_store.hpp"
#include "util/clock.hpp"
#include "util/text.hpp"
#include "json/oidc_requests.hpp"

namespace tarnwick::oauth_api {

namespace {

using http::ApiError;

[[noreturn]] void refuse(ApiError error) {
    throw http::ApiErrorException(error);
}

} // namespace

http::Response oauth_authorize(const services::AppState& state, http::Request& request) {
    const auto& caller = access::caller(request);
    const auto& body = request.body_as<AuthorizeRequest>();
    access::require_provider_session(state, caller);
    const auto checked =
        oauth::check_grant_request(body.client_id, body.redirect_uri, body.code_challenge,
                                   body.code_challenge_method, body.device_name);
    if (!checked) {
        refuse(ApiError::Kind::Validation);
    }
    // An API token proves no person: what it grants is delegated.
    const SessionOrigin origin = caller.origin.value_or(SessionOrigin::Delegated);
    std::string code;
    try {
        code = credentials::issue_authorization_code(*state.db, caller.account_id, *checked,
                                                     caller.scopes, origin, clock::now_millis(),
                                                     request.context.deadline);
    } catch (const database::Error& e) {
        refuse(http::error::log_database_failure(e.what()));
    }
    const std::string redirect_to = oauth::redirect_with_code(body.redirect_uri, code, body.state);
    return http::api_response::json([&](std::string& out) {
        auto obj = json_out::begin_object(out, 1);
        json_out::field_str(obj, "redirect_to", redirect_to);
        json_out::end_object(obj);
    });
}

http::Response oauth_token(const services::AppState& state, http::Request& request) {
    const auto& body = request.body_as<TokenRequest>();
    const std::int64_t now = clock::now_millis();
    const auto digest = security::sha256(body.code);
    std::optional<sessions::OAuthGrant> grant;
    try {
        grant =
            sessions::redeem_oauth_authorization(*state.db, digest, now, request.context.deadline);
    } catch (const database::Error& e) {
        refuse(http::error::log_database_failure(e.what()));
    }
    // From here on the code is spent, whatever the checks below find.
    if (!grant || text::trim(body.client_id) != grant->client_id ||
        body.redirect_uri != grant->redirect_uri ||
        !oauth::verifier_matches(grant->code_challenge, body.code_verifier)) {
        refuse(ApiError::Kind::Unauthorized);
    }
    authentication::IssuedSession issued;
    try {
        issued = authentication::open_session_for(*state.auth, grant->user_id, grant->device_name,
                                                  grant->scopes, grant->origin);
    } catch (const authentication::AuthenticationFailure& e) {
        if (e.error() == authentication::AuthenticationError::Unavailable) {
            refuse(ApiError::Kind::ServiceUnavailable);
        }
        refuse(ApiError::Kind::Unauthorized);
    }
    AuthTokens tokens;
    tokens.access_token = issued.access_token;
    tokens.refresh_token = issued.refresh_token;
    tokens.token_type = issued.token_type;
    tokens.expires_in = issued.expires_in;
    tokens.user = {issued.user_id, issued.username, issued.role, issued.scopes};
    tokens.device_id = issued.device_id;
    return http::api_response::json([&](std::string& out) { api_json::to_json(out, tokens); });
}

} // namespace tarnwick::oauth_api
