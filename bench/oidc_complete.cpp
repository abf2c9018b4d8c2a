// Completing sign-ins through the identity provider:
//   - ID-token verifications per second for each signing algorithm, with the keys in memory;
//   - warm completions (discovery and keys cached) through the in-process application against
//     a loopback stand-in provider, with their p50 and p99;
//   - 100 (and 8) new identities signing in at once: every account, the batch's time, and, seen
//     by another writer taking the write lock all through the batch, its longest wait and the
//     largest mean hold of the writers it found ahead of it;
//   - tokens with unknown key ids at 100 a second, on a simulated clock: key-set requests per
//     60 seconds.
//
//     build/bench/bench_oidc_complete

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "../tests/json_member.hpp"
#include "../tests/oidc_tokens.hpp"
#include "../tests/remote/stub_http.hpp"
#include "api/routes.hpp"
#include "auth/authentication.hpp"
#include "auth/jose.hpp"
#include "auth/oidc_attempt.hpp"
#include "auth/sign_in.hpp"
#include "remote/oidc/oidc_provider.hpp"
#include "services/accounts/provider_accounts.hpp"
#include "storage/database.hpp"
#include "storage/pool.hpp"
#include "util/clock.hpp"

namespace {

using namespace tarnwick;
using namespace std::chrono_literals;

auth::SharedInstanceKey bench_key() {
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(7);
    return std::make_shared<const auth::InstanceKey>(bytes);
}

// The provider's keys, one per algorithm family, made once.
struct Keys {
    test::KeyPair rsa = test::rsa(2048, "rsa");
    test::KeyPair ec = test::p256("ec");
    test::KeyPair ed = test::ed25519("ed");
    std::string set() const {
        return R"({"keys":[)" + rsa.jwk + "," + ec.jwk + "," + ed.jwk + "]}";
    }
};
const Keys& keys() {
    static const Keys k;
    return k;
}

std::string signed_token(auth::Algorithm algorithm, const std::string& issuer,
                         const std::string& subject, const std::string& nonce,
                         const std::string& kid_override = "") {
    const std::string name(auth::algorithm_name(algorithm));
    const auto& k = keys();
    const test::KeyPair& pair = algorithm == auth::Algorithm::ES256   ? k.ec
                                : algorithm == auth::Algorithm::EdDSA ? k.ed
                                                                      : k.rsa;
    const std::string kid = !kid_override.empty()                 ? kid_override
                            : algorithm == auth::Algorithm::ES256 ? "ec"
                            : algorithm == auth::Algorithm::EdDSA ? "ed"
                                                                  : "rsa";
    const std::int64_t now = util::now_millis() / 1000;
    const std::string input =
        test::b64(R"({"alg":")" + name + R"(","kid":")" + kid + R"(","typ":"JWT"})") + "." +
        test::b64(R"({"iss":")" + issuer + R"(","sub":")" + subject +
                  R"(","aud":"tarnwick","exp":)" + std::to_string(now + 3600) + R"(,"iat":)" +
                  std::to_string(now) + R"(,"nonce":")" + nonce + R"(","preferred_username":")" +
                  subject + "\"}");
    std::vector<unsigned char> signature;
    switch (algorithm) {
    case auth::Algorithm::RS256:
        signature = test::sign(pair.key.get(), EVP_sha256(), false, input);
        break;
    case auth::Algorithm::PS256:
        signature = test::sign(pair.key.get(), EVP_sha256(), true, input);
        break;
    case auth::Algorithm::ES256:
        signature = test::raw_rs(test::sign(pair.key.get(), EVP_sha256(), false, input));
        break;
    case auth::Algorithm::EdDSA:
        signature = test::sign(pair.key.get(), nullptr, false, input);
        break;
    }
    return input + "." + test::b64(signature);
}

