// Account updates by an administrator: every change in one transaction, refused as a whole,
// with the gates of the route before the service's checks.

#include "api/admin_users_fixture.hpp"

namespace tarnwick::test {
namespace {

class AccountUpdates : public AdminUsersRoutes {
protected:
    void SetUp() override {
        AdminUsersRoutes::SetUp();
        lis_id = user("lis");
        lis = sessions[lis_id];
        owner_id = user("owner");
        library = library_of(owner_id);
    }

    Response patch(std::string_view name, const std::string& body, const Headers& caller) {
        return call("PATCH", "/api/v2/admin/users/" + std::string(name), body, caller);
    }

    std::string memberships(const std::string& account) {
        return text("SELECT group_concat(library_id || ':' || role, ' ') FROM (SELECT * FROM "
                    "library_member WHERE user_id = '" +
                    account + "' ORDER BY library_id)");
    }

    std::string lis_id;
    Headers lis;
    std::string owner_id;
    std::string library;
};

TEST_F(AccountUpdates, ChangesAreAppliedAndAnsweredWithTheListingEntry) {
    const auto before = count("SELECT updated_at FROM account WHERE id = '" + lis_id + "'");
    // Nothing requested, or an unknown member: only `updated_at` moves; no Part renames.
    for (const char* body : {"{}", R"({"username":"x","role":null,"library_ids":null})"}) {
        const auto answer = patch("LIS", body, admin);
        ASSERT_EQ(answer.status, 200) << answer.body;
        EXPECT_EQ(member(answer.body, "username"), "lis");
    }
    EXPECT_GT(count("SELECT updated_at FROM account WHERE id = '" + lis_id + "'"), before);

    const auto answer =
        patch("lis", R"({"library_ids":[")" + library + R"(",")" + library + R"("]})", admin);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_NE(answer.body.find(R"("folder_ids":[")" + library + R"("])"), std::string::npos)
        << answer.body;
    EXPECT_EQ(memberships(lis_id), library + ":listener");

    // `[]` removes listener rows only: the owner keeps its library.
    const std::string second = library_of(owner_id);
    sql("INSERT INTO library_member (library_id, user_id, role, created_at) VALUES ('" + second +
        "', '" + lis_id + "', 'manager', 1)");
    ASSERT_EQ(patch("owner", R"({"library_ids":[]})", admin).status, 200);
    ASSERT_EQ(patch("lis", R"({"library_ids":[]})", admin).status, 200);
    EXPECT_EQ(memberships(lis_id), second + ":manager");
    EXPECT_EQ(count("SELECT count(*) FROM library_member WHERE user_id = '" + owner_id +
                    "' AND role = 'owner'"),
              2);

    ASSERT_EQ(patch("lis", R"({"role":"admin"})", admin).status, 200);
    EXPECT_EQ(text("SELECT role FROM account WHERE id = '" + lis_id + "'"), "admin");
    // The caller may keep its own standing, never lower it.
    EXPECT_EQ(patch("root", R"({"role":"admin","disabled":false})", admin).status, 200);
    EXPECT_EQ(count("SELECT count(*) FROM audit_event WHERE kind LIKE 'account.%' AND kind <> "
                    "'account.created'"),
              0);
}

TEST_F(AccountUpdates, RefusalsAnswerInTheirOrderAndStoreNothing) {
    const std::string unknown = util::Uuid::v4().to_string();
    struct Case {
        const char* what;
        std::string name;
        std::string body;
        const Headers* caller;
        int status;
        std::string_view code;
    };
    const Case cases[] = {
        {"own demotion", "ROOT", R"({"role":"user"})", &admin, 404, "not_found"},
        {"own disabling", "root", R"({"disabled":true})", &admin, 404, "not_found"},
        {"an unknown library", "lis",
         R"({"disabled":true,"library_ids":[")" + library + R"(",")" + unknown + R"("]})", &admin,
         404, "not_found"},
        {"a Subsonic password without a credential", "lis",
         R"({"role":"admin","library_ids":[")" + library +
             R"("],"subsonic_password":"twelve bytes"})",
         &admin, 404, "not_found"},
        {"an 11-byte Subsonic password", "lis", R"({"subsonic_password":"eleven byte"})", &admin,
         422, "validation_error"},
        {"an 11-byte web password", "nobody", R"({"web_password":"eleven byte"})", &admin, 422,
         "validation_error"},
        {"an unknown name", "nobody", R"({"disabled":true})", &admin, 404, "not_found"},
        {"a padded name", "%20lis", R"({"disabled":true})", &admin, 404, "not_found"},
        {"a user caller", "lis", R"({"disabled":true})", &lis, 403, "forbidden"},
        {"a repeated member", "lis", R"({"disabled":true,"disabled":false})", &admin, 422, ""},
    };
    for (const auto& c : cases) {
        const auto answer = patch(c.name, c.body, *c.caller);
        EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
        EXPECT_EQ(member(answer.body, "code"), c.code) << c.what;
    }
    EXPECT_EQ(count("SELECT count(*) FROM account WHERE role = 'admin' AND disabled = 0"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM account WHERE disabled = 1"), 0);
    EXPECT_EQ(memberships(lis_id), "");
    EXPECT_EQ(count("SELECT updated_at FROM account WHERE id = '" + lis_id + "'"), 0);
}

TEST_F(AccountUpdates, PasswordsEndSessionsNotTokensAndDisablingSuspendsEverything) {
    const auto token =
        call("POST", "/api/v2/admin/users/lis/tokens", R"({"name":"player"})", admin);
    ASSERT_EQ(token.status, 201) << token.body;
    const Headers lis_token = bearer(member(token.body, "secret"));
    const auto refreshed_login =
        call("POST", "/api/v2/auth/login",
             R"({"username":"lis","password":"correct horse 1","device_name":"r"})");
    const std::string refresh = member(refreshed_login.body, "refresh_token");
    const auto refresh_call = [&] {
        return call("POST", "/api/v2/auth/refresh", R"({"refresh_token":")" + refresh + "\"}");
    };

    ASSERT_EQ(patch("lis", R"({"disabled":true})", admin).status, 200);
    EXPECT_EQ(call("GET", "/api/v2/api-tokens", {}, lis_token).status, 401);
    EXPECT_EQ(call("GET", "/api/v2/api-tokens", {}, lis).status, 401);
    EXPECT_EQ(refresh_call().status, 401);
    ASSERT_EQ(patch("lis", R"({"disabled":false})", admin).status, 200);
    EXPECT_EQ(call("GET", "/api/v2/api-tokens", {}, lis_token).status, 200);
    EXPECT_EQ(call("GET", "/api/v2/api-tokens", {}, lis).status, 200);
    EXPECT_EQ(refresh_call().status, 200);
    EXPECT_EQ(count("SELECT count(*) FROM session WHERE revoked_at IS NOT NULL"), 0);

    ASSERT_EQ(patch("lis", R"({"web_password":"correct horse 2"})", admin).status, 200);
    EXPECT_EQ(call("GET", "/api/v2/api-tokens", {}, lis).status, 401);
    EXPECT_EQ(call("GET", "/api/v2/api-tokens", {}, lis_token).status, 200);
    EXPECT_EQ(count("SELECT count(*) FROM session WHERE user_id = '" + lis_id +
                    "' AND revoked_at IS NULL"),
              0);
    EXPECT_EQ(call("POST", "/api/v2/auth/login",
                   R"({"username":"lis","password":"correct horse 2","device_name":"t"})")
                  .status,
              200);
    EXPECT_EQ(call("GET", "/api/v2/api-tokens", {}, admin).status, 200);
}

