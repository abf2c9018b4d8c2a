#include "api/oidc.hpp"

#include "api/access.hpp"
#include "api/auth.hpp"
#include "api/web_session.hpp"
#include "auth/oidc_attempt.hpp"
#include "remote/oidc_provider.hpp"
#include "services/provider_links.hpp"
#include "util/clock.hpp"
#include "util/logging.hpp"
#include "json/requests.hpp"
#include "json/writer.hpp"

namespace tarnwick::oidc_api {

namespace {

using http::ApiError;
using http::ApiErrorException;
using http::OidcErrorKind;

constexpr std::string_view log_target = "tarnwick_server::api::oidc";

[[noreturn]] void refuse(ApiError error) {
    throw ApiErrorException(error);
}

// The link by the signed-in account: a session a person opened, not linked yet at this issuer.
oidc::LinkTarget session_link(const services::AppState& state, const http::Request& request) {
    const auto caller = access::authenticate(state, request, access::AccessLevel::None);
    if (!caller.session_id || !caller.origin ||
        (*caller.origin != SessionOrigin::Password && *caller.origin != SessionOrigin::Oidc)) {
        refuse(ApiError::Kind::InteractiveSessionRequired);
    }
    try {
        if (provider_links::find_link(*state.db, state.oidc->settings.issuer, caller.account_id)) {
            refuse(ApiError::oidc(OidcErrorKind::LinkConflict));
        }
    } catch (const ServiceError& e) {
        refuse(http::error::from_catalog_error(e));
    }
    oidc::LinkTarget target;
    target.kind = oidc::LinkTarget::Kind::Session;
    target.session_id = *caller.session_id;
    target.user_id = caller.account_id;
    return target;
}

// The invitation link: the invitation must be live and its administrator still one.
oidc::LinkTarget invitation_link(const services::AppState& state, std::string_view invitation) {
    const auto digest = security::sha256(invitation);
    bool live = false;
    try {
        live = provider_links::invitation_is_live(*state.db, digest, clock::now_millis());
    } catch (const ServiceError& e) {
        refuse(http::error::from_catalog_error(e));
    }
    if (!live) {
        logging::debug(log_target, "an OIDC invitation that is not live was presented");
        refuse(ApiError::oidc(OidcErrorKind::Failed));
    }
    oidc::LinkTarget target;
    target.kind = oidc::LinkTarget::Kind::Invitation;
    target.token_hash = oidc::digest_text(invitation);
    return target;
}

oidc::AttemptPurpose settle_purpose(const services::AppState& state, const http::Request& request,
                                    const OidcStartRequest& body) {
    using Purpose = OidcStartRequest::Purpose;
    oidc::AttemptPurpose purpose;
    switch (body.purpose) {
    case Purpose::SignIn:
        if (body.invitation || body.setup_token) {
            refuse(ApiError::Kind::Validation);
        }
        purpose.kind = oidc::AttemptPurpose::Kind::SignIn;
        return purpose;
    case Purpose::Link:
        if (body.setup_token) {
            refuse(ApiError::Kind::Validation);
        }
        purpose.kind = oidc::AttemptPurpose::Kind::Link;
        purpose.link = body.invitation ? invitation_link(state, *body.invitation)
                                       : session_link(state, request);
        return purpose;
    case Purpose::Setup:
        if (body.invitation) {
            refuse(ApiError::Kind::Validation);
        }
        switch (setup_token::check(*state.setup_token, body.setup_token.value_or(""))) {
        case setup_token::Check::Spent:
            refuse(ApiError::oidc(OidcErrorKind::SetupClosed));
        case setup_token::Check::Rejected:
            refuse(ApiError::Kind::SetupTokenRejected);
        case setup_token::Check::Accepted:
            break;
        }
        purpose.kind = oidc::AttemptPurpose::Kind::Setup;
        return purpose;
    }
    refuse(ApiError::Kind::Validation);
}

} // namespace

http::Response sign_in_methods(const services::AppState& state, http::Request& request) {
    const auto& provider = state.oidc;
    return http::api_response::json([&](std::string& out) {
        out += "{\"password\":";
        json_out::write_bool(out, !(provider && provider->settings.only));
        out += ",\"oidc\":";
        if (!provider) {
            out += "null";
        } else {
            out += "{\"name\":";
            json_out::write_string(out, provider->settings.name);
            out += ",\"available_here\":";
            json_out::write_bool(out, !auth::ingress_prefix(request));
            out += '}';
        }
        out += '}';
    });
}

http::Response oidc_start(const services::AppState& state, http::Request& request) {
    const auto& body = request.body_as<OidcStartRequest>();
    if (!state.oidc) {
        refuse(ApiError::Kind::NotFound);
    }
    auto& provider = *state.oidc;
    const auto prefix = auth::ingress_prefix(request);
    if (prefix) {
        refuse(ApiError::Kind::OidcUnavailableHere);
    }
    web_session::check_origin(state, prefix, request.headers);
    std::string device_name;
    try {
        device_name = authentication::checked_device_name(body.device_name);
    } catch (const authentication::AuthenticationFailure&) {
        refuse(ApiError::Kind::Validation);
    }
    oidc::Attempt attempt;
    attempt.purpose = settle_purpose(state, request, body);

    // Every refusal is behind us: only now is the provider asked, within the gate.
    const auto deadline = request.context.deadline;
    const auto permit = provider.enter_gate(deadline);
    if (!permit) {
        refuse(ApiError::oidc(OidcErrorKind::Unavailable));
    }
    std::shared_ptr<const oidc_provider::ProviderMetadata> metadata;
    try {
        metadata = oidc_provider::metadata(provider, deadline);
    } catch (const oidc::ProviderError& e) {
        oidc::token_error(e); // logged with its reason; the start answers 503 whatever it was
        refuse(ApiError::oidc(OidcErrorKind::Unavailable));
    }

    attempt.state = security::random_secret();
    attempt.nonce = security::random_secret();
    attempt.verifier = security::random_secret();
    const std::string binding = security::random_secret();
    attempt.binding_hash = oidc::digest_text(binding);
    attempt.device_name = std::move(device_name);
    attempt.return_to = oidc::join_return_path(provider.public_url, body.return_to);
    attempt.expires_at = clock::now_millis() + oidc::attempt_lifetime_ms;
    std::string flow;
    try {
        flow = oidc::seal_attempt(attempt, *provider.instance_key);
    } catch (const security::SecurityError&) {
        refuse(ApiError::oidc(OidcErrorKind::Unavailable));
    }
    const std::string redirect_to =
        oidc::authorization_url(provider.settings, metadata->authorization_endpoint, attempt.state,
                                attempt.nonce, oidc::digest_text(attempt.verifier));
    return http::api_response::json([&](std::string& out) {
        out += "{\"redirect_to\":";
        json_out::write_string(out, redirect_to);
        out += ",\"state\":";
        json_out::write_string(out, attempt.state);
        out += ",\"flow\":";
        json_out::write_string(out, flow);
        out += ",\"binding\":";
        json_out::write_string(out, binding);
        out += ",\"expires_at\":";
        json_out::write_i64(out, attempt.expires_at);
        out += '}';
    });
}

} // namespace tarnwick::oidc_api
