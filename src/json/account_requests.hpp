#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/uuid.hpp"
#include "json/fit.hpp"

// The bodies of the account administration: creating an account and changing one. Texts pass
// as sent (passwords are never trimmed); `role` is "admin" or "user", exactly as the reader let
// it in.
namespace tarnwick::json {

struct CreateUserRequest {
    std::string username;
    std::optional<std::string> web_password; // left out or null: none
    std::optional<std::string> oidc_subject; // left out or null: none
    std::string role;

    static const json::RecordDecl declaration;
    static CreateUserRequest from_body(std::string_view body);
};

// Every member may be left out or null: that property stays as it is.
struct UpdateUserRequest {
    std::optional<std::string> role;
    std::optional<bool> disabled;
    std::optional<std::vector<util::Uuid>> library_ids; // `[]` is a list, not "none"
    std::optional<std::string> subsonic_password;
    std::optional<std::string> web_password;

    static const json::RecordDecl declaration;
    static UpdateUserRequest from_body(std::string_view body);
};

// PUT /api/v2/account/password: a person's own new web password, with the one it replaces.
struct ChangePasswordRequest {
    std::string current_password;
    std::string new_password;

    static const json::RecordDecl declaration;
    static ChangePasswordRequest from_body(std::string_view body);
};

} // namespace tarnwick::json
