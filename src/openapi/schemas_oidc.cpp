#include "openapi/schemas.hpp"

// The descriptions of the bodies of sign-in through the identity provider, identity links and
// invitations, and the authorisation-code grant for native clients.
namespace tarnwick::openapi {

namespace {

constexpr Field sign_in_methods[] = {
    field("password", boolean).doc("Whether the password form is offered."),
    field("oidc", ref("OidcMethod")).or_null().doc("The provider, when one is configured."),
};

constexpr Field oidc_method[] = {
    field("name", text).doc("The provider's name, for *Sign in with \u2026*."),
    field("available_here", boolean)
        .doc("`false` on Home Assistant's ingress, where the provider's redirect\n"
             "cannot come back."),
};

constexpr Field oidc_start_request[] = {
    field("purpose", ref("OidcPurpose"))
        .doc("`sign_in`; `link`: with `invitation`, the\n"
             "account an administrator invited; without, the account signed in,\n"
             "which must be a session a person opened; or `setup`,\n"
             "with `setup_token`: the identity that comes back becomes the first\n"
             "administrator."),
    field("invitation", text)
        .or_null()
        .doc("The secret of an administrator's invitation, for "
             "`link`."),
    field("setup_token", text).or_null().doc("The setup token, for `setup`."),
    field("device_name", text),
    field("return_to", text)
        .or_null()
        .doc("A path inside the client to return to, such as a desktop's\n"
             "`/authorize?\u2026`. Checked on the server; anything that would leave the\n"
             "public origin becomes its root."),
};

constexpr std::string_view oidc_purposes[] = {"sign_in", "link", "setup"};

constexpr Field oidc_start_response[] = {
    field("redirect_to", text)
        .doc("The provider's authorization address, for the page to navigate to."),
    field("state", text).doc("The attempt's `state`, which the page keys its storage by."),
    field("flow", text).doc("The sealed attempt, which the page keeps and hands back unread."),
    field("binding", text).doc("Kept by the page beside `flow`, and presented with it."),
    field("expires_at", int64)
        .doc("When the attempt stops being presentable, in epoch milliseconds."),
};

constexpr Field oidc_complete_request[] = {
    field("flow", text),
    field("binding", text),
    field("state", text),
    field("code", text).or_null().doc("The code the provider brought back."),
    field("error", text).or_null().doc("The provider's `error`, when it brought one instead."),
};

constexpr Field oidc_linked[] = {
    field("linked", boolean),
    field("return_to", text).doc("Where to go next: an absolute URL on the public origin."),
};

constexpr std::string_view oidc_completions[] = {"WebAuthResponse", "OidcLinked"};

constexpr Field oidc_unlink_request[] = {
    field("password", text)
        .doc("The account's web password, asked because unlinking is the one\n"
             "gesture that could leave its owner with no way in."),
};

constexpr Field oidc_invitation_response[] = {
    field("address", text)
        .doc("The address to hand to the account's owner, shown once. Its secret is\n"
             "in the fragment, which no request carries."),
    field("expires_at", int64),
};

constexpr Field oidc_subject_request[] = {
    field("subject", text).doc("The `sub` this client receives from the provider for that person."),
};

constexpr Field authorize_request[] = {
    field("client_id", text),
    field("redirect_uri", text),
    field("code_challenge", text),
    field("code_challenge_method", text).defaulted_when_absent(),
    field("state", text).or_null(),
    field("device_name", text)
        .doc("Name recorded for the device this grant will create a session for."),
};

constexpr Field authorize_response[] = {
    field("redirect_to", text).doc("Where the consent screen must send the user agent."),
};

constexpr Field token_request[] = {
    field("code", text),
    field("code_verifier", text),
    field("client_id", text),
    field("redirect_uri", text),
};

} // namespace

const TypeSpec SignInMethods =
    object("SignInMethods", sign_in_methods).doc("How the sign-in page offers to sign in.");
const TypeSpec OidcMethod = object("OidcMethod", oidc_method);
const TypeSpec OidcStartRequest = object("OidcStartRequest", oidc_start_request);
const TypeSpec OidcPurpose = enumeration("OidcPurpose", oidc_purposes);
const TypeSpec OidcStartResponse = object("OidcStartResponse", oidc_start_response);
const TypeSpec OidcCompleteRequest = object("OidcCompleteRequest", oidc_complete_request);
const TypeSpec OidcLinked =
    object("OidcLinked", oidc_linked)
        .doc("What `complete` answers for a link asked by an account already signed in:\n"
             "no new session, the one it has stays.");
const TypeSpec OidcCompleted =
    one_of("OidcCompleted", oidc_completions)
        .doc("What `complete` answers, as the document describes it: a session, or for\n"
             "an owner's link [`OidcLinked`]. The handler builds the response itself,\n"
             "cookies included, so this type only names the two shapes.");
const TypeSpec OidcUnlinkRequest = object("OidcUnlinkRequest", oidc_unlink_request);
const TypeSpec OidcInvitationResponse = object("OidcInvitationResponse", oidc_invitation_response);
const TypeSpec OidcSubjectRequest = object("OidcSubjectRequest", oidc_subject_request);
const TypeSpec AuthorizeRequest = object("AuthorizeRequest", authorize_request);
const TypeSpec AuthorizeResponse = object("AuthorizeResponse", authorize_response);
const TypeSpec TokenRequest = object("TokenRequest", token_request);

} // namespace tarnwick::openapi
