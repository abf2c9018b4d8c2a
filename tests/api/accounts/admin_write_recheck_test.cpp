// Every administrator's write checks its caller again under the write lock: a caller demoted or
// disabled while its request waited writes nothing, and two administrators acting against each
// other at once leave one of them standing.

#include <chrono>
#include <thread>

#include "api/admin_users_fixture.hpp"

#include "storage/database.hpp"

namespace tarnwick::test {
namespace {

class AdminWriteRecheck : public AdminUsersRoutes {
protected:
    // Waits (generously) until `writers` hold or queue for the write lock.
    void await_writers(std::uint64_t writers) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (storage::write_lock_queue(*state.db) < writers &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(storage::write_lock_queue(*state.db), writers);
    }

    // The rows any of the writes below would leave behind.
    std::string footprint() {
        return text("SELECT (SELECT count(*) FROM account) || '/' || (SELECT "
                    "group_concat(role || disabled) FROM (SELECT role, disabled FROM account "
                    "ORDER BY id)) || '/' || (SELECT count(*) FROM audit_event) || '/' || (SELECT "
                    "count(*) FROM subsonic_credential) || '/' || (SELECT count(*) FROM api_token "
                    "WHERE revoked_at IS NULL) || '/' || (SELECT count(*) FROM library_member)");
    }
};

TEST_F(AdminWriteRecheck, ACallerDemotedWhileWaitingForTheLockWritesNothing) {
    const std::string lis = user("lis");
    const std::string library = library_of(root_id);
    ASSERT_EQ(call("PUT", "/api/v2/admin/users/lis/subsonic-credential",
                   R"({"password":"twelve bytes"})", admin)
                  .status,
              200);
    const auto token = call("POST", "/api/v2/admin/users/lis/tokens", R"({"name":"p"})", admin);
    ASSERT_EQ(token.status, 201);
    const std::string token_id = member(token.body, "id");
    configure_provider(false, false);

    struct Case {
        const char* what;
        std::string method;
        std::string path;
        std::string body;
        int status;
    };
    const Case cases[] = {
        {"password creation", "POST", "/api/v2/admin/users",
         R"({"username":"eve","web_password":"correct horse 2","role":"admin"})", 404},
        {"provider creation", "POST", "/api/v2/admin/users",
         R"({"username":"eve","oidc_subject":"e","role":"admin"})", 404},
        {"update", "PATCH", "/api/v2/admin/users/lis",
         R"({"role":"admin","library_ids":[")" + library + R"("]})", 404},
        {"update with a web password", "PATCH", "/api/v2/admin/users/lis",
         R"({"web_password":"correct horse 3"})", 404},
        {"removal", "DELETE", "/api/v2/admin/users/lis", "", 404},
        {"credential set", "PUT", "/api/v2/admin/users/lis/subsonic-credential",
         R"({"password":"other twelve"})", 404},
        {"credential revocation", "DELETE", "/api/v2/admin/users/lis/subsonic-credential", "", 404},
        {"token creation", "POST", "/api/v2/admin/users/lis/tokens", R"({"name":"q"})", 403},
        {"token revocation", "DELETE", "/api/v2/admin/users/lis/tokens/" + token_id, "", 404},
    };
    const char* demotions[] = {"role = 'user'", "disabled = 1"};
    for (const char* demotion : demotions) {
        for (const auto& c : cases) {
            sql("UPDATE account SET role = 'admin', disabled = 0 WHERE id = '" + root_id + "'");
            const std::string before = footprint();
            auto lock = storage::write_lock(*state.db);
            Response answer;
            std::thread request([&] { answer = call(c.method, c.path, c.body, admin); });
            await_writers(2);
            sql("UPDATE account SET " + std::string(demotion) + " WHERE id = '" + root_id + "'");
            const std::string demoted = footprint();
            lock.unlock();
            request.join();
            EXPECT_EQ(answer.status, c.status) << c.what << ", " << demotion << ": " << answer.body;
            EXPECT_EQ(footprint(), demoted) << c.what << ", " << demotion;
            EXPECT_NE(before, demoted);
        }
    }
    EXPECT_EQ(count("SELECT count(*) FROM session WHERE revoked_at IS NOT NULL"), 0);
}

TEST_F(AdminWriteRecheck, TwoAdministratorsActingAgainstEachOtherLeaveOne) {
    const std::string ada = user("ada", "admin");
    const Headers ada_session = sessions[ada];
    struct Case {
        const char* what;
        std::string method;
        std::string body;
        int done;
    };
    const Case cases[] = {
        {"demoting", "PATCH", R"({"role":"user"})", 200},
        {"disabling", "PATCH", R"({"disabled":true})", 200},
        {"deleting", "DELETE", "", 204},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto lock = storage::write_lock(*state.db);
        Response by_root;
        Response by_ada;
        std::thread first(
            [&] { by_root = call(c.method, "/api/v2/admin/users/ada", c.body, admin); });
        await_writers(2);
        std::thread second(
            [&] { by_ada = call(c.method, "/api/v2/admin/users/root", c.body, ada_session); });
        await_writers(3);
        lock.unlock();
        first.join();
        second.join();
        // Arrival order holds: root's write goes first, ada's finds itself no administrator.
        EXPECT_EQ(by_root.status, c.done) << by_root.body;
        EXPECT_EQ(by_ada.status, 404) << by_ada.body;
        EXPECT_EQ(count("SELECT count(*) FROM account WHERE role = 'admin' AND disabled = 0"), 1);
        EXPECT_EQ(text("SELECT username FROM account WHERE role = 'admin' AND disabled = 0"),
                  "root");
        sql("UPDATE account SET role = 'admin', disabled = 0 WHERE id = '" + ada + "'");
    }
}

} // namespace
} // namespace tarnwick::test
