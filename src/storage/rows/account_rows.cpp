#include "storage/rows/account_rows.hpp"

#include <algorithm>
#include <cstring>

#include "util/service_error.hpp"
#include "util/text.hpp"

namespace tarnwick::storage::rows {

using namespace storage;

std::string_view account_role_text(AccountRole role) noexcept {
    return role == AccountRole::Admin ? "admin" : "user";
}

namespace {

std::optional<AccountRole> role_of(std::string_view text) {
    if (text == "admin") {
        return AccountRole::Admin;
    }
    if (text == "user") {
        return AccountRole::User;
    }
    return std::nullopt;
}

std::string role_message(std::string_view text) {
    return "unknown account role: " + std::string(text);
}

AccountRole role_column(const Row& row) {
    return parse_account_role(col_opt_text_view(row, "role").value_or(std::string_view()));
}

} // namespace

AccountRole parse_account_role(std::string_view text) {
    if (auto role = role_of(text)) {
        return *role;
    }
    throw DecodeError::decode(role_message(text));
}

AccountRole account_role_from_str(std::string_view text) {
    if (auto role = role_of(text)) {
        return *role;
    }
    throw std::invalid_argument(role_message(text));
}

std::string_view session_origin_text(SessionOrigin origin) noexcept {
    switch (origin) {
    case SessionOrigin::Password:
        return "password";
    case SessionOrigin::Oidc:
        return "oidc";
    case SessionOrigin::Delegated:
        return "delegated";
    case SessionOrigin::Legacy:
        return "legacy";
    }
    return "password";
}

SessionOrigin parse_session_origin(std::string_view text) {
    if (text == "password") {
        return SessionOrigin::Password;
    }
    if (text == "oidc") {
        return SessionOrigin::Oidc;
    }
    if (text == "delegated") {
        return SessionOrigin::Delegated;
    }
    if (text == "legacy") {
        return SessionOrigin::Legacy;
    }
    throw DecodeError::decode("unknown session origin " + std::string(text));
}

AccountRow AccountRow::from_row(const Row& row) {
    AccountRow out;
    out.id = col_uuid(row, "id");
    out.username = col_text(row, "username");
    out.password_hash = col_text(row, "password_hash");
    out.role = role_column(row);
    out.disabled = col_flag(row, "disabled");
    return out;
}

std::optional<OidcLink> OidcLink::from_row(const Row& row) {
    auto subject = col_opt_text(row, "subject");
    if (!subject) {
        return std::nullopt;
    }
    OidcLink link;
    link.subject = std::move(*subject);
    link.linked_at = col_int(row, "linked_at");
    link.last_sign_in_at = col_opt_int(row, "last_sign_in_at");
    return link;
}

UserItem UserItem::from_row(const Row& row, bool admin_group_configured) {
    UserItem out;
    out.oidc = OidcLink::from_row(row);
    out.id = col_uuid(row, "id");
    out.username = col_text(row, "username");
    out.role = role_column(row);
    out.disabled = col_flag(row, "disabled");
    out.has_subsonic_credential = col_flag(row, "has_credential");
    out.has_web_password = col_flag(row, "has_web_password");
    out.created_by_provider = col_flag(row, "created_by_provider");
    out.role_managed_by_provider = out.oidc.has_value() && admin_group_configured;
    return out;
}

SubsonicCredentialRow SubsonicCredentialRow::from_row(const Row& row) {
    SubsonicCredentialRow out;
    const std::vector<std::uint8_t> nonce = col_blob(row, "password_nonce");
    if (nonce.size() != out.password_nonce.size()) {
        throw DecodeError::decode("invalid credential nonce length: " +
                                  std::to_string(nonce.size()));
    }
    std::copy(nonce.begin(), nonce.end(), out.password_nonce.begin());
    out.id = col_uuid(row, "id");
    out.username = col_text(row, "username");
    out.password_hash = col_text(row, "password_hash");
    try {
        out.role = account_role_from_str(col_text(row, "role"));
    } catch (const std::invalid_argument& e) {
        throw DecodeError::decode(e.what());
    }
    out.disabled = col_flag(row, "disabled");
    out.password_ciphertext = col_blob(row, "password_ciphertext");
    return out;
}

ApiTokenRecord ApiTokenRecord::from_row(const Row& row) {
    ApiTokenRecord out;
    out.id = col_uuid(row, "id");
    out.name = col_text(row, "name");
    out.scopes = decode_json(col_opt_text_view(row, "scopes_json").value_or(std::string_view()));
    out.expires_at = col_opt_int(row, "expires_at");
    out.created_at = col_int(row, "created_at");
    out.last_used_at = col_opt_int(row, "last_used_at");
    out.revoked_at = col_opt_int(row, "revoked_at");
    return out;
}

SessionRefreshRow session_refresh_row(const Row& row) {
    SessionRefreshRow out;
    out.id = col_uuid(row, "id");
    out.user_id = col_uuid(row, "user_id");
    out.device_id = col_uuid(row, "device_id");
    out.username = col_text(row, "username");
    out.role = role_column(row);
    out.refresh_expires_at = col_int(row, "refresh_expires_at");
    out.scopes = decode_json(col_opt_text_view(row, "scopes_json").value_or(std::string_view()));
    out.origin =
        parse_session_origin(col_opt_text_view(row, "origin").value_or(std::string_view()));
    return out;
}

void derive_scopes(const std::vector<std::string>& caller,
                   const std::vector<std::string>& requested) {
    if (caller.empty()) {
        return;
    }
    if (requested.empty()) {
        throw util::ServiceError::forbidden();
    }
    auto holds = [&](std::string_view scope) {
        return std::find(caller.begin(), caller.end(), scope) != caller.end();
    };
    const bool caller_writes = holds("write") || holds("admin");
    const bool caller_admin = holds("admin");
    for (const auto& entry : requested) {
        const std::string_view scope = util::trim(entry);
        if ((scope == "write" || scope == "admin") && !caller_writes) {
            throw util::ServiceError::forbidden();
        }
        if (scope == "admin" && !caller_admin) {
            throw util::ServiceError::forbidden();
        }
    }
}

} // namespace tarnwick::storage::rows
