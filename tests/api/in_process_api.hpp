#pragma once

// The whole application over a fresh migrated database, answering requests in-process, with
// the set-up and sign-in steps route tests share.

#include <gtest/gtest.h>

#include "api_request.hpp"
#include "json_member.hpp"

#include "api/auth/access.hpp"
#include "api/routes.hpp"
#include "auth/setup_token.hpp"
#include "storage/database_test_support.hpp"

namespace tarnwick::test {

using http::Request;
using http::Response;

// The whole application over a fresh database, answering in-process.
class InProcessApi : public ::testing::Test {
protected:
    using Headers = std::vector<std::pair<std::string, std::string>>;

    // The ids of the administrator's library and of two tracks in it, as the tests make them.
    static constexpr std::string_view kLibrary = "00000000-0000-4000-8000-000000000001";
    static constexpr std::string_view kA = "00000000-0000-4000-8000-0000000000a1";
    static constexpr std::string_view kB = "00000000-0000-4000-8000-0000000000a2";
    // The bodies of the refusals the route tests expect.
    static constexpr std::string_view kValidation =
        R"({"code":"validation_error","message":"The request is invalid"})";
    static constexpr std::string_view kNotFound =
        R"({"code":"not_found","message":"Resource not found"})";
    static constexpr std::string_view kConflict =
        R"({"code":"conflict","message":"The request conflicts with existing state"})";

    void SetUp() override {
        auto config = std::make_shared<config::Config>();
        state.db = std::make_shared<storage::Database>(
            storage::testing::migrated_database(dir / "tarnwick.db"));
        state.config = config;
        state.auth =
            services::build_auth_service(*config, state.db, auth::SignInLimiter::create(2));
        state.auth->access_token_ttl_ms = 900000;
        state.auth->refresh_token_ttl_ms = 2592000000;
        state.refresh_token_ttl = std::chrono::milliseconds(2592000000);
        state.services = services::build_domain_services(*config);
        state.services->api_token_ttl = std::chrono::milliseconds(31536000000);
        state.setup_token = auth::load_or_create(dir.path(), token, true);
        app = api::build(api::FrontOptions{}, api::route_context(state));
    }

    Response call(std::string method, std::string path, std::string body = {},
                  Headers headers = {}) {
        auto request = api_request(std::move(method), std::move(path), std::move(body));
        if (!request.body.empty()) {
            request.headers.set("content-type", "application/json");
        }
        for (auto& [name, value] : headers) {
            request.headers.add(name, std::move(value));
        }
        return app->handle(std::move(request));
    }

    // Creates the administrator "root" through the first-run setup.
    void create_admin() {
        const auto created = call("POST", "/api/v2/setup",
                                  R"({"username":" root ","password":"correct horse 1",)"
                                  R"("setup_token":")" +
                                      std::string(token) + "\"}",
                                  {{"origin", "http://tw.test"}});
        EXPECT_EQ(created.status, 201) << created.body;
    }

    // Creates the administrator and answers a session access token of it.
    std::string admin_session() {
        create_admin();
        return login("root");
    }

    // A password sign-in on a named device: the session's access token and the device's id.
    struct SignedIn {
        std::string token;
        std::string device;
    };
    SignedIn sign_in(std::string_view name, std::string_view device_name) {
        const auto answer = call("POST", "/api/v2/auth/login",
                                 R"({"username":")" + std::string(name) +
                                     R"(","password":"correct horse 1","device_name":")" +
                                     std::string(device_name) + "\"}");
        EXPECT_EQ(answer.status, 200) << answer.body;
        return {member(answer.body, "access_token"), member(answer.body, "device_id")};
    }

    std::string login(std::string_view name) { return sign_in(name, "t").token; }

    // A request with the credential's bearer header and the extra headers after it.
    Response as(const std::string& credential, std::string method, std::string path,
                std::string body = {}, Headers extra = {}) {
        Headers headers = bearer(credential);
        headers.insert(headers.end(), extra.begin(), extra.end());
        return call(std::move(method), std::move(path), std::move(body), std::move(headers));
    }

    // The private library "Music" at /music (id kLibrary), owned by the one account there is: the
    // administrator.
    void add_admin_library() {
        auto conn = state.db->acquire();
        conn->exec("INSERT INTO library (id, owner_user_id, name, root_path, visibility, "
                   "created_at, updated_at) SELECT '" +
                   std::string(kLibrary) +
                   "', id, 'Music', '/music', 'private', 1, 1 FROM account");
        conn->exec("INSERT INTO library_member (library_id, user_id, role, created_at) SELECT '" +
                   std::string(kLibrary) + "', id, 'owner', 1 FROM account");
    }

    // A second account, Dora (role "user", the administrator's password), signed in; answers
    // her access token.
    std::string add_dora() {
        state.db->acquire()->exec(
            "INSERT INTO account (id, username, password_hash, role, disabled, created_at, "
            "updated_at) VALUES ('00000000-0000-4000-8000-0000000000d0', 'dora', (SELECT "
            "password_hash FROM account WHERE username = 'root'), 'user', 0, 1, 1)");
        return login("dora");
    }

    // The one integer a query answers (-1 for none).
    std::int64_t count(const std::string& query) {
        return state.db->acquire()->prepare(query).scalar_int().value_or(-1);
    }

    static std::string member(const std::string& body, std::string_view name) {
        return testing::string_member(body, name);
    }

    static Headers bearer(const std::string& token) {
        return {{"authorization", "Bearer " + token}};
    }

    static constexpr std::string_view token = "a-setup-token-of-some-length";
    storage::testing::TempDir dir;
    state::AppState state;
    std::shared_ptr<const http::Application> app;
};

} // namespace tarnwick::test
