#include "api/accounts/account_json.hpp"

namespace tarnwick::api::accounts {

using json::Array, json::Object, json::begin_object, json::end_array, json::end_object,
    json::field_array, json::field_bool, json::field_i64, json::field_null, json::field_object,
    json::field_opt_i64, json::field_str, json::field_string_list, json::field_uuid,
    json::write_record_list, json::write_string, json::write_u64;

namespace {

void write_token_fields(Object& obj, const storage::rows::ApiTokenRecord& t) {
    field_uuid(obj, "id", t.id);
    field_str(obj, "name", t.name);
    field_string_list(obj, "scopes", t.scopes); // always written, `[]` when unrestricted
    field_opt_i64(obj, "expires_at", t.expires_at);
    field_i64(obj, "created_at", t.created_at);
    field_opt_i64(obj, "last_used_at", t.last_used_at);
    field_opt_i64(obj, "revoked_at", t.revoked_at);
}

constexpr std::size_t token_members = 7;

} // namespace

void to_json(std::string& out, const AuthUser& user) {
    Object obj = begin_object(out, user.scopes.empty() ? 3 : 4);
    field_uuid(obj, "id", user.id);
    field_str(obj, "username", user.username);
    field_str(obj, "role", storage::rows::account_role_text(user.role));
    if (!user.scopes.empty()) {
        field_string_list(obj, "scopes", user.scopes);
    }
    end_object(obj);
}

void write_user(Object& object, const AuthUser& user) {
    object.key("user");
    to_json(object.buffer(), user);
}

void write_expires_in(Object& object, std::uint64_t seconds) {
    object.key("expires_in");
    write_u64(object.buffer(), seconds);
}

void write_oidc_link(Object& object, std::string_view name,
                     const std::optional<storage::rows::OidcLink>& link) {
    if (!link) {
        field_null(object, name);
        return;
    }
    Object inner = field_object(object, name, 3);
    field_str(inner, "subject", link->subject);
    field_i64(inner, "linked_at", link->linked_at);
    field_opt_i64(inner, "last_sign_in_at", link->last_sign_in_at);
    end_object(inner);
}

void to_json(std::string& out, const AuthTokens& t) {
    Object obj = begin_object(out, 6);
    field_str(obj, "access_token", t.access_token);
    field_str(obj, "refresh_token", t.refresh_token);
    field_str(obj, "token_type", t.token_type);
    write_expires_in(obj, t.expires_in);
    write_user(obj, t.user);
    field_uuid(obj, "device_id", t.device_id);
    end_object(obj);
}

void to_json(std::string& out, const WebAuthResponse& r) {
    Object obj = begin_object(out, r.return_to ? 6 : 5);
    field_str(obj, "access_token", r.access_token);
    field_str(obj, "token_type", r.token_type);
    write_expires_in(obj, r.expires_in);
    write_user(obj, r.user);
    field_uuid(obj, "device_id", r.device_id);
    if (r.return_to) {
        field_str(obj, "return_to", *r.return_to);
    }
    end_object(obj);
}

void to_json(std::string& out, const storage::rows::ApiTokenRecord& token) {
    Object obj = begin_object(out, token_members);
    write_token_fields(obj, token);
    end_object(obj);
}

void to_json(std::string& out, const std::vector<storage::rows::ApiTokenRecord>& tokens) {
    write_record_list(out, tokens, [](std::string& buffer, const storage::rows::ApiTokenRecord& t) {
        to_json(buffer, t);
    });
}

void to_json(std::string& out, const CreateApiTokenResponse& created) {
    // The record flat, then the secret.
    Object obj = begin_object(out, token_members + 1);
    write_token_fields(obj, created.token);
    field_str(obj, "secret", created.secret);
    end_object(obj);
}

void to_json(std::string& out, const SubsonicCredentialResponse& credential) {
    Object obj = begin_object(out, 1);
    field_str(obj, "api_key", credential.api_key);
    end_object(obj);
}

void to_json(std::string& out, const StreamTicketResponse& ticket) {
    Object obj = begin_object(out, 2);
    field_str(obj, "url", ticket.url);
    field_i64(obj, "expires_at", ticket.expires_at);
    end_object(obj);
}

void to_json(std::string& out, const OwnOidcLink& own) {
    Object obj = begin_object(out, 3);
    field_str(obj, "provider", own.provider);
    write_oidc_link(obj, "link", own.link);
    field_bool(obj, "created_by_provider", own.created_by_provider);
    end_object(obj);
}

void to_json(std::string& out, const LastFmAuthorizationResponse& journey) {
    Object obj = begin_object(out, 2);
    field_str(obj, "authorize_url", journey.authorize_url);
    write_expires_in(obj, journey.expires_in);
    end_object(obj);
}

void to_json(std::string& out, const DeletionProgressResponse& progress) {
    Object obj = begin_object(out, 4);
    field_str(obj, "id", progress.id);
    field_str(obj, "kind", progress.kind);
    field_i64(obj, "started_at", progress.started_at);
    field_i64(obj, "left", progress.left);
    end_object(obj);
}

void to_json(std::string& out, const storage::rows::UserItem& user) {
    Object obj = begin_object(out, 10);
    field_uuid(obj, "id", user.id);
    field_str(obj, "username", user.username);
    field_str(obj, "role", storage::rows::account_role_text(user.role));
    field_bool(obj, "disabled", user.disabled);
    field_bool(obj, "has_subsonic_credential", user.has_subsonic_credential);
    field_bool(obj, "has_web_password", user.has_web_password);
    Array folders = field_array(obj, "folder_ids", user.folder_ids.size());
    for (const auto& id : user.folder_ids) {
        folders.next();
        write_string(obj.buffer(), id.to_string());
    }
    end_array(folders);
    write_oidc_link(obj, "oidc", user.oidc);
    field_bool(obj, "created_by_provider", user.created_by_provider);
    field_bool(obj, "role_managed_by_provider", user.role_managed_by_provider);
    end_object(obj);
}

void to_json(std::string& out, const std::vector<storage::rows::UserItem>& users) {
    write_record_list(out, users, [](std::string& buffer, const storage::rows::UserItem& u) {
        to_json(buffer, u);
    });
}

} // namespace tarnwick::api::accounts