// Reading and checking one ID token with the key set in memory.
void BM_VerifyIdToken(benchmark::State& state) {
    const auto algorithm = static_cast<auth::Algorithm>(state.range(0));
    state.SetLabel(std::string(auth::algorithm_name(algorithm)));
    const std::string issuer = "https://id.example";
    const auth::KeySet set = auth::read_key_set(keys().set());
    const std::vector<auth::Algorithm> accepted = {auth::Algorithm::RS256, auth::Algorithm::PS256,
                                                   auth::Algorithm::ES256, auth::Algorithm::EdDSA};
    const std::string text = signed_token(algorithm, issuer, "alice", "the-nonce");
    for (auto _ : state) {
        const auto token = auth::parse_token(text);
        const auth::CheckContext context{issuer, "tarnwick", &accepted, util::now_millis(),
                                         "the-nonce"};
        const auto failed = auth::check_token(*token, set, context);
        if (failed) {
            state.SkipWithError("the token did not verify");
            return;
        }
        benchmark::DoNotOptimize(failed);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VerifyIdToken)
    ->Arg(static_cast<int>(auth::Algorithm::RS256))
    ->Arg(static_cast<int>(auth::Algorithm::PS256))
    ->Arg(static_cast<int>(auth::Algorithm::ES256))
    ->Arg(static_cast<int>(auth::Algorithm::EdDSA));

struct Store {
    std::filesystem::path dir;
    std::shared_ptr<storage::Database> db;

    explicit Store(const std::string& name) {
        dir = std::filesystem::temp_directory_path() /
              ("tw-bench-" + name + "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        storage::PoolOptions pool;
        pool.path = dir / "tarnwick.db";
        pool.max_connections = 8;
        db = std::make_shared<storage::Database>(std::make_shared<storage::Pool>(pool));
        db->migrate();
        auto conn = db->acquire();
        auto stmt = conn->prepare("INSERT INTO account (id, username, password_hash, role, "
                                  "created_at, updated_at) VALUES (?, 'root', 'x', 'admin', 0, 0)");
        stmt.bind(1, util::Uuid::v4().to_string());
        stmt.run();
    }
    ~Store() { std::filesystem::remove_all(dir); }

    std::int64_t count(const std::string& sql) const {
        auto conn = db->acquire();
        auto stmt = conn->prepare(sql);
        stmt.step();
        return stmt.row().integer(0);
    }
};

// The application with a provider on a loopback stand-in: discovery, keys, and a token path
// that signs an EdDSA ID token carrying the nonce of the attempt being completed.
struct World {
    Store store{"oidc-complete"};
    std::mutex nonce_mutex;
    std::string nonce;
    test::StubHttp provider{[this](const std::string& head) {
        const auto space = head.find(' ');
        const std::string path = head.substr(space + 1, head.find(' ', space + 1) - space - 1);
        if (path == "/.well-known/openid-configuration") {
            return test::http_reply(200, R"({"issuer":")" + issuer +
                                             R"(","authorization_endpoint":")" + issuer +
                                             R"(/auth","token_endpoint":")" + issuer +
                                             R"(/token","jwks_uri":")" + issuer + R"(/keys"})");
        }
        if (path == "/keys") {
            return test::http_reply(200, keys().set());
        }
        std::lock_guard lock(nonce_mutex);
        return test::http_reply(
            200, R"({"access_token":"at","token_type":"Bearer","id_token":")" +
                     signed_token(auth::Algorithm::EdDSA, issuer, "alice-sub", nonce) + "\"}");
    }};
    std::string issuer = provider.origin();
    state::AppState state;
    std::shared_ptr<const http::Application> app;

    World() {
        auto config = std::make_shared<config::Config>();
        config->public_url = "http://127.0.0.1:8080";
        config::OidcSettings oidc;
        oidc.issuer = issuer;
        oidc.client_id = "tarnwick";
        oidc.client_secret = "secret";
        oidc.scopes = {"openid", "profile"};
        oidc.name = "single sign-on";
        oidc.redirect_url = "http://127.0.0.1:8080/login/oidc";
        oidc.username_claim = "preferred_username";
        oidc.groups_claim = "groups";
        oidc.auto_create = true;
        config->oidc = oidc;
        state.db = store.db;
        state.config = config;
        state.public_url = config->public_url;
        state.auth =
            services::build_auth_service(*config, store.db, auth::SignInLimiter::create(2));
        state.auth->access_token_ttl_ms = 900000;
        state.auth->refresh_token_ttl_ms = 2592000000;
        state.services = services::build_domain_services(*config);
        state.oidc =
            remote::oidc::build(oidc, *config->public_url, bench_key(), std::chrono::seconds(10));
        app = api::build(api::FrontOptions{}, api::route_context(state));
    }

    http::Response post(const std::string& path, std::string body) {
        http::Request request;
        request.method = "POST";
        request.path = path;
        request.target = path;
        request.headers.set("host", "127.0.0.1:8080");
        request.headers.set("origin", "http://127.0.0.1:8080");
        request.headers.set("content-type", "application/json");
        request.context.peer_address = "127.0.0.1:50000";
        request.body = std::move(body);
        return app->handle(std::move(request));
    }

    // A start, then its completion; answers the completion's status and time.
    std::pair<int, double> sign_in() {
        const auto started = post("/api/v2/web/auth/oidc/start",
                                  R"({"purpose":"sign_in","device_name":"Tarnwick Web"})");
        const std::string body = started.body;
        const std::string redirect = testing::string_member(body, "redirect_to");
        const auto at = redirect.find("&nonce=");
        {
            std::lock_guard lock(nonce_mutex);
            nonce = redirect.substr(at + 7, redirect.find('&', at + 7) - at - 7);
        }
        const std::string complete = R"({"flow":")" + testing::string_member(body, "flow") +
                                     R"(","binding":")" + testing::string_member(body, "binding") +
                                     R"(","state":")" + testing::string_member(body, "state") +
                                     R"(","code":"the-code"})";
        const auto begin = std::chrono::steady_clock::now();
        const auto done = post("/api/v2/web/auth/oidc/complete", complete);
        return {done.status,
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin)
                    .count()};
    }
};

