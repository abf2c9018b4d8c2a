#include "openapi/schemas.hpp"

// The descriptions of the account administration bodies and of a Subsonic credential's status.
namespace tarnwick::openapi {

namespace {

constexpr Field user_item[] = {
    field("id", uuid),
    field("username", text),
    field("role", ref("AccountRole")),
    field("disabled", boolean),
    field("has_subsonic_credential", boolean),
    field("has_web_password", boolean)
        .doc("Whether the account has a web password someone knows, to sign in to\n"
             "`/api/v2` and the web client. An account made by the Subsonic API's\n"
             "`createUser` or for the provider has none until an administrator\n"
             "sets one (`PATCH /api/v2/admin/users/{username}` with `web_password`);\n"
             "its Subsonic password is kept apart and never serves here."),
    field("folder_ids", array_of(uuid)),
    field("oidc", ref("OidcLink"))
        .or_null()
        .doc("The identity at the configured provider this account is linked to, if\n"
             "any. Always `None` without a provider."),
    field("created_by_provider", boolean)
        .doc("Whether this account was made for the provider: at its first sign-in,\n"
             "by a setup through the provider, or by an administrator without a\n"
             "password. Its web password was then one nobody\n"
             "knows, so unlinking it may leave it no way in, unless an administrator\n"
             "has given it one since."),
    field("role_managed_by_provider", boolean)
        .doc("Whether the provider sets this account's role, through\n"
             "`TARNWICK_OIDC_ADMIN_GROUP`: a change by hand is refused."),
};

constexpr Field create_user_request[] = {
    field("username", text),
    field("web_password", text)
        .or_null()
        .doc("The web password. Required unless `oidc_subject` names the account's\n"
             "identity at the provider; refused in the provider-only mode\n"
             "(`password_sign_in_disabled`), where an account is created without\n"
             "one."),
    field("oidc_subject", text)
        .or_null()
        .doc("The `sub` the provider gives this person, to link the account at its\n"
             "creation. Without it, in the provider-only mode, the account is\n"
             "linked afterwards by an invitation."),
    field("role", ref("AccountRole")),
};

constexpr Field update_user_request[] = {
    field("role", ref("AccountRole")).or_null(),    field("disabled", boolean).or_null(),
    field("library_ids", array_of(uuid)).or_null(), field("subsonic_password", text).or_null(),
    field("web_password", text).or_null(),
};

constexpr Field subsonic_credential_status[] = {
    field("created_at", int64).doc("When this account's credential was first set."),
    field("updated_at", int64)
        .doc("When it last changed \u2014 the same instant a rotation reports back."),
};

constexpr Field deletion_progress[] = {
    field("id", uuid).doc("The account or library being deleted; also this deletion's address."),
    field("kind", text).doc("`account` or `library`."),
    field("started_at", int64),
    field("left", int64)
        .doc("What is still to go, the bulk of the rows: an account's plays, a library's\n"
             "tracks."),
};

} // namespace

const TypeSpec UserItem = object("UserItem", user_item);
const TypeSpec DeletionProgress =
    object("DeletionProgress", deletion_progress)
        .doc("A deletion still under way, carried on by the server after its request\n"
             "answered. Its address answers 404 once it has landed.");
const TypeSpec CreateUserRequest = object("CreateUserRequest", create_user_request);
const TypeSpec UpdateUserRequest = object("UpdateUserRequest", update_user_request);
const TypeSpec SubsonicCredentialStatus =
    object("SubsonicCredentialStatus", subsonic_credential_status)
        .doc("Whether an account holds a dedicated Subsonic credential, and since when.\n"
             "\n"
             "**The password is not in this shape and cannot be put into it**, because\n"
             "the query behind it never selects the columns that hold one. A shape that\n"
             "does not carry a secret cannot leak one by a later careless edit of the\n"
             "handler.");

} // namespace tarnwick::openapi
