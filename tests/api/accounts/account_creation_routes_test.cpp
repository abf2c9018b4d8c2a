// Account listing and creation by an administrator: the password way and the provider way,
// the refusals in their order, and the listing every answer is taken from.

#include "api/admin_users_fixture.hpp"

#include "services/accounts/accounts.hpp"

namespace tarnwick::test {
namespace {

std::string create_body(std::string_view fields) {
    return "{" + std::string(fields) + "}";
}

TEST_F(AdminUsersRoutes, PasswordCreationStoresTheTrimmedNameAndAnswersItsListing) {
    const auto created =
        call("POST", "/api/v2/admin/users",
             R"({"username":"  lis ","web_password":"correct horse 2","role":"user"})", admin);
    ASSERT_EQ(created.status, 201) << created.body;
    const std::string id = text("SELECT id FROM account WHERE username = 'lis'");
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(created.body,
              R"({"id":")" + id +
                  R"(","username":"lis","role":"user","disabled":false,)"
                  R"("has_subsonic_credential":false,"has_web_password":true,"folder_ids":[],)"
                  R"("oidc":null,)"
                  R"("created_by_provider":false,"role_managed_by_provider":false})");
    // The account acts on itself in its creation event; the new password signs it in.
    EXPECT_EQ(count("SELECT count(*) FROM audit_event WHERE kind = 'account.created' AND "
                    "actor_user_id = '" +
                    id + "' AND subject_id = '" + id + "' AND details_json = '{}'"),
              1);
    EXPECT_EQ(call("POST", "/api/v2/auth/login",
                   R"({"username":"lis","password":"correct horse 2","device_name":"t"})")
                  .status,
              200);

    // Six two-byte characters are twelve bytes; the role is stored as given.
    EXPECT_EQ(call("POST", "/api/v2/admin/users",
                   R"({"username":"ada","web_password":"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",)"
                   R"("role":"admin"})",
                   admin)
                  .status,
              201);
    EXPECT_EQ(text("SELECT role FROM account WHERE username = 'ada'"), "admin");
}

TEST_F(AdminUsersRoutes, RefusedCreationsWriteNothing) {
    user("lis");
    const std::string long_name(65, 'a');
    struct Case {
        const char* what;
        std::string body;
        const Headers* caller;
        int status;
        std::string_view code;
    };
    const Headers& lis = sessions.begin()->second;
    const Case cases[] = {
        {"a name taken without regard to case",
         R"("username":"LIS","web_password":"correct horse 2","role":"user")", &admin, 409,
         "conflict"},
        {"an 11-byte password", R"("username":"eve","web_password":"eleven byte","role":"user")",
         &admin, 422, "validation_error"},
        {"both ways",
         R"("username":"eve","web_password":"correct horse 2","oidc_subject":"s","role":"user")",
         &admin, 422, "validation_error"},
        {"neither way", R"("username":"eve","role":"user")", &admin, 422, "validation_error"},
        {"null for both",
         R"("username":"eve","web_password":null,"oidc_subject":null,"role":"user")", &admin, 422,
         "validation_error"},
        {"a 2-byte name", R"("username":"ev","web_password":"correct horse 2","role":"user")",
         &admin, 422, "validation_error"},
        {"a 65-byte name",
         R"("username":")" + long_name + R"(","web_password":"correct horse 2","role":"user")",
         &admin, 422, "validation_error"},
        {"a blank inside", R"("username":"e ve","web_password":"correct horse 2","role":"user")",
         &admin, 422, "validation_error"},
        {"a bang", R"("username":"eve!","web_password":"correct horse 2","role":"user")", &admin,
         422, "validation_error"},
        {"an accented letter",
         R"("username":"\u00e9ve","web_password":"correct horse 2","role":"user")", &admin, 422,
         "validation_error"},
        {"a subject without a provider", R"("username":"eve","oidc_subject":"s-1","role":"user")",
         &admin, 404, "not_found"},
        {"a user caller", R"("username":"eve","web_password":"correct horse 2","role":"user")",
         &lis, 403, "forbidden"},
        // The body reader answers an unknown role in plain text, before anything else.
        {"an unknown role", R"("username":"eve","web_password":"correct horse 2","role":"Admin")",
         &admin, 422, ""},
    };
    for (const auto& c : cases) {
        const auto answer = call("POST", "/api/v2/admin/users", create_body(c.body), *c.caller);
        EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
        EXPECT_EQ(member(answer.body, "code"), c.code) << c.what;
    }
    EXPECT_EQ(count("SELECT count(*) FROM account"), 2);
    EXPECT_EQ(count("SELECT count(*) FROM audit_event WHERE kind = 'account.created'"), 0);
}

