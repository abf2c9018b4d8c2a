#include "openapi/auth_operations.hpp"

#include "openapi/path_items.hpp"

namespace tarnwick::openapi {

namespace {

// The 429 of the sign-in operations, with its Retry-After header.
OpenApiResponse too_many_sign_ins() {
    OpenApiResponse response = json_response(
        error_component, "Too many failed sign-ins from this address for this account");
    OpenApiHeader header;
    header.description = "Seconds until the attempt may be made again";
    auto schema = OpenApiObjectSchema::of(OpenApiType::Integer, KnownFormat::Int32);
    schema.minimum = OpenApiNumber(0);
    header.schema = OpenApiSchema(std::move(schema));
    response.headers.emplace("Retry-After", std::move(header));
    return response;
}

OpenApiParameter token_id_parameter() {
    return path_parameter("token_id",
                          OpenApiObjectSchema::of(OpenApiType::String, KnownFormat::Uuid));
}

constexpr std::string_view provider_only_login =
    "`password_sign_in_disabled`: the provider-only mode";

} // namespace

OpenApiOperation login_path_item() {
    OpenApiOperation operation;
    operation.set_request_body(json_request_body("LoginRequest"));
    operation.add_response("200", json_response("AuthTokens"));
    operation.add_response("403", json_response(error_component, provider_only_login));
    operation.add_response("429", too_many_sign_ins());
    add_error_responses(operation, {"401", "422", "503"});
    return operation;
}

OpenApiOperation refresh_path_item() {
    OpenApiOperation operation;
    operation.set_request_body(json_request_body("RefreshRequest"));
    operation.add_response("200", json_response("AuthTokens"));
    add_error_responses(operation, {"401", "503"});
    return operation;
}

OpenApiOperation logout_path_item() {
    OpenApiOperation operation;
    operation.add_response("204", no_content());
    add_error_responses(operation, {"401", "503"});
    return operation;
}

OpenApiOperation web_login_path_item() {
    OpenApiOperation operation;
    operation.summary =
        "Browser sessions keep only the short-lived access token in JavaScript. The\n"
        "rotating refresh token is an HttpOnly, same-site cookie and is therefore\n"
        "never exposed to the embedded SPA.";
    operation.set_request_body(json_request_body("LoginRequest"));
    operation.add_response("200", json_response("WebAuthResponse"));
    operation.add_response(
        "403", json_response(error_component,
                             "Origin header missing or malformed (`forbidden`), or not the "
                             "server's address (`origin_rejected`); or "
                             "`password_sign_in_disabled` in the provider-only mode"));
    operation.add_response("429", too_many_sign_ins());
    add_error_responses(operation, {"401", "422", "503"});
    return operation;
}

OpenApiOperation web_refresh_path_item() {
    OpenApiOperation operation;
    operation.add_response("200", json_response("WebAuthResponse"));
    add_error_responses(operation, {"401", "403", "503"});
    return operation;
}

OpenApiOperation web_logout_path_item() {
    OpenApiOperation operation;
    operation.add_response("204", no_content());
    add_error_responses(operation, {"401", "403", "503"});
    return operation;
}

OpenApiOperation setup_status_path_item() {
    OpenApiOperation operation;
    operation.add_response("200", json_response("SetupStatusResponse"));
    return operation;
}

OpenApiOperation setup_path_item() {
    OpenApiOperation operation;
    OpenApiParameter origin;
    origin.name = "Origin";
    origin.in = OpenApiParameterLocation::Header;
    origin.required = true;
    origin.description = "Required browser origin";
    origin.schema = OpenApiSchema(OpenApiObjectSchema::of(OpenApiType::String));
    operation.add_parameter(std::move(origin));
    operation.set_request_body(json_request_body("SetupRequest"));
    operation.add_response("201", json_response("SetupResponse"));
    operation.add_response(
        "403", json_response(error_component,
                             "Origin header missing or malformed (`forbidden`), not the server's "
                             "address (`origin_rejected`), the setup token missing or wrong "
                             "(`setup_token_rejected`), or `password_sign_in_disabled` in the "
                             "provider-only mode, even with the right token"));
    operation.add_response("409", json_response(error_component, "An account already exists"));
    add_error_responses(operation, {"422"});
    return operation;
}

OpenApiOperation list_api_tokens_path_item() {
    OpenApiOperation operation;
    operation.add_parameter(username_parameter());
    operation.add_response("200", json_list_response("ApiTokenRecord"));
    add_error_responses(operation, {"401", "403", "404"});
    return operation;
}

OpenApiOperation create_api_token_path_item() {
    OpenApiOperation operation;
    operation.summary = "Issues an API token without a shell on the host.";
    operation.description =
        "The `token create` CLI command remains, for bootstrapping an instance that\n"
        "has no administrator session yet; from here on the two share\n"
        "`DomainServices::create_api_token`, so a token minted either way carries the\n"
        "same scopes and the same audit trail.";
    operation.add_parameter(username_parameter());
    operation.set_request_body(json_request_body("CreateApiTokenRequest"));
    operation.add_response("201", json_response("CreateApiTokenResponse"));
    operation.add_response(
        "403",
        json_response(error_component, "Not an administrator, a credential handing on more than it "
                                       "holds; or `provider_sign_in_required` in the provider-only "
                                       "mode, to any caller but a session the provider opened"));
    add_error_responses(operation, {"401", "404", "422"});
    return operation;
}

OpenApiOperation revoke_api_token_path_item() {
    OpenApiOperation operation;
    operation.add_parameter(username_parameter());
    operation.add_parameter(token_id_parameter());
    operation.add_response("204", no_content());
    add_error_responses(operation, {"401", "403", "404"});
    return operation;
}

OpenApiOperation list_own_api_tokens_path_item() {
    OpenApiOperation operation;
    operation.summary = "The clients an account has registered for itself.";
    operation.description =
        "**Self-scoped, where the three routes above are administrative**, and the\n"
        "reason is what makes them different rather than redundant: a token carries\n"
        "the authority of the account it belongs to and never more \u2014\n"
        "`authenticated` checks the role separately from the scopes, so a scope\n"
        "narrows a credential and cannot promote one. So which devices are reading\n"
        "an account's library, and stopping one, is a question about that account.\n"
        "\n"
        "Until now it needed the instance's administrator. A listener could not find\n"
        "out which clients held a credential on their own library, let alone revoke\n"
        "one \u2014 the material was there and visible nowhere.";
    operation.add_response("200", json_list_response("ApiTokenRecord"));
    add_error_responses(operation, {"401"});
    return operation;
}

OpenApiOperation create_own_api_token_path_item() {
    OpenApiOperation operation;
    operation.summary = "Issues a client credential to the account asking.";
    operation.description =
        "A credential cannot mint one wider than itself: an empty scope list means\n"
        "\"everything this account has\", so a narrowed caller asking for one is\n"
        "refused. See `DomainServices::create_own_api_token`.";
    operation.set_request_body(json_request_body("CreateApiTokenRequest"));
    operation.add_response("201", json_response("CreateApiTokenResponse"));
    operation.add_response(
        "403",
        json_response(error_component, "A credential handing on more than it holds; or "
                                       "`provider_sign_in_required` in the provider-only mode, to "
                                       "any caller but a session the provider opened, an API token "
                                       "kept from before the switch included"));
    add_error_responses(operation, {"401", "422"});
    return operation;
}

OpenApiOperation revoke_own_api_token_path_item() {
    OpenApiOperation operation;
    operation.summary = "Revokes one of the asking account's own credentials.";
    operation.description =
        "A token belonging to somebody else answers as a missing one \u2014 here the\n"
        "blur is exactly right, because something *is* being looked up and naming\n"
        "another tenant's token must not confirm that it exists.";
    operation.add_parameter(token_id_parameter());
    operation.add_response("204", no_content());
    add_error_responses(operation, {"401", "403", "404"});
    return operation;
}

} // namespace tarnwick::openapi