TEST_F(AccountUpdates, SubsonicPasswordIsResealedAndKeepsTheKey) {
    const auto set = call("PUT", "/api/v2/admin/users/lis/subsonic-credential",
                          R"({"password":"first pass 12"})", admin);
    ASSERT_EQ(set.status, 200);
    const std::string key_hash = text("SELECT hex(api_key_hash) FROM subsonic_credential");
    const std::string sealed = text("SELECT hex(password_ciphertext) FROM subsonic_credential");
    ASSERT_EQ(patch("lis", R"({"subsonic_password":"second pass 12"})", admin).status, 200);
    EXPECT_EQ(text("SELECT hex(api_key_hash) FROM subsonic_credential"), key_hash);
    EXPECT_NE(text("SELECT hex(password_ciphertext) FROM subsonic_credential"), sealed);
    EXPECT_EQ(subsonic_password(), "second pass 12");
}

TEST_F(AccountUpdates, ProviderSettingsGateTheRequestAndKeepLinkedRoles) {
    configure_provider(true, true);
    sql("INSERT INTO account_oidc_identity (issuer, subject, user_id, created_at) VALUES ('" +
        std::string(issuer) + "', 'lis-sub', '" + lis_id + "', 5)");
    struct Case {
        const char* what;
        std::string body;
        int status;
        std::string_view code;
    };
    const Case cases[] = {
        {"a web password", R"({"web_password":"correct horse 2"})", 403,
         "password_sign_in_disabled"},
        {"a Subsonic password from a password session", R"({"subsonic_password":"twelve bytes"})",
         403, "provider_sign_in_required"},
        {"a role change of a linked account", R"({"role":"admin"})", 409,
         "role_managed_by_provider"},
    };
    for (const auto& c : cases) {
        const auto answer = patch("lis", c.body, admin);
        EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
        EXPECT_EQ(member(answer.body, "code"), c.code) << c.what;
    }
    // The role it has is no change; disabling a linked account is allowed.
    const auto kept = patch("lis", R"({"role":"user","disabled":true})", admin);
    ASSERT_EQ(kept.status, 200) << kept.body;
    EXPECT_NE(kept.body.find(R"("role_managed_by_provider":true)"), std::string::npos);
    EXPECT_EQ(text("SELECT role FROM account WHERE id = '" + lis_id + "'"), "user");

    state.subsonic_enabled = false;
    rebuild();
    const auto off = patch("lis", R"({"subsonic_password":"twelve bytes"})", admin);
    EXPECT_EQ(off.status, 409);
    EXPECT_EQ(member(off.body, "code"), "subsonic_disabled");
}

} // namespace
} // namespace tarnwick::test