TEST_F(AdminUsersRoutes, ListingOrdersNamesWithoutCaseAndShowsEachAccountsStanding) {
    const std::string bob = user("bob");
    const std::string anna = user("Anna");
    const std::string first = library_of(anna);
    const std::string second = library_of(anna);
    sql("INSERT INTO library_member (library_id, user_id, role, created_at) VALUES ('" + second +
        "', '" + bob + "', 'listener', 1), ('" + first + "', '" + bob + "', 'manager', 1)");
    ASSERT_EQ(call("PUT", "/api/v2/admin/users/bob/subsonic-credential",
                   R"({"password":"twelve bytes"})", admin)
                  .status,
              200);
    // A link at another issuer than the configured one is no link here.
    sql("INSERT INTO account_oidc_identity (issuer, subject, user_id, created_at) VALUES "
        "('https://elsewhere.example', 'x', '" +
        bob + "', 5)");

    const auto listed = call("GET", "/api/v2/admin/users", {}, admin);
    ASSERT_EQ(listed.status, 200);
    const std::string ordered = std::min(first, second) + "\",\"" + std::max(first, second);
    EXPECT_EQ(listed.body,
              R"([{"id":")" + anna +
                  R"(","username":"Anna","role":"user","disabled":false,)"
                  R"("has_subsonic_credential":false,"has_web_password":true,"folder_ids":[")" +
                  ordered +
                  R"("],"oidc":null,"created_by_provider":false,"role_managed_by_provider":false},)"
                  R"({"id":")" +
                  bob +
                  R"(","username":"bob","role":"user","disabled":false,)"
                  R"("has_subsonic_credential":true,"has_web_password":true,"folder_ids":[")" +
                  ordered +
                  R"("],"oidc":null,"created_by_provider":false,"role_managed_by_provider":false},)"
                  R"({"id":")" +
                  root_id +
                  R"(","username":"root","role":"admin","disabled":false,)"
                  R"("has_subsonic_credential":false,"has_web_password":true,"folder_ids":[],)"
                  R"("oidc":null,)"
                  R"("created_by_provider":false,"role_managed_by_provider":false}])");
    EXPECT_EQ(call("GET", "/api/v2/admin/users", {}, sessions[bob]).status, 403);
}

TEST_F(AdminUsersRoutes, ProviderCreationLinksTheSubjectAndMarksTheAccount) {
    configure_provider(false, true);
    const auto created = call("POST", "/api/v2/admin/users",
                              R"({"username":"pat","oidc_subject":"sub 1","role":"user"})", admin);
    ASSERT_EQ(created.status, 201) << created.body;
    const std::string id = text("SELECT id FROM account WHERE username = 'pat'");
    const auto linked_at = count("SELECT created_at FROM account_oidc_identity");
    EXPECT_EQ(created.body, R"({"id":")" + id +
                                R"(","username":"pat","role":"user","disabled":false,)"
                                R"("has_subsonic_credential":false,"has_web_password":false,)"
                                R"("folder_ids":[],"oidc":{"subject":"sub 1","linked_at":)" +
                                std::to_string(linked_at) +
                                R"(,"last_sign_in_at":null},"created_by_provider":true,)"
                                R"("role_managed_by_provider":true})");
    // The administrator acts in all three events; the password nobody knows signs nothing in.
    EXPECT_EQ(count("SELECT count(*) FROM audit_event WHERE actor_user_id = '" + root_id +
                    "' AND subject_id = '" + id +
                    "' AND kind IN ('account.created', 'oidc.account_created', 'oidc.linked')"),
              3);

    const std::string subject_256(256, 's');
    struct Case {
        const char* what;
        std::string subject;
        int status;
    };
    const Case cases[] = {
        {"256 bytes", subject_256, 422}, {"empty", "", 422},
        {"a tab", "a\\tb", 422},         {"U+0085", "a\\u0085b", 422},
        {"U+007F", "a\\u007fb", 422},    {"another account's identity", "sub 1", 409},
    };
    for (const auto& c : cases) {
        const auto answer = call(
            "POST", "/api/v2/admin/users",
            R"({"username":"quinn","oidc_subject":")" + c.subject + R"(","role":"user"})", admin);
        EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
    }
    // The refused identity left the name free.
    EXPECT_EQ(count("SELECT count(*) FROM account WHERE username = 'quinn'"), 0);
    EXPECT_EQ(call("POST", "/api/v2/admin/users",
                   R"({"username":"quinn","oidc_subject":"sub 2","role":"admin"})", admin)
                  .status,
              201);
}

