// Account removal by an administrator: the account and everything of it goes by the schema's
// cascades, audited with the stored name; the caller's own account and library owners stay.

#include "api/admin_users_fixture.hpp"

#include <chrono>

#include "library/lifecycle/pending_deletions.hpp"

namespace tarnwick::test {
namespace {

TEST_F(AdminUsersRoutes, RemovalTakesEverythingOfTheAccountAndAuditsTheStoredName) {
    const std::string owner = user("owner");
    const std::string lis = user("lis");
    const std::string library = library_of(owner);
    sql("INSERT INTO library_member (library_id, user_id, role, created_at) VALUES ('" + library +
        "', '" + lis + "', 'listener', 1)");
    ASSERT_EQ(call("POST", "/api/v2/api-tokens", R"({"name":"player"})", sessions[lis]).status,
              201);
    ASSERT_EQ(call("PUT", "/api/v2/admin/users/lis/subsonic-credential",
                   R"({"password":"twelve bytes"})", admin)
                  .status,
              200);

    EXPECT_EQ(call("DELETE", "/api/v2/admin/users/%20LIS", {}, admin).status, 204);
    for (const char* table :
         {"session", "api_token", "subsonic_credential", "library_member", "device"}) {
        EXPECT_EQ(
            count(std::string("SELECT count(*) FROM ") + table + " WHERE user_id = '" + lis + "'"),
            0)
            << table;
    }
    EXPECT_EQ(count("SELECT count(*) FROM account WHERE id = '" + lis + "'"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM audit_event WHERE kind = 'account.deleted' AND "
                    "subject_id = '" +
                    lis +
                    "' AND details_json = '{\"username\":\"lis\"}' AND actor_user_id = "
                    "(SELECT id FROM account WHERE username = 'root')"),
              1);
    // Events the account caused stay, without their actor.
    EXPECT_EQ(count("SELECT count(*) FROM audit_event WHERE kind = 'api_token.created' AND "
                    "actor_user_id IS NULL"),
              1);
    EXPECT_EQ(call("GET", "/api/v2/api-tokens", {}, sessions[lis]).status, 401);

    EXPECT_EQ(call("DELETE", "/api/v2/admin/users/lis", {}, admin).status, 404);
    EXPECT_EQ(count("SELECT count(*) FROM audit_event WHERE kind = 'account.deleted'"), 1);
}

TEST_F(AdminUsersRoutes, RefusedRemovalsChangeNothing) {
    const std::string owner = user("owner");
    library_of(owner);
    user("lis");
    struct Case {
        const char* what;
        std::string path;
        const Headers* caller;
        int status;
    };
    const Case cases[] = {
        {"the caller's own account", "/api/v2/admin/users/%20ROOT%20", &admin, 404},
        {"a library owner", "/api/v2/admin/users/owner", &admin, 409},
        {"an unknown name", "/api/v2/admin/users/nobody", &admin, 404},
        {"a user caller", "/api/v2/admin/users/owner", &sessions.begin()->second, 403},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call("DELETE", c.path, {}, *c.caller).status, c.status) << c.what;
    }
    EXPECT_EQ(count("SELECT count(*) FROM account"), 3);
    EXPECT_EQ(count("SELECT count(*) FROM audit_event WHERE kind = 'account.deleted'"), 0);

    // A caller disabled since signing in removes nothing.
    sql("UPDATE account SET disabled = 1 WHERE username = 'root'");
    EXPECT_EQ(call("DELETE", "/api/v2/admin/users/lis", {}, admin).status, 401);
    EXPECT_EQ(count("SELECT count(*) FROM account"), 3);
}

// A deletion that cannot land before its request's deadline answers 202 with the address of its
// progress, which the pending deletions' task carries to its end; the address then answers 404.
TEST_F(AdminUsersRoutes, ADeletionOutlastingItsRequestAnswersWhereToFollowIt) {
    const std::string owner = user("owner");
    const std::string lis = user("lis");
    const std::string library = library_of(owner);
    sql("INSERT INTO track (id, library_id, relative_path, file_size, file_modified_at, "
        "quick_hash, full_hash, title, duration_ms, is_available, created_at, updated_at) "
        "VALUES ('00000000-0000-4000-8000-0000000000a1', '" +
        library + "', 'a.mp3', 1, 1, printf('%064d', 1), printf('%064d', 1), 't', 3000, 1, 1, 1)");
    sql("INSERT INTO play_event (user_id, track_id, submission, played_at) VALUES ('" + lis +
        "', '00000000-0000-4000-8000-0000000000a1', 1, 5)");

    auto request = api_request("DELETE", "/api/v2/admin/users/lis", {});
    request.headers.add("authorization", admin[0].second);
    request.context.deadline = std::chrono::steady_clock::now(); // no time left for a batch
    const auto begun = app->handle(std::move(request));
    ASSERT_EQ(begun.status, 202) << begun.body;
    const auto location = begun.headers.get("location");
    ASSERT_TRUE(location);
    EXPECT_EQ(*location, "/api/v2/admin/deletions/" + lis);
    EXPECT_EQ(member(begun.body, "id"), lis);
    EXPECT_EQ(count("SELECT count(*) FROM account WHERE id = '" + lis + "'"), 1);

    const auto under_way = call("GET", std::string(*location), {}, admin);
    ASSERT_EQ(under_way.status, 200) << under_way.body;
    EXPECT_NE(under_way.body.find("\"kind\":\"account\""), std::string::npos) << under_way.body;
    EXPECT_NE(under_way.body.find("\"left\":1"), std::string::npos) << under_way.body;
    EXPECT_EQ(call("GET", std::string(*location), {}, sessions[owner]).status, 403);

    EXPECT_EQ(library::lifecycle::finish_pending(state), 1u);
    EXPECT_EQ(count("SELECT count(*) FROM account WHERE id = '" + lis + "'"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM play_event"), 0);
    EXPECT_EQ(call("GET", std::string(*location), {}, admin).status, 404);
}

} // namespace
} // namespace tarnwick::test
