#pragma once

// The Subsonic route in-process over a fresh migrated database: an administrator "alice" and a
// user "bob", each with a Subsonic credential, and calls through the whole application.

#include <gtest/gtest.h>

#include "auth/instance_key.hpp"
#include "http/app.hpp"
#include "services/accounts/subsonic_credentials.hpp"
#include "storage/database_test_support.hpp"
#include "subsonic/front.hpp"

namespace tarnwick::subsonic::testing {

inline constexpr std::string_view alice_password = "open sesame!";
inline constexpr std::string_view bob_password = "bob's secret";

class SubsonicFront : public ::testing::Test {
protected:
    void SetUp() override {
        config = std::make_shared<config::Config>();
        state.db = std::make_shared<storage::Database>(
            storage::testing::migrated_database(dir / "tarnwick.db"));
        state.config = config;
        state.auth =
            services::build_auth_service(*config, state.db, auth::SignInLimiter::create(2));
        state.services = services::build_domain_services(*config);
        state.instance_key = auth::load_or_create_instance_key(dir / "instance.key");
        state.subsonic_legacy_clients =
            std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"DSub"});
        alice = account("alice", "admin");
        bob = account("bob", "user");
        alice_key = services::accounts::set_subsonic_credential(*state.db, *state.instance_key,
                                                                alice, "ALICE", alice_password);
        bob_key = services::accounts::set_subsonic_credential(*state.db, *state.instance_key, alice,
                                                              "bob", bob_password);
        http::Router router;
        add_routes(router, state);
        app = std::make_shared<http::Application>(
            std::move(router), [](http::Request&) { return http::Response(404); },
            http::AppOptions{});
    }

    util::Uuid account(std::string_view name, std::string_view role) {
        const auto id = util::Uuid::v4();
        sql("INSERT INTO account (id, username, password_hash, role, created_at, updated_at) "
            "VALUES ('" +
            id.to_string() + "', '" + std::string(name) + "', 'x', '" + std::string(role) +
            "', 0, 0)");
        return id;
    }

    void sql(const std::string& statement) {
        auto conn = state.db->acquire();
        conn->exec(statement);
    }

    http::Response call(std::string method, std::string target, std::string body = {},
                        std::optional<std::string> content_type = std::nullopt,
                        std::string peer = "192.0.2.7:4000") {
        http::Request request;
        request.method = std::move(method);
        request.target = target;
        if (const auto question = target.find('?'); question != std::string::npos) {
            request.query = target.substr(question + 1);
            target.resize(question);
        }
        request.path = std::move(target);
        request.body = std::move(body);
        request.headers.set("host", "tw.test");
        request.context.peer_address = std::move(peer);
        if (content_type) {
            request.headers.set("content-type", *content_type);
        }
        return app->handle(std::move(request));
    }

    http::Response get(const std::string& target) { return call("GET", target); }

    storage::testing::TempDir dir;
    std::shared_ptr<config::Config> config;
    state::AppState state;
    std::shared_ptr<const http::Application> app;
    util::Uuid alice;
    util::Uuid bob;
    std::string alice_key;
    std::string bob_key;
};

// The code and message of a failed JSON envelope, or {-1, ""} for a success.
inline std::pair<int, std::string> json_outcome(const std::string& body) {
    const auto code_at = body.find("\"error\":{\"code\":");
    if (code_at == std::string::npos) {
        EXPECT_NE(body.find("\"status\":\"ok\""), std::string::npos) << body;
        return {-1, ""};
    }
    const auto code_start = code_at + 16;
    const int code = std::stoi(body.substr(code_start));
    const auto message_start = body.find("\"message\":\"", code_start) + 11;
    return {code, body.substr(message_start, body.find('"', message_start) - message_start)};
}

} // namespace tarnwick::subsonic::testing
