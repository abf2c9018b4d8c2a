#pragma once

// The libraries endpoints through the whole application, in-process, over a fresh database and
// a running scanner: the administrator, user accounts with memberships, and calls.
#include <gtest/gtest.h>

#include "api_request.hpp"
#include "json_member.hpp"

#include "api/auth/setup.hpp"
#include "api/libraries/scans.hpp"
#include "api/routes.hpp"
#include "auth/security.hpp"
#include "auth/setup_token.hpp"
#include "http/body.hpp"
#include "library/scan/scanner.hpp"
#include "library/support.hpp"
#include "storage/database_test_support.hpp"

#include <fstream>
#include <future>

namespace tarnwick {
namespace {

using http::Request;
using http::Response;
using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr std::string_view password = "correct horse 1";

class LibraryRoutes : public ::testing::Test {
protected:
    void SetUp() override {
        auto config = std::make_shared<config::Config>();
        state.db = std::make_shared<storage::Database>(
            storage::testing::migrated_database(dir / "tarnwick.db"));
        state.config = config;
        state.auth =
            services::build_auth_service(*config, state.db, auth::SignInLimiter::create(2));
        state.auth->access_token_ttl_ms = 900000;
        state.auth->refresh_token_ttl_ms = 2592000000;
        state.services = services::build_domain_services(*config);
        state.scanner =
            std::make_shared<library::scan::ScannerHandle>(state.db, dir / "artwork", 1);
        state.setup_token = auth::load_or_create(dir.path(), token, true);
        state.request_timeout = std::chrono::seconds(30);
        std::filesystem::create_directories(music);
        std::filesystem::create_directories(other);
    }

    void TearDown() override { idle(); }

    void build_app() { app = api::build(api::FrontOptions{}, api::route_context(state)); }

    Response call(std::string method, std::string path, std::string body = {}, Headers headers = {},
                  std::string content_type = "application/json") {
        if (!app) {
            build_app();
        }
        auto request = test::api_request(std::move(method), std::move(path), std::move(body));
        if (!request.body.empty()) {
            request.headers.set("content-type", content_type);
        }
        for (auto& [name, value] : headers) {
            request.headers.add(name, std::move(value));
        }
        return app->handle(std::move(request));
    }

    // Sets up the administrator; answers the setup's body.
    std::string set_up() {
        const auto created = call("POST", "/api/v2/setup",
                                  R"({"username":"root","password":")" + std::string(password) +
                                      R"(","setup_token":")" + std::string(token) + "\"}",
                                  {{"origin", "http://tw.test"}});
        EXPECT_EQ(created.status, 201) << created.body;
        return created.body;
    }

    Headers admin() {
        if (admin_token.empty()) {
            set_up();
            admin_token = login("root");
        }
        return bearer(admin_token);
    }

    std::string login(std::string_view name) {
        const auto answer = call("POST", "/api/v2/auth/login",
                                 R"({"username":")" + std::string(name) + R"(","password":")" +
                                     std::string(password) + R"(","device_name":"t"})");
        EXPECT_EQ(answer.status, 200) << answer.body;
        return member(answer.body, "access_token");
    }

    // A user account, optionally a member of `library` in `role`; answers its bearer headers.
    Headers user(std::string_view name, std::string_view library = {}, std::string_view role = {}) {
        const std::string id = util::Uuid::v4().to_string();
        sql("INSERT INTO account (id, username, password_hash, role, created_at, updated_at) "
            "VALUES ('" +
            id + "', '" + std::string(name) + "', '" + auth::hash_password(password) +
            "', 'user', 0, 0)");
        if (!library.empty()) {
            sql("INSERT INTO library_member (library_id, user_id, role, created_at) VALUES ('" +
                std::string(library) + "', '" + id + "', '" + std::string(role) + "', 0)");
        }
        return bearer(login(name));
    }

    Response create(const std::string& body) {
        return call("POST", "/api/v2/libraries", body, admin());
    }

    // A new library whose first scan is over, and a second scan of it kept queued, its progress
    // channel open, while `hold` holds the library's lock.
    struct HeldScan {
        util::Uuid library_id;
        util::Uuid scan_id;
        std::optional<util::FifoMutex::Guard> hold;
    };
    HeldScan held_scan() {
        const auto library = member(create(create_body("Tunes", music)).body, "library_id");
        idle();
        HeldScan out;
        out.library_id = *util::Uuid::parse(library);
        out.hold = state.scanner->library_lock(out.library_id);
        const auto queued = call("POST", "/api/v2/libraries/" + library + "/scans", {}, admin());
        out.scan_id = *util::Uuid::parse(member(queued.body, "scan_id"));
        return out;
    }

    std::string sql_text(const std::string& query) {
        auto conn = state.db->acquire();
        return conn->cached(query).scalar_text().value_or("");
    }
    std::int64_t count(const std::string& query) {
        auto conn = state.db->acquire();
        return conn->cached(query).scalar_int().value_or(-1);
    }
    void sql(const std::string& statement) { state.db->acquire()->exec(statement); }

    void idle() {
        if (state.scanner) {
            ASSERT_TRUE(state.scanner->wait_idle_until(std::chrono::steady_clock::now() +
                                                       std::chrono::seconds(60)));
        }
    }

    static std::string member(const std::string& body, std::string_view name) {
        return testing::string_member(body, name);
    }

    static Headers bearer(const std::string& token) {
        return {{"authorization", "Bearer " + token}};
    }

    static std::string create_body(std::string_view name, const std::filesystem::path& path,
                                   std::string_view visibility = "private") {
        return R"({"name":")" + std::string(name) + R"(","path":")" + path.string() +
               R"(","visibility":")" + std::string(visibility) + "\"}";
    }

    static constexpr std::string_view token = "a-setup-token-of-some-length";
    storage::testing::TempDir dir;
    std::filesystem::path music = dir / "music";
    std::filesystem::path other = dir / "other";
    state::AppState state;
    std::shared_ptr<const http::Application> app;
    std::string admin_token;
};

} // namespace
} // namespace tarnwick
