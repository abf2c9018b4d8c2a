#pragma once

// The whole application over a fresh migrated database, answering requests in-process, with
// the set-up and sign-in steps route tests share.

#include <gtest/gtest.h>

#include "api_request.hpp"
#include "json_member.hpp"

#include "api/access.hpp"
#include "api/routes.hpp"
#include "auth/setup_token.hpp"
#include "storage/database_test_support.hpp"

namespace tarnwick::test {

using http::Request;
using http::Response;

// The whole application over a fresh database, answering in-process.
class InProcessApi : public ::testing::Test {
protected:
    void SetUp() override {
        auto config = std::make_shared<config::Config>();
        state.db = std::make_shared<database::Database>(
            database::testing::migrated_database(dir / "tarnwick.db"));
        state.config = config;
        state.auth =
            services::build_auth_service(*config, state.db, sign_in::SignInLimiter::create(2));
        state.auth->access_token_ttl_ms = 900000;
        state.auth->refresh_token_ttl_ms = 2592000000;
        state.refresh_token_ttl = std::chrono::milliseconds(2592000000);
        state.services = services::build_domain_services(*config);
        state.services->api_token_ttl = std::chrono::milliseconds(31536000000);
        state.setup_token = setup_token::load_or_create(dir.path(), token, true);
        app = api::build(api::FrontOptions{}, api::route_context(state));
    }

    Response call(std::string method, std::string path, std::string body = {},
                  std::vector<std::pair<std::string, std::string>> headers = {}) {
        auto request = api_request(std::move(method), std::move(path), std::move(body));
        if (!request.body.empty()) {
            request.headers.set("content-type", "application/json");
        }
        for (auto& [name, value] : headers) {
            request.headers.add(name, std::move(value));
        }
        return app->handle(std::move(request));
    }

    // Creates the administrator and answers a session access token of it.
    std::string admin_session() {
        const auto created = call("POST", "/api/v2/setup",
                                  R"({"username":" root ","password":"correct horse 1",)"
                                  R"("setup_token":")" +
                                      std::string(token) + "\"}",
                                  {{"origin", "http://tw.test"}});
        EXPECT_EQ(created.status, 201) << created.body;
        return login("root");
    }

    std::string login(std::string_view name) {
        const auto answer = call("POST", "/api/v2/auth/login",
                                 R"({"username":")" + std::string(name) +
                                     R"(","password":"correct horse 1","device_name":"t"})");
        EXPECT_EQ(answer.status, 200) << answer.body;
        return member(answer.body, "access_token");
    }

    static std::string member(const std::string& body, std::string_view name) {
        return testing::string_member(body, name);
    }

    static std::vector<std::pair<std::string, std::string>> bearer(const std::string& token) {
        return {{"authorization", "Bearer " + token}};
    }

    static constexpr std::string_view token = "a-setup-token-of-some-length";
    database::testing::TempDir dir;
    services::AppState state;
    std::shared_ptr<const http::Application> app;
};

} // namespace tarnwick::test
