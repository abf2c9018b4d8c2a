#include "json/account_requests.hpp"

namespace tarnwick::json {

using json::Kind;
using json::Member;
using json::RecordDecl;
using json::Value;

namespace {

constexpr std::string_view account_roles[] = {"admin", "user"};

constexpr Member create_user_members[] = {
    json::member("username", Kind::String),
    json::member("web_password", Kind::String).optional(),
    json::member("oidc_subject", Kind::String).optional(),
    json::enum_member("role", account_roles),
};

constexpr Member update_user_members[] = {
    json::enum_member("role", account_roles).optional(),
    json::member("disabled", Kind::Bool).optional(),
    json::list_member("library_ids", Kind::Uuid).optional(),
    json::member("subsonic_password", Kind::String).optional(),
    json::member("web_password", Kind::String).optional(),
};

constexpr Member change_password_members[] = {
    json::member("current_password", Kind::String),
    json::member("new_password", Kind::String),
};

std::optional<std::string> role_of(const Value& value) {
    if (!value.set()) {
        return std::nullopt;
    }
    return std::string(account_roles[value.variant]);
}

} // namespace

const RecordDecl CreateUserRequest::declaration{"CreateUserRequest", create_user_members};
const RecordDecl UpdateUserRequest::declaration{"UpdateUserRequest", update_user_members};
const RecordDecl ChangePasswordRequest::declaration{"ChangePasswordRequest",
                                                    change_password_members};

CreateUserRequest CreateUserRequest::from_body(std::string_view body) {
    auto v = json::fit_body(declaration, body);
    return {std::move(v[0].text), json::optional_text(v[1]), json::optional_text(v[2]),
            *role_of(v[3])};
}

UpdateUserRequest UpdateUserRequest::from_body(std::string_view body) {
    auto v = json::fit_body(declaration, body);
    UpdateUserRequest out;
    out.role = role_of(v[0]);
    if (v[1].set()) {
        out.disabled = v[1].flag;
    }
    if (v[2].set()) {
        std::vector<util::Uuid> ids;
        ids.reserve(v[2].items.size());
        for (const Value& item : v[2].items) {
            ids.push_back(item.uuid);
        }
        out.library_ids = std::move(ids);
    }
    out.subsonic_password = json::optional_text(v[3]);
    out.web_password = json::optional_text(v[4]);
    return out;
}

ChangePasswordRequest ChangePasswordRequest::from_body(std::string_view body) {
    auto v = json::fit_body(declaration, body);
    return {std::move(v[0].text), std::move(v[1].text)};
}

} // namespace tarnwick::json
