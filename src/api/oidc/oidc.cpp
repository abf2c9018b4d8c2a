#include "api/oidc/oidc.hpp"

#include "api/auth/access.hpp"
#include "api/auth/auth.hpp"
#include "api/auth/setup.hpp"
#include "api/auth/web_session.hpp"
#include "auth/oidc_attempt.hpp"
#include "remote/oidc/oidc_provider.hpp"
#include "services/accounts/provider_accounts.hpp"
#include "services/accounts/provider_links.hpp"
#include "util/clock.hpp"
#include "util/logging.hpp"
#include "json/oidc_requests.hpp"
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

namespace {

constexpr std::string_view attempt_target = "tarnwick_server::auth::oidc";

http::Response linked_response(const std::string& return_to) {
    return http::api_response::json([&](std::string& out) {
        out += "{\"linked\":true,\"return_to\":";
        json_out::write_string(out, return_to);
        out += '}';
    });
}

// A purpose's service error as the completion answers it.
[[noreturn]] void refuse_service(const ServiceError& e, OidcErrorKind forbidden) {
    switch (e.kind()) {
    case ServiceError::Kind::Forbidden:
        refuse(ApiError::oidc(forbidden));
    case ServiceError::Kind::Conflict:
        refuse(ApiError::oidc(OidcErrorKind::LinkConflict));
    case ServiceError::Kind::NotFound:
    case ServiceError::Kind::Invalid:
        refuse(ApiError::oidc(OidcErrorKind::Failed));
    default:
        refuse(http::error::from_catalog_error(e));
    }
}

// The first library after a setup through the provider: started, not awaited.
void start_first_library(const services::AppState& state, const util::Uuid& admin) {
    if (!state.music_dir || !state.request_tasks) {
        return;
    }
    services::AppState task_state = state;
    task_state.request_tasks.reset(); // the pool must not own itself through its own task
    if (!state.request_tasks->try_post([task_state, admin] {
            try {
                (void)setup::first_library(task_state, admin);
            } catch (const std::exception& e) {
                logging::error(log_target, "the first library's task failed",
                               {{"error", e.what()}});
            }
        })) {
        logging::error(log_target, "the first library's task failed",
                       {{"error", "the task could not be started"}});
    }
}

} // namespace

