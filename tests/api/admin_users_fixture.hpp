#pragma once

// The application with a signed-in administrator ("root"), and the rows the account
// administration tests start from: user accounts with sessions, and libraries.

#include <map>

#include "in_process_api.hpp"

#include "auth/instance_key.hpp"
#include "auth/security.hpp"

namespace tarnwick::test {

using Headers = std::vector<std::pair<std::string, std::string>>;

class AdminUsersRoutes : public InProcessApi {
protected:
    void SetUp() override {
        InProcessApi::SetUp();
        state.instance_key = auth::load_or_create_instance_key(dir / "instance.key");
        rebuild();
        admin = bearer(admin_session());
        root_id = text("SELECT id FROM account WHERE username = 'root'");
    }

    void rebuild() { app = api::build(api::FrontOptions{}, api::route_context(state)); }

    // A configured identity provider; `only` turns the password ways off, `admin_group` makes
    // the provider the source of roles.
    void configure_provider(bool only, bool admin_group) {
        auto config = std::make_shared<config::Config>(*state.config);
        config::OidcSettings oidc;
        oidc.issuer = issuer;
        oidc.only = only;
        if (admin_group) {
            oidc.admin_group = "admins";
        }
        config->oidc = oidc;
        state.config = config;
        state.services->oidc_issuer = issuer;
        if (admin_group) {
            state.services->role_managing_issuer = issuer;
        }
        rebuild();
    }

    // Marks every open session of the account as one the identity provider opened.
    void provider_sessions(const std::string& account_id) {
        sql("UPDATE session SET origin = 'oidc' WHERE user_id = '" + account_id + "'");
    }

    void sql(const std::string& statement) { state.db->acquire()->exec(statement); }
    std::string text(const std::string& query) {
        return state.db->acquire()->prepare(query).scalar_text().value_or("");
    }

    // A signed-in account (role "user" unless given); answers its id.
    std::string user(std::string_view name, std::string_view role = "user") {
        const std::string id = util::Uuid::v4().to_string();
        sql("INSERT INTO account (id, username, password_hash, role, created_at, updated_at) "
            "VALUES ('" +
            id + "', '" + std::string(name) + "', '" + auth::hash_password("correct horse 1") +
            "', '" + std::string(role) + "', 0, 0)");
        sessions[id] = bearer(login(name));
        return id;
    }

    // The one stored Subsonic password, opened with the instance key as its account's own.
    std::string subsonic_password() {
        auto conn = state.db->acquire();
        auto stmt = conn->prepare(
            "SELECT password_nonce, password_ciphertext, user_id FROM subsonic_credential");
        EXPECT_TRUE(stmt.step());
        const auto opened = auth::open_secret(
            *state.instance_key, stmt.row().blob_bytes(0), stmt.row().blob_bytes(1),
            auth::seal_context(auth::subsonic_password_purpose, stmt.row().text(2)));
        return std::string(opened.begin(), opened.end());
    }

    // An API token "player" with the given scopes (JSON array text), issued by the signed-in
    // account to itself.
    std::string own_token(const Headers& session, std::string_view scopes) {
        const auto answer =
            call("POST", "/api/v2/api-tokens",
                 R"({"name":"player","scopes":)" + std::string(scopes) + "}", session);
        EXPECT_EQ(answer.status, 201) << answer.body;
        return member(answer.body, "secret");
    }

    // The digest in upper-case hexadecimal, as SQLite's hex() writes it.
    static std::string hex(const auth::Digest& digest) {
        static constexpr char digits[] = "0123456789ABCDEF";
        std::string out;
        for (const auto byte : digest) {
            out += digits[byte >> 4];
            out += digits[byte & 15];
        }
        return out;
    }

    std::string library_of(const std::string& owner) {
        const std::string id = util::Uuid::v4().to_string();
        sql("INSERT INTO library (id, owner_user_id, name, root_path, visibility, created_at, "
            "updated_at) VALUES ('" +
            id + "', '" + owner + "', 'l-" + id + "', '/m/" + id + "', 'private', 1, 1)");
        sql("INSERT INTO library_member (library_id, user_id, role, created_at) VALUES ('" + id +
            "', '" + owner + "', 'owner', 1)");
        return id;
    }

    static constexpr std::string_view issuer = "https://id.example";
    Headers admin;
    std::string root_id;
    std::map<std::string, Headers> sessions;
};

} // namespace tarnwick::test
