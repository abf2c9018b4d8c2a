// Authenticated request rate: one indexed read per request for a session or an API token (the
// token's touch is at most once a minute), beside the unauthenticated /health, all through the
// in-process application; and limiter admission with a full table of 65,536 windows.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <unistd.h>

#include "api/routes.hpp"
#include "auth/authentication.hpp"
#include "auth/sign_in.hpp"
#include "services/accounts/api_tokens.hpp"
#include "storage/database.hpp"
#include "storage/pool.hpp"
#include "util/clock.hpp"

namespace {

using namespace tarnwick;

struct World {
    std::filesystem::path dir;
    state::AppState state;
    std::shared_ptr<const http::Application> app;
    std::string session;
    std::string api_token;

    World() {
        dir = std::filesystem::temp_directory_path() /
              ("tw-bench-sign-in-" + std::to_string(::getpid()));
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
        const util::Uuid id = util::Uuid::v4();
        {
            auto conn = db->acquire();
            auto stmt = conn->prepare("INSERT INTO account (id, username, password_hash, role, "
                                      "created_at, updated_at) VALUES (?, 'bench', 'x', 'admin', "
                                      "0, 0)");
            stmt.bind(1, id.to_string());
            stmt.run();
        }
        const auto issued = auth::open_session_for(*state.auth, id, "bench", {},
                                                   storage::rows::SessionOrigin::Password);
        session = issued.access_token;
        api_token =
            services::accounts::create_api_token(*db, id, id, "bench", {}, std::nullopt).secret;
        app = api::build(api::FrontOptions{}, api::route_context(state));
    }
    ~World() { std::filesystem::remove_all(dir); }

    http::Response get(const std::string& path, const std::string& token) {
        http::Request request;
        request.method = "GET";
        request.path = path;
        request.target = path;
        request.headers.set("host", "bench");
        if (!token.empty()) {
            request.headers.set("authorization", "Bearer " + token);
        }
        return app->handle(std::move(request));
    }
};

World& world() {
    static World instance;
    return instance;
}

void BM_Health(benchmark::State& state) {
    auto& w = world();
    for (auto _ : state) {
        benchmark::DoNotOptimize(w.get("/health", {}).status);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Health);

void BM_OwnTokensWithSession(benchmark::State& state) {
    auto& w = world();
    for (auto _ : state) {
        if (w.get("/api/v2/api-tokens", w.session).status != 200) {
            state.SkipWithError("session refused");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OwnTokensWithSession);

void BM_OwnTokensWithApiToken(benchmark::State& state) {
    auto& w = world();
    for (auto _ : state) {
        if (w.get("/api/v2/api-tokens", w.api_token).status != 200) {
            state.SkipWithError("API token refused");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OwnTokensWithApiToken);

void BM_LimiterAdmitFullTable(benchmark::State& state) {
    auto limiter = auth::SignInLimiter::create(2);
    const auto now = auth::Clock::now();
    for (std::size_t i = 0; i < auth::max_windows; ++i) {
        limiter->admit_at("a" + std::to_string(i), "x", now);
    }
    std::size_t i = 0;
    for (auto _ : state) {
        // Alternately an existing window (released at once) and a refused new key.
        auto slot = limiter->admit_at("a" + std::to_string(i % 1000), "x", now);
        if (slot) {
            auth::release_slot(std::move(*slot));
        }
        benchmark::DoNotOptimize(limiter->admit_at("new" + std::to_string(i), "x", now));
        ++i;
    }
    state.SetItemsProcessed(2 * state.iterations());
}
BENCHMARK(BM_LimiterAdmitFullTable);

} // namespace
