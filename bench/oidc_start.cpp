// Sign-in through the identity provider: sealing and reading attempts, and warm starts (the
// discovery document cached) through the in-process application, with their p99.
//
//     build/bench/bench_oidc_start
//
// What a silent or flooding provider does to the rest of the server is measured against the real
// binary by bench/oidc_provider.sh.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <unistd.h>

#include "../tests/remote/stub_http.hpp"
#include "api/routes.hpp"
#include "auth/oidc_attempt.hpp"
#include "remote/oidc/oidc_provider.hpp"
#include "storage/database.hpp"
#include "storage/pool.hpp"
#include "util/clock.hpp"

namespace {

using namespace tarnwick;

auth::SharedInstanceKey bench_key() {
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(9);
    return std::make_shared<const auth::InstanceKey>(bytes);
}

auth::Attempt bench_attempt() {
    auth::Attempt a;
    a.state = auth::random_secret();
    a.nonce = auth::random_secret();
    a.verifier = auth::random_secret();
    a.binding_hash = auth::digest_text(auth::random_secret());
    a.device_name = "Tarnwick Web";
    a.return_to = "https://music.example/authorize?x=1";
    a.expires_at = util::now_millis() + auth::attempt_lifetime_ms;
    return a;
}

void BM_SealAttempt(benchmark::State& state) {
    const auto key = bench_key();
    const auto attempt = bench_attempt();
    for (auto _ : state) {
        benchmark::DoNotOptimize(auth::seal_attempt(attempt, *key));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SealAttempt);

void BM_ReadAttempt(benchmark::State& state) {
    const auto key = bench_key();
    const std::string flow = auth::seal_attempt(bench_attempt(), *key);
    for (auto _ : state) {
        benchmark::DoNotOptimize(auth::read_attempt(flow, *key, 0));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadAttempt);

struct World {
    std::filesystem::path dir;
    test::StubHttp provider{[this](const std::string&) {
        return test::http_reply(200, "{\"issuer\":\"" + issuer +
                                         "\",\"authorization_endpoint\":\"" + issuer +
                                         "/auth\",\"token_endpoint\":\"" + issuer +
                                         "/token\",\"jwks_uri\":\"" + issuer + "/keys\"}");
    }};
    std::string issuer = provider.origin();
    state::AppState state;
    std::shared_ptr<const http::Application> app;

    World() {
        dir = std::filesystem::temp_directory_path() /
              ("tw-bench-oidc-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        storage::PoolOptions pool;
        pool.path = dir / "tarnwick.db";
        pool.max_connections = 4;
        auto db = std::make_shared<storage::Database>(std::make_shared<storage::Pool>(pool));
        db->migrate();
        auto config = std::make_shared<config::Config>();
        config->public_url = "http://127.0.0.1:8080";
        config::OidcSettings oidc;
        oidc.issuer = issuer;
        oidc.client_id = "tarnwick";
        oidc.client_secret = "secret";
        oidc.scopes = {"openid", "profile"};
        oidc.name = "single sign-on";
        oidc.redirect_url = "http://127.0.0.1:8080/login/oidc";
        config->oidc = oidc;
        state.db = db;
        state.config = config;
        state.public_url = config->public_url;
        state.services = services::build_domain_services(*config);
        state.oidc =
            remote::oidc::build(oidc, *config->public_url, bench_key(), std::chrono::seconds(10));
        app = api::build(api::FrontOptions{}, api::route_context(state));
    }
    ~World() { std::filesystem::remove_all(dir); }

    http::Response start() {
        http::Request request;
        request.method = "POST";
        request.path = "/api/v2/web/auth/oidc/start";
        request.target = request.path;
        request.headers.set("host", "127.0.0.1:8080");
        request.headers.set("origin", "http://127.0.0.1:8080");
        request.headers.set("content-type", "application/json");
        request.body = R"({"purpose":"sign_in","device_name":"Tarnwick Web","return_to":"/"})";
        return app->handle(std::move(request));
    }
};

void BM_WarmStart(benchmark::State& state) {
    static World world;
    if (world.start().status != 200) {
        state.SkipWithError("the start did not succeed");
        return;
    }
    std::vector<double> micros;
    micros.reserve(1 << 16);
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        auto response = world.start();
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin)
                .count());
        benchmark::DoNotOptimize(response);
    }
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
    state.counters["discoveries"] = static_cast<double>(world.provider.request_count());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WarmStart)->UseRealTime();

} // namespace
