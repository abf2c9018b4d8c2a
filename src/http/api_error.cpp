#include "http/api_error.hpp"

#include "util/logging.hpp"

namespace tarnwick::http {

namespace {

constexpr std::string_view error_target = "tarnwick_server::api::error";

struct KindInfo {
    int status;
    std::string_view code;
    std::string_view message;
};

constexpr KindInfo kind_table[] = {
    {401, "unauthorized", "Authentication failed"},
    {403, "forbidden", "Request rejected"},
    {422, "validation_error", "The request is invalid"},
    {409, "conflict", "The request conflicts with existing state"},
    {409, "cursor_expired", "The cursor precedes the oldest retained event; take a fresh snapshot"},
    {429, "too_many_requests", "The previous request is still running"},
    {429, "too_many_attempts", "Too many failed sign-in attempts; try again later"},
    {403, "setup_token_rejected", "The setup token is missing or wrong"},
    {403, "origin_rejected",
     "The request did not come from the server's address: the Origin header is not allowed"},
    {409, "share_address_missing",
     "A share link needs the server's external address, TARNWICK_PUBLIC_URL"},
    {409, "subsonic_disabled", "The Subsonic API is turned off on this server"},
    {409, "role_managed_by_provider",
     "This account's role follows a group at the identity provider"},
    {0, "", ""}, // Oidc: see oidc_table
    {409, "oidc_unavailable_here",
     "Signing in through the identity provider is done from the server's own address"},
    {403, "interactive_session_required", "Sign in again: this needs a session a person opened"},
    {403, "password_incorrect", "The password is not this account's"},
    {403, "password_sign_in_disabled",
     "Passwords are turned off on this server: sign in through the identity provider"},
    {403, "provider_sign_in_required",
     "Sign in through the identity provider first: this needs a session it opened"},
    {503, "service_unavailable", "Authentication is temporarily unavailable"},
    {404, "not_found", "Resource not found"},
    {403, "forbidden", "Request rejected: the Origin header is missing or not allowed"},
    {503, "service_unavailable", "The server could not write to its storage; try again later"},
};

constexpr KindInfo oidc_table[] = {
    {503, "oidc_unavailable", "The identity provider could not be reached"},
    {403, "oidc_cancelled", "The sign-in was declined at the identity provider"},
    {400, "oidc_failed", "The sign-in did not succeed"},
    {403, "oidc_not_allowed", "This identity is not in a group allowed on this server"},
    {403, "oidc_account_unavailable",
     "No account is linked to this identity, and none could be created"},
    {409, "oidc_link_conflict", "The identity or the account is already linked"},
    {409, "oidc_setup_closed", "This server was set up meanwhile; nothing was created"},
};

const KindInfo& info(const ApiError& error) {
    if (error.kind() == ApiError::Kind::Oidc) {
        return oidc_table[static_cast<std::size_t>(error.oidc_kind())];
    }
    return kind_table[static_cast<std::size_t>(error.kind())];
}

Response two_member_body(int status, std::string_view code, std::string_view message) {
    return json_response(
        [&](std::string& out) {
            auto object = json::begin_object(out, 2);
            json::field_str(object, "code", code);
            json::field_str(object, "message", message);
            json::end_object(object);
        },
        status);
}

Response three_member_body(std::string_view code, std::string_view message, std::string_view name,
                           std::string_view value) {
    return json_response(
        [&](std::string& out) {
            auto object = json::begin_object(out, 3);
            json::field_str(object, "code", code);
            json::field_str(object, "message", message);
            json::field_str(object, name, value);
            json::end_object(object);
        },
        422);
}

} // namespace

int ApiError::status() const noexcept {
    return info(*this).status;
}
std::string_view ApiError::code() const noexcept {
    return info(*this).code;
}
std::string_view ApiError::message() const noexcept {
    return info(*this).message;
}

Response ApiError::into_response() const {
    const auto& entry = info(*this);
    Response response = error_response(entry.status, entry.code, entry.message);
    if (kind_ == Kind::TooManyAttempts) {
        response.headers.set("retry-after", "60");
    }
    return response;
}

ApiError from_catalog_error(const util::ServiceError& error) {
    switch (error.kind()) {
    case util::ServiceError::Kind::NotFound:
    case util::ServiceError::Kind::Forbidden:
        return ApiError::Kind::NotFound;
    case util::ServiceError::Kind::Invalid:
        return ApiError::Kind::Validation;
    case util::ServiceError::Kind::Conflict:
        return ApiError::Kind::Conflict;
    case util::ServiceError::Kind::Busy:
        return ApiError::Kind::TooManyRequests;
    case util::ServiceError::Kind::Unavailable:
        return ApiError::Kind::ServiceUnavailable;
    case util::ServiceError::Kind::Storage:
        return ApiError::Kind::StorageUnavailable;
    case util::ServiceError::Kind::RoleManagedByProvider:
        return ApiError::Kind::RoleManagedByProvider;
    case util::ServiceError::Kind::Database:
        return log_database_failure(error.what());
    case util::ServiceError::Kind::Security:
        util::log_error(error_target, "catalog security operation failed",
                        {{"error", std::string_view(error.what())}});
        return ApiError::Kind::ServiceUnavailable;
    }
    return ApiError::Kind::ServiceUnavailable;
}

ApiError log_database_failure(std::string_view error_text) {
    util::log_error(error_target, "catalog database operation failed", {{"error", error_text}});
    return ApiError::Kind::ServiceUnavailable;
}

Response header_value_error() {
    return text_response(500, "failed to parse header value");
}

Response error_response(int status, std::string_view code, std::string_view message) {
    return two_member_body(status, code, message);
}

Response rule_error_response(std::string_view message, std::string_view at) {
    return three_member_body("invalid_rules", message, "at", at);
}

Response feed_error_response(std::string_view reason) {
    return three_member_body("feed_rejected", "The feed could not be fetched or read", "reason",
                             reason);
}

Response not_found_response() {
    return ApiError(ApiError::Kind::NotFound).into_response();
}

Response web_client_unavailable_response() {
    return error_response(404, "web_client_unavailable",
                          "The web client was not built into this binary");
}

Response ingress_path_invalid_response() {
    return error_response(400, "ingress_path_invalid",
                          "An ingress request must name its prefix in X-Ingress-Path");
}

Response evaluation_budget_response() {
    return error_response(503, "evaluation_budget",
                          "These rules take more work to evaluate than this server allows");
}

Response json_body_response(std::string body, int status) {
    Response response(status);
    response.headers.set("content-type", "application/json");
    response.body = std::move(body);
    return response;
}

Response write_failure_response() {
    return text_response(500, std::string(tarnwick::json::buffer_full_message));
}

} // namespace tarnwick::http
