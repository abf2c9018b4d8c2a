// The authorisation-code grant: authorize-then-token pairs per second through the in-process
// application (one grant insert, one conditional redemption, one session each); the query plans
// of the redemption (primary key) and of an account's `created_by_provider` (the audit index);
// and a pruning pass over 100,000 expired grants, whose longest single hold of the write lock is
// the `lock_hold_ms` counter (measured by a writer that waits for the lock meanwhile).

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include "api/routes.hpp"
#include "auth/authentication.hpp"
#include "auth/security.hpp"
#include "storage/accounts/account_store.hpp"
#include "storage/database.hpp"
#include "storage/pool.hpp"
#include "util/base64url.hpp"
#include "util/clock.hpp"

namespace {

using namespace tarnwick;

constexpr std::string_view verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";

struct World {
    std::filesystem::path dir;
    state::AppState state;
    std::shared_ptr<const http::Application> app;
    std::string session;
    util::Uuid account = util::Uuid::v4();
    std::string authorize_body;

    World() {
        dir = std::filesystem::temp_directory_path() /
              ("tw-bench-oauth-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        storage::PoolOptions pool;
        pool.path = dir / "tarnwick.db";
        pool.max_connections = 8;
        auto db = std::make_shared<storage::Database>(std::make_shared<storage::Pool>(pool));
        db->migrate();
        auto config = std::make_shared<config::Config>();
        state.db = db;
        state.config = config;
        state.auth = services::build_auth_service(*config, db, auth::SignInLimiter::create(2));
        state.auth->access_token_ttl_ms = 900000;
        state.auth->refresh_token_ttl_ms = 2592000000;
        state.services = services::build_domain_services(*config);
        {
            auto conn = db->acquire();
            auto stmt = conn->prepare("INSERT INTO account (id, username, password_hash, role, "
                                      "created_at, updated_at) VALUES (?, 'bench', 'x', 'admin', "
                                      "0, 0)");
            stmt.bind(1, account.to_string());
            stmt.run();
        }
        session = auth::open_session_for(*state.auth, account, "bench", {},
                                         storage::rows::SessionOrigin::Password)
                      .access_token;
        authorize_body = R"({"client_id":"app","redirect_uri":"http://127.0.0.1:9/cb",)"
                         R"("code_challenge":")" +
                         util::base64url_encode(auth::sha256(verifier)) +
                         R"(","device_name":"phone"})";
        app = api::build(api::FrontOptions{}, api::route_context(state));
    }
    ~World() { std::filesystem::remove_all(dir); }

    http::Response post(const std::string& path, std::string body, const std::string& token) {
        http::Request request;
        request.method = "POST";
        request.path = path;
        request.target = path;
        request.headers.set("host", "bench");
        request.headers.set("content-type", "application/json");
        if (!token.empty()) {
            request.headers.set("authorization", "Bearer " + token);
        }
        request.body = std::move(body);
        return app->handle(std::move(request));
    }

    std::string plan(const std::string& query) {
        auto conn = state.db->acquire();
        auto stmt = conn->prepare("EXPLAIN QUERY PLAN " + query);
        std::string out;
        while (stmt.step()) {
            out += std::string(stmt.row().text(3)) + "; ";
        }
        return out;
    }
};

World& world() {
    static World instance;
    return instance;
}

void BM_AuthorizeThenToken(benchmark::State& state) {
    auto& w = world();
    for (auto _ : state) {
        const auto granted = w.post("/api/v2/oauth/authorize", w.authorize_body, w.session);
        const auto at = granted.body.find("code=");
        const std::string code = granted.body.substr(at + 5, 47);
        const auto redeemed =
            w.post("/api/v2/oauth/token",
                   R"({"code":")" + code + R"(","code_verifier":")" + std::string(verifier) +
                       R"(","client_id":"app","redirect_uri":)"
                       R"("http://127.0.0.1:9/cb"})",
                   {});
        if (granted.status != 200 || redeemed.status != 200) {
            state.SkipWithError("the exchange failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AuthorizeThenToken)->UseRealTime();

void BM_QueryPlans(benchmark::State& state) {
    auto& w = world();
    std::string plans;
    for (auto _ : state) {
        plans = "redeem: " +
                w.plan("UPDATE oauth_authorization SET redeemed_at = 1 WHERE code_hash = x'00' "
                       "AND redeemed_at IS NULL AND expires_at > 1 RETURNING user_id") +
                "created_by_provider: " +
                w.plan("SELECT EXISTS (SELECT 1 FROM audit_event WHERE kind = "
                       "'oidc.account_created' AND subject_id = 'x')");
    }
    state.SetLabel(plans);
}
BENCHMARK(BM_QueryPlans)->Iterations(1);

void BM_Prune100kGrants(benchmark::State& state) {
    auto& w = world();
    double longest = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            auto guard = storage::write_lock(*w.state.db);
            auto tx = storage::begin_immediate(*w.state.db);
            storage::accounts::OAuthGrant grant;
            grant.user_id = w.account;
            grant.client_id = "app";
            grant.redirect_uri = "http://127.0.0.1:9/cb";
            grant.code_challenge = "c";
            grant.device_name = "phone";
            grant.created_at = 1;
            grant.expires_at = 2;
            for (int i = 0; i < 100000; ++i) {
                const auto digest =
                    auth::sha256(std::to_string(i) + "-" + std::to_string(state.iterations()));
                std::copy(digest.begin(), digest.end(), grant.code_hash.begin());
                storage::accounts::insert_oauth_authorization(*tx, grant);
            }
            tx.commit();
        }
        state.ResumeTiming();
        // Another writer asks for the lock all along: its longest wait is the longest hold.
        std::atomic<bool> pruning{true};
        std::thread other([&] {
            while (pruning.load()) {
                const auto asked = std::chrono::steady_clock::now();
                {
                    auto guard = storage::write_lock(*w.state.db);
                    const double waited = std::chrono::duration<double, std::milli>(
                                              std::chrono::steady_clock::now() - asked)
                                              .count();
                    longest = std::max(longest, waited);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        const auto removed = storage::accounts::prune_expired_authorization_codes(*w.state.db, 10);
        pruning = false;
        other.join();
        if (removed != 100000) {
            state.SkipWithError("not every grant was pruned");
            break;
        }
    }
    state.counters["lock_hold_ms"] = longest;
}
BENCHMARK(BM_Prune100kGrants)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
