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

namespace tarnwick::api::oidc {

namespace {

using http::ApiError;
using http::ApiErrorException;
using http::OidcErrorKind;

constexpr std::string_view log_target = "tarnwick_server::api::oidc";

[[noreturn]] void refuse_sign_in(ApiError error) {
    throw ApiErrorException(error);
}

// The link by the signed-in account: a session a person opened, not linked yet at this issuer.
tarnwick::auth::LinkTarget session_link(const state::AppState& state,
                                        const http::Request& request) {
    const auto caller = auth::authenticate(state, request, tarnwick::auth::AccessLevel::None);
    (void)auth::require_interactive_session(caller);
    try {
        if (services::accounts::find_link(*state.db, state.oidc->settings.issuer,
                                          caller.account_id)) {
            refuse_sign_in(ApiError::oidc(OidcErrorKind::LinkConflict));
        }
    } catch (const util::ServiceError& e) {
        refuse_sign_in(http::from_catalog_error(e));
    }
    tarnwick::auth::LinkTarget target;
    target.kind = tarnwick::auth::LinkTarget::Kind::Session;
    target.session_id = *caller.session_id;
    target.user_id = caller.account_id;
    return target;
}

// The invitation link: the invitation must be live and its administrator still one.
tarnwick::auth::LinkTarget invitation_link(const state::AppState& state,
                                           std::string_view invitation) {
    const auto digest = tarnwick::auth::sha256(invitation);
    bool live = false;
    try {
        live = services::accounts::invitation_is_live(*state.db, digest, util::now_millis());
    } catch (const util::ServiceError& e) {
        refuse_sign_in(http::from_catalog_error(e));
    }
    if (!live) {
        util::log_debug(log_target, "an OIDC invitation that is not live was presented");
        refuse_sign_in(ApiError::oidc(OidcErrorKind::Failed));
    }
    tarnwick::auth::LinkTarget target;
    target.kind = tarnwick::auth::LinkTarget::Kind::Invitation;
    target.token_hash = tarnwick::auth::digest_text(invitation);
    return target;
}

tarnwick::auth::AttemptPurpose settle_purpose(const state::AppState& state,
                                              const http::Request& request,
                                              const json::OidcStartRequest& body) {
    using Purpose = json::OidcStartRequest::Purpose;
    tarnwick::auth::AttemptPurpose purpose;
    switch (body.purpose) {
    case Purpose::SignIn:
        if (body.invitation || body.setup_token) {
            refuse_sign_in(ApiError::Kind::Validation);
        }
        purpose.kind = tarnwick::auth::AttemptPurpose::Kind::SignIn;
        return purpose;
    case Purpose::Link:
        if (body.setup_token) {
            refuse_sign_in(ApiError::Kind::Validation);
        }
        purpose.kind = tarnwick::auth::AttemptPurpose::Kind::Link;
        purpose.link = body.invitation ? invitation_link(state, *body.invitation)
                                       : session_link(state, request);
        return purpose;
    case Purpose::Setup:
        if (body.invitation) {
            refuse_sign_in(ApiError::Kind::Validation);
        }
        switch (tarnwick::auth::check(*state.setup_token, body.setup_token.value_or(""))) {
        case tarnwick::auth::Check::Spent:
            refuse_sign_in(ApiError::oidc(OidcErrorKind::SetupClosed));
        case tarnwick::auth::Check::Rejected:
            refuse_sign_in(ApiError::Kind::SetupTokenRejected);
        case tarnwick::auth::Check::Accepted:
            break;
        }
        purpose.kind = tarnwick::auth::AttemptPurpose::Kind::Setup;
        return purpose;
    }
    refuse_sign_in(ApiError::Kind::Validation);
}

} // namespace

http::Response sign_in_methods(const state::AppState& state, http::Request& request) {
    const auto& provider = state.oidc;
    return http::json_response([&](std::string& out) {
        out += "{\"password\":";
        json::write_bool(out, !(provider && provider->settings.only));
        out += ",\"oidc\":";
        if (!provider) {
            out += "null";
        } else {
            out += "{\"name\":";
            json::write_string(out, provider->settings.name);
            out += ",\"available_here\":";
            json::write_bool(out, !auth::ingress_prefix(request));
            out += '}';
        }
        out += '}';
    });
}

http::Response oidc_start(const state::AppState& state, http::Request& request) {
    const auto& body = request.body_as<json::OidcStartRequest>();
    if (!state.oidc) {
        refuse_sign_in(ApiError::Kind::NotFound);
    }
    auto& provider = *state.oidc;
    const auto prefix = auth::ingress_prefix(request);
    if (prefix) {
        refuse_sign_in(ApiError::Kind::OidcUnavailableHere);
    }
    auth::check_origin(state, prefix, request.headers);
    std::string device_name;
    try {
        device_name = tarnwick::auth::checked_device_name(body.device_name);
    } catch (const tarnwick::auth::AuthenticationFailure&) {
        refuse_sign_in(ApiError::Kind::Validation);
    }
    tarnwick::auth::Attempt attempt;
    attempt.purpose = settle_purpose(state, request, body);

    // Every refusal is behind us: only now is the provider asked, within the gate.
    const auto deadline = request.context.deadline;
    const auto permit = provider.enter_gate(deadline);
    if (!permit) {
        refuse_sign_in(ApiError::oidc(OidcErrorKind::Unavailable));
    }
    std::shared_ptr<const remote::oidc::ProviderMetadata> metadata;
    try {
        metadata = remote::oidc::metadata(provider, deadline);
    } catch (const tarnwick::auth::ProviderError& e) {
        tarnwick::auth::token_error(
            e); // logged with its reason; the start answers 503 whatever it was
        refuse_sign_in(ApiError::oidc(OidcErrorKind::Unavailable));
    }

    attempt.state = tarnwick::auth::random_secret();
    attempt.nonce = tarnwick::auth::random_secret();
    attempt.verifier = tarnwick::auth::random_secret();
    const std::string binding = tarnwick::auth::random_secret();
    attempt.binding_hash = tarnwick::auth::digest_text(binding);
    attempt.device_name = std::move(device_name);
    attempt.return_to = tarnwick::auth::join_return_path(provider.public_url, body.return_to);
    attempt.expires_at = util::now_millis() + tarnwick::auth::attempt_lifetime_ms;
    std::string flow;
    try {
        flow = tarnwick::auth::seal_attempt(attempt, *provider.instance_key);
    } catch (const tarnwick::auth::SecurityError&) {
        refuse_sign_in(ApiError::oidc(OidcErrorKind::Unavailable));
    }
    const std::string redirect_to = tarnwick::auth::authorization_url(
        provider.settings, metadata->authorization_endpoint, attempt.state, attempt.nonce,
        tarnwick::auth::digest_text(attempt.verifier));
    return http::json_response([&](std::string& out) {
        out += "{\"redirect_to\":";
        json::write_string(out, redirect_to);
        out += ",\"state\":";
        json::write_string(out, attempt.state);
        out += ",\"flow\":";
        json::write_string(out, flow);
        out += ",\"binding\":";
        json::write_string(out, binding);
        out += ",\"expires_at\":";
        json::write_i64(out, attempt.expires_at);
        out += '}';
    });
}

namespace {

constexpr std::string_view attempt_target = "tarnwick_server::auth::oidc";

http::Response linked_response(const std::string& return_to) {
    return http::json_response([&](std::string& out) {
        out += "{\"linked\":true,\"return_to\":";
        json::write_string(out, return_to);
        out += '}';
    });
}

// A purpose's service error as the completion answers it.
[[noreturn]] void refuse_service(const util::ServiceError& e, OidcErrorKind forbidden) {
    switch (e.kind()) {
    case util::ServiceError::Kind::Forbidden:
        refuse_sign_in(ApiError::oidc(forbidden));
    case util::ServiceError::Kind::Conflict:
        refuse_sign_in(ApiError::oidc(OidcErrorKind::LinkConflict));
    case util::ServiceError::Kind::NotFound:
    case util::ServiceError::Kind::Invalid:
        refuse_sign_in(ApiError::oidc(OidcErrorKind::Failed));
    default:
        refuse_sign_in(http::from_catalog_error(e));
    }
}

// The first library after a setup through the provider: started, not awaited.
void start_first_library(const state::AppState& state, const util::Uuid& admin) {
    if (!state.music_dir || !state.request_tasks) {
        return;
    }
    state::AppState task_state = state;
    task_state.request_tasks.reset(); // the pool must not own itself through its own task
    if (!state.request_tasks->try_post([task_state, admin] {
            try {
                (void)auth::first_library(task_state, admin);
            } catch (const std::exception& e) {
                util::log_error(log_target, "the first library's task failed",
                                {{"error", e.what()}});
            }
        })) {
        util::log_error(log_target, "the first library's task failed",
                        {{"error", "the task could not be started"}});
    }
}

} // namespace

http::Response oidc_complete(const state::AppState& state, http::Request& request) {
    const auto& body = request.body_as<json::OidcCompleteRequest>();
    if (!state.oidc) {
        refuse_sign_in(ApiError::Kind::NotFound);
    }
    auto& provider = *state.oidc;
    const auto prefix = auth::ingress_prefix(request);
    if (prefix) {
        refuse_sign_in(ApiError::Kind::OidcUnavailableHere);
    }
    auth::check_origin(state, prefix, request.headers);
    const std::int64_t now = util::now_millis();
    const auto attempt = tarnwick::auth::read_attempt(body.flow, *provider.instance_key, now);
    if (!attempt || !tarnwick::auth::constant_time_eq(body.state, attempt->state) ||
        !tarnwick::auth::binding_matches(*attempt, body.binding)) {
        util::log_debug(
            attempt_target,
            "an OIDC attempt that does not open, or that is not this one, was presented");
        refuse_sign_in(ApiError::oidc(OidcErrorKind::Failed));
    }
    if (!body.code && !body.error) {
        refuse_sign_in(ApiError::oidc(OidcErrorKind::Failed));
    }
    auto& limiter = *state.auth->limiter;
    auto slot = tarnwick::auth::admit(
        limiter,
        services::accounts::client_address(state, request.context.peer_address,
                                           request.headers.get_all("x-forwarded-for")),
        "*oidc");
    if (!slot) {
        tarnwick::auth::record_refusal(limiter, tarnwick::auth::SignInSurface::Web,
                                       tarnwick::auth::SignInRefusal::Throttled);
        refuse_sign_in(ApiError::oidc(OidcErrorKind::Failed));
    }
    switch (tarnwick::auth::spend_state(provider.spent_states, *attempt, now)) {
    case tarnwick::auth::SpentStates::Outcome::Replayed:
        refuse_sign_in(ApiError::oidc(OidcErrorKind::Failed));
    case tarnwick::auth::SpentStates::Outcome::Full:
        refuse_sign_in(ApiError::oidc(OidcErrorKind::Unavailable));
    case tarnwick::auth::SpentStates::Outcome::Recorded:
        break;
    }
    if (body.error) {
        util::log_debug(attempt_target, "the provider answered an error to an OIDC sign-in");
        refuse_sign_in(ApiError::oidc(*body.error == "access_denied" ? OidcErrorKind::Cancelled
                                                                     : OidcErrorKind::Failed));
    }

    const auto deadline = request.context.deadline;
    remote::oidc::VerifiedIdToken verified;
    {
        const auto permit = provider.enter_gate(deadline);
        if (!permit) {
            tarnwick::auth::release_slot(std::move(*slot));
            refuse_sign_in(ApiError::oidc(OidcErrorKind::Unavailable));
        }
        try {
            const auto metadata = remote::oidc::metadata(provider, deadline);
            verified = remote::oidc::exchange_code(provider, *metadata, *body.code,
                                                   attempt->verifier, attempt->nonce, deadline);
        } catch (const tarnwick::auth::ProviderError& e) {
            if (tarnwick::auth::token_error(e) == tarnwick::auth::ProviderAnswer::Unavailable) {
                tarnwick::auth::release_slot(std::move(*slot));
                refuse_sign_in(ApiError::oidc(OidcErrorKind::Unavailable));
            }
            refuse_sign_in(ApiError::oidc(OidcErrorKind::Failed));
        }
    }
    tarnwick::auth::release_slot(std::move(*slot));
    const auto identity =
        services::accounts::build_identity(provider.settings, verified.subject, verified.claims);
    const auto& purpose = attempt->purpose;
    const auto& issuer = provider.settings.issuer;

    // An invitation is spent before the groups are tested.
    std::optional<services::accounts::RedeemedInvitation> invitation;
    if (purpose.kind == tarnwick::auth::AttemptPurpose::Kind::Link && purpose.link &&
        purpose.link->kind == tarnwick::auth::LinkTarget::Kind::Invitation) {
        try {
            invitation = services::accounts::redeem_invitation(*state.db, purpose.link->token_hash,
                                                               util::now_millis(), deadline);
        } catch (const util::ServiceError& e) {
            refuse_service(e, OidcErrorKind::Failed);
        }
    }
    if (!services::accounts::log_refusal(identity)) {
        refuse_sign_in(ApiError::oidc(OidcErrorKind::NotAllowed));
    }

    util::Uuid account;
    if (purpose.kind == tarnwick::auth::AttemptPurpose::Kind::Link && !invitation) {
        const auto& target = purpose.link.value_or(tarnwick::auth::LinkTarget{});
        try {
            services::accounts::link_for_session(*state.db, issuer, identity.subject,
                                                 target.session_id, target.user_id,
                                                 util::now_millis(), deadline);
        } catch (const util::ServiceError& e) {
            refuse_service(e, OidcErrorKind::Failed);
        }
        return linked_response(attempt->return_to);
    }
    if (invitation) {
        try {
            services::accounts::link_invited(*state.db, issuer, identity.subject, *invitation,
                                             util::now_millis(), deadline);
        } catch (const util::ServiceError& e) {
            refuse_service(e, OidcErrorKind::Failed);
        }
    }
    try {
        if (purpose.kind == tarnwick::auth::AttemptPurpose::Kind::Setup) {
            account = services::accounts::setup_first_admin(*state.db, *state.setup_token, identity,
                                                            deadline);
            start_first_library(state, account);
        } else {
            account = services::accounts::sign_in_or_create(*state.db, provider.settings, identity,
                                                            deadline);
        }
    } catch (const util::ServiceError& e) {
        if (e.kind() == util::ServiceError::Kind::Conflict &&
            purpose.kind == tarnwick::auth::AttemptPurpose::Kind::Setup) {
            refuse_sign_in(ApiError::oidc(OidcErrorKind::SetupClosed));
        }
        refuse_service(e, OidcErrorKind::AccountUnavailable);
    }

    tarnwick::auth::IssuedSession issued;
    try {
        issued = tarnwick::auth::open_session_for(*state.auth, account, attempt->device_name, {},
                                                  storage::rows::SessionOrigin::Oidc);
    } catch (const tarnwick::auth::AuthenticationFailure& e) {
        if (e.error() == tarnwick::auth::AuthenticationError::Unavailable) {
            refuse_sign_in(ApiError::Kind::ServiceUnavailable);
        }
        refuse_sign_in(ApiError::oidc(OidcErrorKind::AccountUnavailable));
    }
    const auto context = auth::cookie_context(state, prefix, request.headers);
    return auth::web_auth_response(state, context, issued, attempt->return_to);
}

} // namespace tarnwick::api::oidc