TEST_F(AdminUsersRoutes, ProviderOnlyModeCreatesOnlyFromAProviderSession) {
    configure_provider(true, false);
    const std::string both = R"({"username":"pat","web_password":"correct horse 2",)"
                             R"("oidc_subject":"s","role":"user"})";
    const std::string neither = R"({"username":"pat","role":"user"})";
    auto answer = call("POST", "/api/v2/admin/users", neither, admin);
    EXPECT_EQ(answer.status, 403);
    EXPECT_EQ(member(answer.body, "code"), "provider_sign_in_required");

    provider_sessions(root_id);
    answer = call("POST", "/api/v2/admin/users", both, admin);
    EXPECT_EQ(answer.status, 403);
    EXPECT_EQ(member(answer.body, "code"), "password_sign_in_disabled");
    EXPECT_EQ(count("SELECT count(*) FROM account"), 1);

    // Neither way: an unlinked account with a password nobody knows.
    answer = call("POST", "/api/v2/admin/users", neither, admin);
    ASSERT_EQ(answer.status, 201) << answer.body;
    EXPECT_NE(answer.body.find(R"("oidc":null,"created_by_provider":true,)"
                               R"("role_managed_by_provider":false)"),
              std::string::npos)
        << answer.body;
    EXPECT_EQ(count("SELECT count(*) FROM account_oidc_identity"), 0);
}

// An account made by the Subsonic API's createUser has a Subsonic password only: the listing says
// it has no web password (so nobody wonders why it cannot sign in here), until an administrator
// sets one, which then signs it in.
TEST_F(AdminUsersRoutes, TheListingSaysWhetherAWebPasswordIsSet) {
    services::accounts::create_subsonic_user(
        *state.db, *state.instance_key, services::accounts::IdentityProvider{},
        *util::Uuid::parse(root_id), "player", "subsonic secret 1", std::nullopt, false);
    const auto listed_flag = [&](const std::string& name) {
        const auto listed = call("GET", "/api/v2/admin/users", {}, admin);
        EXPECT_EQ(listed.status, 200);
        const auto at = listed.body.find(R"("username":")" + name + "\"");
        const auto flag = listed.body.find("\"has_web_password\":", at);
        return listed.body.substr(flag + 19, listed.body[flag + 19] == 't' ? 4 : 5);
    };
    EXPECT_EQ(listed_flag("player"), "false");
    EXPECT_EQ(listed_flag("root"), "true");
    const auto login_as_player = [&](const std::string& password) {
        return call("POST", "/api/v2/auth/login",
                    R"({"username":"player","password":")" + password + R"(","device_name":"t"})")
            .status;
    };
    EXPECT_EQ(login_as_player("subsonic secret 1"), 401);
    // Another change leaves it as it is.
    EXPECT_EQ(call("PATCH", "/api/v2/admin/users/player", R"({"disabled":false})", admin).status,
              200);
    EXPECT_EQ(listed_flag("player"), "false");

    const auto set =
        call("PATCH", "/api/v2/admin/users/player", R"({"web_password":"correct horse 9"})", admin);
    ASSERT_EQ(set.status, 200) << set.body;
    EXPECT_NE(set.body.find(R"("has_web_password":true)"), std::string::npos) << set.body;
    EXPECT_EQ(listed_flag("player"), "true");
    EXPECT_EQ(login_as_player("correct horse 9"), 200);
    EXPECT_EQ(count("SELECT count(*) FROM audit_event WHERE kind = 'account.web_password_set' AND "
                    "actor_user_id = '" +
                    root_id +
                    "' AND subject_id = (SELECT id FROM account WHERE username = "
                    "'player')"),
              1);
}

} // namespace
} // namespace tarnwick::test
