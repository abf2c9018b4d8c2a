#include "openapi/account_operations.hpp"

#include <string>

#include "openapi/path_items.hpp"

namespace tarnwick::openapi {

namespace {

constexpr std::string_view subsonic_off =
    "`subsonic_disabled`: the Subsonic API is turned off on this server "
    "(`TARNWICK_SUBSONIC_ENABLED=false`), so no Subsonic password is read or set";

// The 200 body of the own status: the status, or `null` when the account holds none.
OpenApiResponse status_or_null() {
    OpenApiOneOf choice;
    choice.members.emplace_back(OpenApiSchemaRef::component("SubsonicCredentialStatus"));
    choice.members.emplace_back(OpenApiObjectSchema::of(OpenApiType::Null));
    OpenApiResponse response;
    response.add_content("application/json", OpenApiMediaType::of(std::move(choice)));
    return response;
}

} // namespace

OpenApiOperation list_users_path_item() {
    OpenApiOperation operation;
    operation.add_response("200", json_list_response("UserItem"));
    add_error_responses(operation, {"401", "403"});
    return operation;
}

OpenApiOperation create_user_path_item() {
    OpenApiOperation operation;
    operation.set_request_body(json_request_body("CreateUserRequest"));
    operation.add_response("201", json_response("UserItem"));
    add_error_responses(operation, {"401"});
    operation.add_response(
        "403", json_response(error_component,
                             "Not an administrator; or, in the provider-only mode, "
                             "`password_sign_in_disabled` for a `web_password` and "
                             "`provider_sign_in_required` to any caller but a session the "
                             "provider opened"));
    operation.add_response("409",
                           json_response(error_component,
                                         "The username is taken, or the `oidc_subject` is another "
                                         "account's"));
    add_error_responses(operation, {"422"});
    return operation;
}

OpenApiOperation update_user_path_item() {
    OpenApiOperation operation;
    operation.set_request_body(json_request_body("UpdateUserRequest"));
    operation.add_response("200", json_response("UserItem"));
    add_error_responses(operation, {"401"});
    operation.add_response(
        "403",
        json_response(error_component, "Not an administrator; or, in the provider-only mode, "
                                       "`password_sign_in_disabled` for a `web_password` and "
                                       "`provider_sign_in_required` for a `subsonic_password` from "
                                       "any caller but a session the provider opened"));
    add_error_responses(operation, {"404", "422"});
    operation.add_response(
        "409", json_response(error_component,
                             "`subsonic_disabled`: `subsonic_password` was given while the "
                             "Subsonic API is turned off on this server "
                             "(`TARNWICK_SUBSONIC_ENABLED=false`)"));
    operation.add_parameter(username_parameter());
    return operation;
}

OpenApiResponse deletion_under_way(std::string_view component, std::string_view why) {
    auto response =
        json_response(component, "Begun, and carried on by the server: " + std::string(why) +
                                     ". `Location` is the address of its progress "
                                     "(`get_deletion`), which answers 404 once it "
                                     "has landed");
    OpenApiHeader location;
    location.description = "`/api/v2/admin/deletions/{id}`";
    location.schema = OpenApiSchema(OpenApiObjectSchema::of(OpenApiType::String));
    response.headers.emplace("Location", std::move(location));
    return response;
}

OpenApiOperation delete_user_path_item() {
    OpenApiOperation operation;
    operation.add_parameter(username_parameter());
    operation.add_response("204",
                           no_content("Deleted, with everything the account owned, and recorded as "
                                      "`account.deleted`"));
    operation.add_response("202", deletion_under_way("DeletionProgress",
                                                     "an account with many plays takes longer "
                                                     "than a request may"));
    add_error_responses(operation, {"401", "403"});
    operation.add_response("404",
                           json_response(error_component, "No such account, or the caller's own"));
    operation.add_response("409",
                           json_response(error_component, "`conflict`: the account owns a library, "
                                                          "which would go with it; disable it "
                                                          "instead"));
    return operation;
}

OpenApiOperation get_deletion_path_item() {
    OpenApiOperation operation;
    operation.add_parameter(uuid_path_parameter("deletion_id"));
    operation.add_response("200", json_response("DeletionProgress"));
    add_error_responses(operation, {"401", "403"});
    operation.add_response("404",
                           json_response(error_component, "No deletion under way by that id: it "
                                                          "has landed, or never began"));
    return operation;
}

OpenApiOperation change_own_password_path_item() {
    OpenApiOperation operation;
    operation.summary =
        "A person sets their own web password, giving the current one. Every other\n"
        "session of the account ends; the caller's own stays signed in.";
    operation.set_request_body(json_request_body("ChangePasswordRequest"));
    operation.add_response("204",
                           no_content("Changed, and recorded as `account.web_password_set`"));
    add_error_responses(operation, {"401"});
    operation.add_response(
        "403",
        json_response(error_component,
                      "`password_incorrect`; `interactive_session_required` on an API token, a "
                      "delegated or a `legacy` session; or `password_sign_in_disabled` in the "
                      "provider-only mode"));
    operation.add_response(
        "422",
        json_response(error_component, "A new password under 12 bytes, or an unreadable body"));
    operation.add_response(
        "429", json_response(error_component, "Too many wrong passwords from this address"));
    add_error_responses(operation, {"503"});
    return operation;
}

OpenApiOperation end_other_sessions_path_item() {
    OpenApiOperation operation;
    operation.summary =
        "Signs the account out everywhere but here: every session but the caller's own\n"
        "ends. API tokens are not touched.";
    operation.add_response("200", json_response("SessionsEnded"));
    add_error_responses(operation, {"401"});
    operation.add_response(
        "403", json_response(error_component,
                             "`interactive_session_required` on an API token, a delegated or a "
                             "`legacy` session"));
    add_error_responses(operation, {"503"});
    return operation;
}

OpenApiOperation set_subsonic_credential_path_item() {
    OpenApiOperation operation;
    operation.add_parameter(username_parameter());
    operation.set_request_body(json_request_body("SetSubsonicCredentialRequest"));
    operation.add_response("200", json_response("SubsonicCredentialResponse"));
    add_error_responses(operation, {"401"});
    operation.add_response(
        "403", json_response(error_component,
                             "Not an administrator; or `provider_sign_in_required` in the "
                             "provider-only mode, to any caller but a session the "
                             "provider opened"));
    add_error_responses(operation, {"404"});
    operation.add_response("409", json_response(error_component, subsonic_off));
    add_error_responses(operation, {"422"});
    return operation;
}

OpenApiOperation revoke_subsonic_credential_path_item() {
    OpenApiOperation operation;
    operation.add_parameter(username_parameter());
    operation.add_response("204", no_content());
    add_error_responses(operation, {"401", "403", "404"});
    operation.add_response("409", json_response(error_component, subsonic_off));
    return operation;
}

OpenApiOperation own_subsonic_credential_path_item() {
    OpenApiOperation operation;
    operation.add_response("200", status_or_null());
    add_error_responses(operation, {"401"});
    operation.add_response("409", json_response(error_component, subsonic_off));
    operation.summary = "Whether this account holds a Subsonic credential.";
    operation.description =
        "`null` when it holds none, rather than a `404` or a `{\"present\": false}`.\n"
        "A `404` would be indistinguishable from a route that is not there, and a\n"
        "flag beside the timestamps would tell one fact twice \u2014 the body already\n"
        "says it by being absent.";
    return operation;
}

OpenApiOperation rotate_own_subsonic_credential_path_item() {
    OpenApiOperation operation;
    operation.set_request_body(json_request_body("SetSubsonicCredentialRequest"));
    operation.add_response("200", json_response("SubsonicCredentialResponse"));
    add_error_responses(operation, {"401"});
    operation.add_response(
        "403",
        json_response(error_component,
                      "Forbidden. `code` is `forbidden`: the credential is scoped or expires, and "
                      "the key this returns carries neither restriction, so handing one over "
                      "would widen it. Retry from a signed-in session. Or "
                      "`provider_sign_in_required` in the provider-only mode, to any caller but "
                      "a session the provider opened."));
    add_error_responses(operation, {"404", "422"});
    operation.add_response("409", json_response(error_component, subsonic_off));
    operation.summary = "Replaces this account's Subsonic password and API key, and returns the "
                        "new\nkey once.";
    operation.description =
        "**Rotation, never creation**: an account holding none answers `404` and the\n"
        "facade stays shut to it. And the key moves with the password, because a\n"
        "leaked `twsk_` key authenticates on its own \u2014 rotating one half would\n"
        "answer \"my key has leaked\" with a new password and the same working key.\n"
        "\n"
        "**403 for a credential that could not hand on what this returns.** A\n"
        "`twsk_` key carries neither scopes nor expiry, since the facade reads\n"
        "neither, so unlike an API token it cannot be narrowed to match its caller.\n"
        "A scoped or expiring credential is therefore refused rather than widened \u2014\n"
        "see [`tarnwick::services::rotate_own_subsonic_credential`].";
    return operation;
}

OpenApiOperation revoke_own_subsonic_credential_path_item() {
    OpenApiOperation operation;
    operation.add_response("204", no_content());
    add_error_responses(operation, {"401", "403", "404"});
    operation.add_response("409", json_response(error_component, subsonic_off));
    operation.summary = "Switches this account's Subsonic credential off.";
    operation.description =
        "Bounded by nothing beyond the write access every mutation needs, where the\n"
        "rotation above is bounded twice. The asymmetry is the point: this hands on\n"
        "no authority, it takes some away. Refusing a narrowed credential the right\n"
        "to close a door its own account holds would leave a compromised account\n"
        "unable to act on the news with what it has in hand.\n"
        "\n"
        "An account holding no credential answers `404`: it asked for something that\n"
        "is not there, and the state it wanted already holds.";
    return operation;
}

} // namespace tarnwick::openapi
