// The update check's status and an administrator's answer over HTTP: who may see and answer,
// the refusals of the body before any credential, the answer under each policy, and the one
// row an answer leaves.

#include "api/in_process_api.hpp"

#include "services/server/update_check.hpp"

namespace tarnwick::test {
namespace {

namespace update_check = services::server;
using update_check::Policy;

constexpr std::string_view path = "/api/v2/server/update";

class ServerUpdateRoutes : public InProcessApi {
protected:
    void SetUp() override {
        InProcessApi::SetUp();
        root = admin_session();
    }
    // Whether an answer left a wake for the task (and takes it).
    bool woken() {
        return state.services->update_check_wake->wait_until({}, std::chrono::steady_clock::now());
    }
    // A valid answer sent as text/plain, without a credential.
    Response plain_text_put() {
        http::Request request;
        request.method = "PUT";
        request.target = request.path = std::string(path);
        request.body = R"({"enabled":true})";
        request.headers.set("host", "tw.test");
        request.headers.set("content-type", "text/plain");
        return app->handle(std::move(request));
    }
    std::string row() {
        return state.db->acquire()
            ->prepare("SELECT group_concat(enabled || ' ' || ifnull(decided_by, '-'), ';') FROM "
                      "instance_update_check")
            .scalar_text()
            .value_or("none");
    }
    std::string root_id() {
        return state.db->acquire()
            ->prepare("SELECT id FROM account WHERE username = 'root'")
            .scalar_text()
            .value_or("");
    }

    std::string root;
};

TEST_F(ServerUpdateRoutes, StatusAndAnswersUnderAsk) {
    const auto audited = count("SELECT count(*) FROM audit_event");
    const auto first = as(root, "GET", std::string(path));
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body,
              R"({"policy":"ask","decision":null,"enabled":false,"current":"2.4.0",)"
              R"("channel":"stable","latest":null,"update_available":false,"checked_at":null,)"
              R"("failure":null})");
    EXPECT_EQ(row(), "none");

    const auto yes = as(root, "PUT", std::string(path), R"({"enabled":true,"other":1})");
    EXPECT_EQ(yes.status, 200) << yes.body;
    EXPECT_EQ(yes.body,
              R"({"policy":"ask","decision":true,"enabled":true,"current":"2.4.0",)"
              R"("channel":"stable","latest":null,"update_available":false,"checked_at":null,)"
              R"("failure":null})");
    EXPECT_TRUE(woken());
    EXPECT_EQ(row(), "1 " + root_id());

