#include "api/oidc/oidc_links.hpp"

#include "api/accounts/account_json.hpp"
#include "api/auth/access.hpp"
#include "api/auth/web_session.hpp"
#include "remote/oidc/oidc_provider.hpp"
#include "services/accounts/provider_links.hpp"
#include "util/clock.hpp"
#include "json/oidc_requests.hpp"

namespace tarnwick::api::oidc {

namespace {

using http::ApiError;

[[noreturn]] void refuse(ApiError error) {
    throw http::ApiErrorException(error);
}

std::string_view username(const http::Request& request) {
    return request.param("username").value_or("");
}

} // namespace

http::Response own_oidc_link(const state::AppState& state, http::Request& request) {
    if (!state.oidc) {
        refuse(ApiError::Kind::NotFound);
    }
    const auto caller = auth::authenticate(state, request, tarnwick::auth::AccessLevel::Read);
    accounts::OwnOidcLink body;
    body.link =
        services::accounts::find_link(*state.db, state.services->oidc_issuer, caller.account_id);
    body.created_by_provider =
        services::accounts::created_by_provider(*state.db, caller.account_id);
    body.provider = state.oidc->settings.name;
    return http::json_response([&](std::string& out) { accounts::to_json(out, body); });
}

http::Response unlink_own_oidc(const state::AppState& state, http::Request& request) {
    const auto& body = request.body_as<json::OidcUnlinkRequest>();
    if (!state.oidc) {
        refuse(ApiError::Kind::NotFound);
    }
    const auto caller = auth::authenticate(state, request, tarnwick::auth::AccessLevel::Write);
    // Unlinking can leave the owner with no way in: a person must be present, and know the
    // password. API tokens and delegated or legacy sessions never cost a password check.
    (void)auth::require_interactive_session(caller);
    auth::check_own_password(state, request, caller.username, body.password);
    services::accounts::unlink_own(*state.db, state.services->oidc_issuer, caller.account_id,
                                   util::now_millis(), request.context.deadline);
    return http::empty_response(204);
}

http::Response issue_oidc_invitation(const state::AppState& state, http::Request& request) {
    const auto& caller = auth::caller(request);
    auth::require_provider_session(state, caller);
    if (!state.public_url) {
        refuse(ApiError::Kind::NotFound);
    }
    const auto issued = services::accounts::issue_invitation(*state.db, state.services->oidc_issuer,
                                                             caller.account_id, username(request),
                                                             util::now_millis());
    const std::string address = auth::invitation_url(*state.public_url, issued.token);
    return http::json_response([&](std::string& out) {
        auto obj = json::begin_object(out, 2);
        json::field_str(obj, "address", address);
        json::field_i64(obj, "expires_at", issued.expires_at);
        json::end_object(obj);
    });
}

http::Response link_oidc_subject(const state::AppState& state, http::Request& request) {
    const auto& caller = auth::caller(request);
    const auto& body = request.body_as<json::OidcSubjectRequest>();
    auth::require_provider_session(state, caller);
    try {
        services::accounts::link_subject(*state.db, state.services->oidc_issuer, caller.account_id,
                                         username(request), body.subject, util::now_millis(),
                                         request.context.deadline);
    } catch (const util::ServiceError& e) {
        if (e.kind() == util::ServiceError::Kind::Conflict) {
            refuse(ApiError::oidc(http::OidcErrorKind::LinkConflict));
        }
        throw;
    }
    return http::empty_response(204);
}

http::Response unlink_oidc(const state::AppState& state, http::Request& request) {
    const auto& caller = auth::caller(request);
    services::accounts::unlink_account(*state.db, state.services->oidc_issuer, caller.account_id,
                                       username(request), util::now_millis(),
                                       request.context.deadline);
    return http::empty_response(204);
}

} // namespace tarnwick::api::oidc
