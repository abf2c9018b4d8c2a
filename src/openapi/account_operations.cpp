#include "openapi/account_operations.hpp"

#include "openapi/path_items.hpp"

namespace tarnwick::openapi {

namespace {

constexpr std::string_view error = "ErrorResponse";

constexpr std::string_view subsonic_off =
    "`subsonic_disabled`: the Subsonic API is turned off on this server "
    "(`TARNWICK_SUBSONIC_ENABLED=false`), so no Subsonic password is read or set";

OpenApiResponse no_content(std::string_view description = {}) {
    OpenApiResponse response;
    response.description = std::string(description);
    return response;
}

} // namespace

namespace delete_user {
OpenApiOperation path_item() {
    auto operation = named_operation("delete_user");
    operation.add_parameter(username_parameter());
    operation.add_response("204",
                           no_content("Deleted, with everything the account owned, and recorded as "
                                      "`account.deleted`"));
    add_error_responses(operation, {"401", "403"});
    operation.add_response("404", json_response(error, "No such account, or the caller's own"));
    operation.add_response("409", json_response(error, "`conflict`: the account owns a library, "
                                                       "which would go with it; disable it "
                                                       "instead"));
    return operation;
}
} // namespace delete_user

namespace set_subsonic_credential {
OpenApiOperation path_item() {
    auto operation = named_operation("set_subsonic_credential");
    operation.add_parameter(username_parameter());
    operation.set_request_body(json_request_body("SetSubsonicCredentialRequest"));
    operation.add_response("200", json_response("SubsonicCredentialResponse"));
    add_error_responses(operation, {"401"});
    operation.add_response(
        "403", json_response(error, "Not an administrator; or `provider_sign_in_required` in the "
                                    "provider-only mode, to any caller but a session the "
                                    "provider opened"));
    add_error_responses(operation, {"404"});
    operation.add_response("409", json_response(error, subsonic_off));
    add_error_responses(operation, {"422"});
    return operation;
}
} // namespace set_subsonic_credential

namespace revoke_subsonic_credential {
OpenApiOperation path_item() {
    auto operation = named_operation("revoke_subsonic_credential");
    operation.add_parameter(username_parameter());
    operation.add_response("204", no_content());
    add_error_responses(operation, {"401", "403", "404"});
    operation.add_response("409", json_response(error, subsonic_off));
    return operation;
}
} // namespace revoke_subsonic_credential

} // namespace tarnwick::openapi