http::Response oidc_complete(const services::AppState& state, http::Request& request) {
    const auto& body = request.body_as<OidcCompleteRequest>();
    if (!state.oidc) {
        refuse(ApiError::Kind::NotFound);
    }
    auto& provider = *state.oidc;
    const auto prefix = auth::ingress_prefix(request);
    if (prefix) {
        refuse(ApiError::Kind::OidcUnavailableHere);
    }
    web_session::check_origin(state, prefix, request.headers);
    const std::int64_t now = clock::now_millis();
    const auto attempt = oidc::read_attempt(body.flow, *provider.instance_key, now);
    if (!attempt || !security::constant_time_eq(body.state, attempt->state) ||
        !oidc::binding_matches(*attempt, body.binding)) {
        logging::debug(
            attempt_target,
            "an OIDC attempt that does not open, or that is not this one, was presented");
        refuse(ApiError::oidc(OidcErrorKind::Failed));
    }
    if (!body.code && !body.error) {
        refuse(ApiError::oidc(OidcErrorKind::Failed));
    }
    auto& limiter = *state.auth->limiter;
    auto slot = sign_in::admit(limiter,
                               access::client_address(state, request.context.peer_address,
                                                      request.headers.get_all("x-forwarded-for")),
                               "*oidc");
    if (!slot) {
        sign_in::record_refusal(limiter, sign_in::SignInSurface::Web,
                                sign_in::SignInRefusal::Throttled);
        refuse(ApiError::oidc(OidcErrorKind::Failed));
    }
    switch (oidc::spend_state(provider.spent_states, *attempt, now)) {
    case oidc::SpentStates::Outcome::Replayed:
        refuse(ApiError::oidc(OidcErrorKind::Failed));
    case oidc::SpentStates::Outcome::Full:
        refuse(ApiError::oidc(OidcErrorKind::Unavailable));
    case oidc::SpentStates::Outcome::Recorded:
        break;
    }
    if (body.error) {
        logging::debug(attempt_target, "the provider answered an error to an OIDC sign-in");
        refuse(ApiError::oidc(*body.error == "access_denied" ? OidcErrorKind::Cancelled
                                                             : OidcErrorKind::Failed));
    }

    const auto deadline = request.context.deadline;
    oidc_provider::VerifiedIdToken verified;
    {
        const auto permit = provider.enter_gate(deadline);
        if (!permit) {
            sign_in::release_slot(std::move(*slot));
            refuse(ApiError::oidc(OidcErrorKind::Unavailable));
        }
        try {
            const auto metadata = oidc_provider::metadata(provider, deadline);
            verified = oidc_provider::exchange_code(provider, *metadata, *body.code,
                                                    attempt->verifier, attempt->nonce, deadline);
        } catch (const oidc::ProviderError& e) {
            if (oidc::token_error(e) == oidc::ProviderAnswer::Unavailable) {
                sign_in::release_slot(std::move(*slot));
                refuse(ApiError::oidc(OidcErrorKind::Unavailable));
            }
            refuse(ApiError::oidc(OidcErrorKind::Failed));
        }
    }
    sign_in::release_slot(std::move(*slot));
    const auto identity =
        provider_accounts::build_identity(provider.settings, verified.subject, verified.claims);
    const auto& purpose = attempt->purpose;
    const auto& issuer = provider.settings.issuer;

    // An invitation is spent before the groups are tested.
    std::optional<provider_links::RedeemedInvitation> invitation;
    if (purpose.kind == oidc::AttemptPurpose::Kind::Link && purpose.link &&
        purpose.link->kind == oidc::LinkTarget::Kind::Invitation) {
        try {
            invitation = provider_links::redeem_invitation(*state.db, purpose.link->token_hash,
                                                           clock::now_millis(), deadline);
        } catch (const ServiceError& e) {
            refuse_service(e, OidcErrorKind::Failed);
        }
    }
    if (!provider_accounts::log_refusal(identity)) {
        refuse(ApiError::oidc(OidcErrorKind::NotAllowed));
    }

    util::Uuid account;
    if (purpose.kind == oidc::AttemptPurpose::Kind::Link && !invitation) {
        const auto& target = purpose.link.value_or(oidc::LinkTarget{});
        try {
            provider_links::link_for_session(*state.db, issuer, identity.subject, target.session_id,
                                             target.user_id, clock::now_millis(), deadline);
        } catch (const ServiceError& e) {
            refuse_service(e, OidcErrorKind::Failed);
        }
        return linked_response(attempt->return_to);
    }
    if (invitation) {
        try {
            provider_links::link_invited(*state.db, issuer, identity.subject, *invitation,
                                         clock::now_millis(), deadline);
        } catch (const ServiceError& e) {
            refuse_service(e, OidcErrorKind::Failed);
        }
    }
    try {
        if (purpose.kind == oidc::AttemptPurpose::Kind::Setup) {
            account = provider_accounts::setup_first_admin(*state.db, *state.setup_token, identity,
                                                           deadline);
            start_first_library(state, account);
        } else {
            account = provider_accounts::sign_in_or_create(*state.db, provider.settings, identity,
                                                           deadline);
        }
    } catch (const ServiceError& e) {
        if (e.kind() == ServiceError::Kind::Conflict &&
            purpose.kind == oidc::AttemptPurpose::Kind::Setup) {
            refuse(ApiError::oidc(OidcErrorKind::SetupClosed));
        }
        refuse_service(e, OidcErrorKind::AccountUnavailable);
    }

    authentication::IssuedSession issued;
    try {
        issued = authentication::open_session_for(*state.auth, account, attempt->device_name, {},
                                                  SessionOrigin::Oidc);
    } catch (const authentication::AuthenticationFailure& e) {
        if (e.error() == authentication::AuthenticationError::Unavailable) {
            refuse(ApiError::Kind::ServiceUnavailable);
        }
        refuse(ApiError::oidc(OidcErrorKind::AccountUnavailable));
    }
    const auto context = web_session::cookie_context(state, prefix, request.headers);
    return web_session::web_auth_response(state, context, issued, attempt->return_to);
}

} // namespace tarnwick::oidc_api
