#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/fit.hpp"

namespace tarnwick::json {

// POST /api/v2/web/auth/oidc/complete: what the browser brings back from the provider.
struct OidcCompleteRequest {
    std::string flow;
    std::string binding;
    std::string state;
    std::optional<std::string> code;
    std::optional<std::string> error;

    static const json::RecordDecl declaration;
    static OidcCompleteRequest from_body(std::string_view body);
};

// DELETE /api/v2/account/oidc: the account's web password.
struct OidcUnlinkRequest {
    std::string password;

    static const json::RecordDecl declaration;
    static OidcUnlinkRequest from_body(std::string_view body);
};

// PUT /api/v2/admin/users/{username}/oidc: the subject, kept exactly as sent.
struct OidcSubjectRequest {
    std::string subject;

    static const json::RecordDecl declaration;
    static OidcSubjectRequest from_body(std::string_view body);
};

// POST /api/v2/oauth/authorize: a native client's grant request, approved on the consent page.
struct AuthorizeRequest {
    std::string client_id;
    std::string redirect_uri;
    std::string code_challenge;
    std::string code_challenge_method; // "S256" when left out (null is refused)
    std::optional<std::string> state;  // left out or null: none; "" is a state
    std::string device_name;

    static const json::RecordDecl declaration;
    static AuthorizeRequest from_body(std::string_view body);
};

// POST /api/v2/oauth/token: the code and the PKCE verifier that redeem it.
struct TokenRequest {
    std::string code;
    std::string code_verifier;
    std::string client_id;
    std::string redirect_uri;

    static const json::RecordDecl declaration;
    static TokenRequest from_body(std::string_view body);
};

} // namespace tarnwick::json