// A sign-in of a linked account with the discovery document and the keys cached: the state spent,
// the code redeemed at the stand-in, the token verified, the sign-in recorded, a session opened.
void BM_WarmCompletion(benchmark::State& state) {
    static World world;
    if (world.sign_in().first != 200) { // makes the account and warms both caches
        state.SkipWithError("the first sign-in did not succeed");
        return;
    }
    std::vector<double> micros;
    micros.reserve(1 << 16);
    for (auto _ : state) {
        const auto [status, us] = world.sign_in();
        if (status != 200) {
            state.SkipWithError("a sign-in did not succeed");
            return;
        }
        micros.push_back(us);
    }
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
    state.counters["accounts"] =
        static_cast<double>(world.store.count("SELECT count(*) FROM account"));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WarmCompletion)->UseRealTime()->MinTime(2.0);

services::accounts::OidcIdentity new_identity(int n) {
    services::accounts::OidcIdentity identity;
    identity.issuer = "https://id.example";
    identity.subject = "sub-" + std::to_string(n);
    identity.username = "user" + std::to_string(n);
    identity.allowed = true;
    return identity;
}

config::OidcSettings creation_settings() {
    config::OidcSettings s;
    s.issuer = "https://id.example";
    s.client_id = "tarnwick";
    s.auto_create = true;
    return s;
}

// New identities complete at once, 100 of them, or as many as the provider gate lets through on
// an 8-core machine: each makes its account (the password hash before the lock, then one short
// transaction under it).
void BM_NewIdentitiesAtOnce(benchmark::State& state) {
    const auto settings = creation_settings();
    const int count = static_cast<int>(state.range(0));
    int batch = 0;
    double longest_wait_us = 0;
    double mean_hold_us = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Store store("oidc-creations-" + std::to_string(batch++));
        state.ResumeTiming();
        std::atomic<int> made{0};
        std::atomic<bool> done{false};
        // Another writer taking the lock throughout: its wait divided by the writers it found
        // holding or queued is the mean hold of those writers; the longest such figure is kept.
        std::thread probe([&] {
            while (!done.load()) {
                const auto ahead = storage::write_lock_queue(*store.db);
                const auto t0 = std::chrono::steady_clock::now();
                { auto guard = storage::write_lock(*store.db, std::nullopt); }
                const double waited =
                    std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                        .count();
                longest_wait_us = std::max(longest_wait_us, waited);
                if (ahead > 0) {
                    mean_hold_us = std::max(mean_hold_us, waited / static_cast<double>(ahead));
                }
                std::this_thread::sleep_for(1ms);
            }
        });
        std::vector<std::thread> threads;
        for (int i = 0; i < count; ++i) {
            threads.emplace_back([&, i] {
                try {
                    services::accounts::sign_in_or_create(*store.db, settings, new_identity(i));
                    made.fetch_add(1);
                } catch (const std::exception&) {
                }
            });
        }
        for (auto& t : threads) {
            t.join();
        }
        done.store(true);
        probe.join();
        state.PauseTiming();
        if (made.load() != count || store.count("SELECT count(*) FROM account") != count + 1) {
            state.SkipWithError("not every identity got its account");
            return;
        }
        state.ResumeTiming();
    }
    state.counters["accounts_per_batch"] = count;
    state.counters["probe_longest_wait_us"] = longest_wait_us;
    state.counters["hold_us"] = mean_hold_us;
}
BENCHMARK(BM_NewIdentitiesAtOnce)
    ->Arg(100)
    ->Arg(8)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Tokens whose key id the provider never published, 100 a second for ten simulated minutes: the
// key set is asked for once a minute at most.
void BM_UnknownKeyIds(benchmark::State& state) {
    test::StubHttp stub{[](const std::string&) { return test::http_reply(200, keys().set()); }};
    const std::string issuer = stub.origin();
    config::OidcSettings settings = creation_settings();
    settings.issuer = issuer;
    auto provider = remote::oidc::build(settings, "http://127.0.0.1:8080", bench_key(), 10s);
    auto simulated = remote::oidc::SteadyClock::now();
    provider->clock = [&] { return simulated; };
    remote::oidc::ProviderMetadata metadata;
    metadata.authorization_endpoint = config::parse_url(issuer + "/auth");
    metadata.token_endpoint = config::parse_url(issuer + "/token");
    metadata.jwks_uri = config::parse_url(issuer + "/keys");
    metadata.signing_algorithms = remote::oidc::accepted_signing_algorithms({});
    const std::string token = signed_token(auth::Algorithm::ES256, issuer, "alice", "n", "other");
    constexpr int per_second = 100;
    constexpr int seconds = 600;
    std::int64_t refused = 0;
    for (auto _ : state) {
        for (int i = 0; i < per_second * seconds; ++i) {
            simulated += std::chrono::milliseconds(1000 / per_second);
            try {
                remote::oidc::verify_id_token(*provider, metadata, token, "n", std::nullopt);
            } catch (const auth::ProviderError&) {
                ++refused;
            }
        }
    }
    state.counters["key_requests_per_60s"] =
        static_cast<double>(stub.request_count()) /
        (static_cast<double>(state.iterations()) * seconds / 60.0);
    state.counters["refused"] = static_cast<double>(refused);
}
BENCHMARK(BM_UnknownKeyIds)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