    // What a run found shows while the check is on; a no hides it but keeps when and why.
    const auto newer = *update_check::decode_manifest(
        R"({"version":"2.5.0","tag":"v2.5.0","published_at":"2026-12-01T10:00:00Z",)"
        R"("page":"https://example.org/2.5.0","notes":null})");
    state.services->update_check_state->record_success(
        {newer, *update_check::parse_version("2.5.0")}, 1000);
    state.services->update_check_state->record_failure(update_check::UpdateCheckFailure::Status,
                                                       2000);
    EXPECT_EQ(as(root, "GET", std::string(path)).body,
              R"({"policy":"ask","decision":true,"enabled":true,"current":"2.4.0",)"
              R"("channel":"stable","latest":{"version":"2.5.0","tag":"v2.5.0",)"
              R"("published_at":"2026-12-01T10:00:00Z","page":"https://example.org/2.5.0",)"
              R"("notes":null},"update_available":true,"checked_at":2000,"failure":"status"})");

    const auto no = as(root, "PUT", std::string(path), R"({"enabled":false})");
    EXPECT_EQ(no.status, 200);
    EXPECT_EQ(no.body,
              R"({"policy":"ask","decision":false,"enabled":false,"current":"2.4.0",)"
              R"("channel":"stable","latest":null,"update_available":false,"checked_at":2000,)"
              R"("failure":"status"})");
    EXPECT_FALSE(woken());
    EXPECT_EQ(row(), "0 " + root_id());
    EXPECT_EQ(count("SELECT count(*) FROM audit_event"), audited);
}

TEST_F(ServerUpdateRoutes, TheEnvironmentsDecisionRefusesAnswers) {
    ASSERT_EQ(as(root, "PUT", std::string(path), R"({"enabled":false})").status, 200);
    const std::string before = row();
    for (const auto policy : {Policy::On, Policy::Off}) {
        state.services->update_check.mode = policy;
        const auto refused = as(root, "PUT", std::string(path), R"({"enabled":true})");
        EXPECT_EQ(refused.status, 409);
        EXPECT_EQ(refused.body, kConflict);
        EXPECT_EQ(row(), before);
        EXPECT_FALSE(woken());
        const auto seen = as(root, "GET", std::string(path));
        EXPECT_EQ(seen.status, 200);
        EXPECT_EQ(member(seen.body, "policy"), policy == Policy::On ? "on" : "off");
        EXPECT_NE(seen.body.find(R"("decision":null,)"), std::string::npos) << seen.body;
        EXPECT_NE(
            seen.body.find(policy == Policy::On ? R"("enabled":true,)" : R"("enabled":false,)"),
            std::string::npos)
            << seen.body;
    }
}

TEST_F(ServerUpdateRoutes, WhoMayAskAndAnswerAndTheBodysRefusalsComeFirst) {
    const auto dora = add_dora();
    const auto token = as(root, "POST", "/api/v2/api-tokens", R"({"name":"w","scopes":["write"]})");
    ASSERT_EQ(token.status, 201) << token.body;
    const auto write_only = member(token.body, "secret");
    const auto admin_token =
        as(root, "POST", "/api/v2/api-tokens", R"({"name":"a","scopes":["admin"]})");
    ASSERT_EQ(admin_token.status, 201) << admin_token.body;
    const auto admin_scoped = member(admin_token.body, "secret");
    struct Case {
        std::string name;
        Response answer;
        int status;
        std::string body;
    };
    const std::string at_limit = R"({"enabled":false})" + std::string(16384 - 17, ' ');
    const std::vector<Case> cases = {
        {"GET without a credential", call("GET", std::string(path)), 401, ""},
        {"PUT without a credential", call("PUT", std::string(path), R"({"enabled":true})"), 401,
         ""},
        {"GET by a user", as(dora, "GET", std::string(path)), 403, ""},
        {"PUT by a user", as(dora, "PUT", std::string(path), R"({"enabled":true})"), 403, ""},
        {"GET by a write-scoped token", as(write_only, "GET", std::string(path)), 403, ""},
        {"PUT by a write-scoped token",
         as(write_only, "PUT", std::string(path), R"({"enabled":true})"), 403, ""},
        {"text/plain without a credential", plain_text_put(), 415,
         "Expected request with `Content-Type: application/json`"},
        {"a string without a credential", call("PUT", std::string(path), R"({"enabled":"yes"})"),
         422,
         "Failed to deserialize the JSON body into the target type: enabled: invalid type: "
         "string \"yes\", expected a boolean at line 1 column 16"},
        {"not JSON without a credential", call("PUT", std::string(path), "{enabled"), 400, ""},
        {"missing member", call("PUT", std::string(path), "{}"), 422, ""},
        {"over 16,384 bytes without a credential", call("PUT", std::string(path), at_limit + " "),
         413, ""},
        {"16,384 bytes by an admin-scoped token",
         as(admin_scoped, "PUT", std::string(path), at_limit), 200, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.answer.status, c.status) << c.name << ": " << c.answer.body;
        if (!c.body.empty()) {
            EXPECT_EQ(c.answer.body, c.body) << c.name;
        }
    }
    EXPECT_EQ(row(), "0 " + root_id());
    EXPECT_FALSE(woken());
}

} // namespace
} // namespace tarnwick::test
