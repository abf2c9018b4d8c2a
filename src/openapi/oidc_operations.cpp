#include "openapi/oidc_operations.hpp"

#include "openapi/path_items.hpp"

namespace tarnwick::openapi {

namespace {

constexpr std::string_view no_provider = "No identity provider is configured";
constexpr std::string_view provider_only =
    "Not an administrator; or `provider_sign_in_required` in the provider-only mode, to any "
    "caller but a session the provider opened";
constexpr std::string_view no_account = "No such account, or no identity provider is configured";

OpenApiResponse failure(std::string_view description = {}) {
    return json_response(error_component, description);
}

} // namespace

OpenApiOperation sign_in_methods_path_item() {
    OpenApiOperation operation;
    operation.add_response("200", json_response("SignInMethods"));
    return operation;
}

OpenApiOperation oidc_start_path_item() {
    OpenApiOperation operation;
    operation.set_request_body(json_request_body("OidcStartRequest"));
    operation.add_response("200", json_response("OidcStartResponse"));
    operation.add_response(
        "400", failure("`oidc_failed`: an invitation that is spent, replaced or expired"));
    operation.add_response("401", failure("A link by the owner, without a valid session"));
    operation.add_response(
        "403", failure("Origin header missing or malformed (`forbidden`), or not the server's "
                       "address (`origin_rejected`); a link by the owner on an API token, a "
                       "delegated or a `legacy` session (`interactive_session_required`); or a "
                       "setup whose token is missing or wrong (`setup_token_rejected`)"));
    operation.add_response("404", failure(no_provider));
    operation.add_response(
        "409", failure("`oidc_unavailable_here`: on Home Assistant's ingress, where the "
                       "provider's redirect cannot come back; `oidc_link_conflict`: the account "
                       "asking is already linked; or `oidc_setup_closed`: a setup on an instance "
                       "already set up"));
    operation.add_response("422", failure());
    operation.add_response(
        "503", failure("`oidc_unavailable`: the provider's discovery document could not be read"));
    return operation;
}

OpenApiOperation oidc_complete_path_item() {
    OpenApiOperation operation;
    operation.set_request_body(json_request_body("OidcCompleteRequest"));
    operation.add_response(
        "200", json_response("OidcCompleted",
                             "Signed in: the same session a password sign-in gives, with "
                             "`return_to`. A link by the owner answers `OidcLinked` instead, and "
                             "the session it has stays"));
    operation.add_response(
        "400", failure("`oidc_failed`: the attempt, its binding, the state, the ID token or "
                       "userinfo did not check out, or the provider refused the code"));
    operation.add_response(
        "403", failure("`oidc_cancelled`, `oidc_not_allowed` or `oidc_account_unavailable`; or "
                       "the Origin was refused (`forbidden`, `origin_rejected`)"));
    operation.add_response("404", failure(no_provider));
    operation.add_response(
        "409", failure("`oidc_unavailable_here`: on Home Assistant's ingress; "
                       "`oidc_link_conflict`: the identity or the account is already linked; or "
                       "`oidc_setup_closed`: another setup won, and this one created nothing"));
    operation.add_response("503", failure("`oidc_unavailable`: the provider could not be reached"));
    return operation;
}

OpenApiOperation own_oidc_link_path_item() {
    OpenApiOperation operation;
    operation.add_response("200", json_response("OwnOidcLink"));
    operation.add_response("401", failure());
    operation.add_response("404", failure(no_provider));
    return operation;
}

OpenApiOperation unlink_own_oidc_path_item() {
    OpenApiOperation operation;
    operation.set_request_body(json_request_body("OidcUnlinkRequest"));
    operation.add_response("204", no_content());
    operation.add_response("401", failure());
    operation.add_response(
        "403", failure("`password_incorrect`, or `interactive_session_required` on an API "
                       "token, a delegated or a `legacy` session"));
    operation.add_response("404", failure("No identity provider is configured, or no link"));
    operation.add_response("429", failure("Too many wrong passwords from this address"));
    return operation;
}

OpenApiOperation issue_oidc_invitation_path_item() {
    OpenApiOperation operation;
    operation.add_response("200", json_response("OidcInvitationResponse"));
    operation.add_response("401", failure());
    operation.add_response("403", failure(provider_only));
    operation.add_response("404", failure(no_account));
    operation.add_parameter(username_parameter());
    return operation;
}

OpenApiOperation link_oidc_subject_path_item() {
    OpenApiOperation operation;
    operation.set_request_body(json_request_body("OidcSubjectRequest"));
    operation.add_response("204", no_content());
    operation.add_response("401", failure());
    operation.add_response("403", failure(provider_only));
    operation.add_response("404", failure(no_account));
    operation.add_response("409", failure("`oidc_link_conflict`: the identity is another "
                                          "account's, or this account is already linked"));
    operation.add_response("422", failure());
    operation.add_parameter(username_parameter());
    return operation;
}

OpenApiOperation unlink_oidc_path_item() {
    OpenApiOperation operation;
    operation.add_response("204", no_content());
    operation.add_response("401", failure());
    operation.add_response("403", failure());
    operation.add_response(
        "404", failure("No such account, no link, or no identity provider is configured"));
    operation.add_parameter(username_parameter());
    return operation;
}

OpenApiOperation oauth_authorize_path_item() {
    OpenApiOperation operation;
    operation.set_request_body(json_request_body("AuthorizeRequest"));
    operation.add_response("200", json_response("AuthorizeResponse"));
    operation.add_response("401", failure());
    operation.add_response("403",
                           failure("`provider_sign_in_required` in the provider-only mode, to any "
                                   "caller but a session the provider opened"));
    operation.add_response("422", failure());
    return operation;
}

OpenApiOperation oauth_token_path_item() {
    OpenApiOperation operation;
    operation.set_request_body(json_request_body("TokenRequest"));
    operation.add_response("200", json_response("AuthTokens"));
    operation.add_response("401", failure());
    operation.add_response("503", failure());
    return operation;
}

} // namespace tarnwick::openapi
