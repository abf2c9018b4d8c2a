// The links listing of one account whose link carries 100,000 outbox rows (most of them sent,
// some waiting, some uncertain): the counter statement's plan is printed once, and each listing
// is timed on its own so that the 99th percentile is reported beside the mean.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "services/scrobbling/scrobble_state.hpp"
#include "support.hpp"

namespace {

using namespace tarnwick;

const util::Uuid account_id = *util::Uuid::parse("00000000-0000-4000-8000-000000000001");

struct Instance {
    bench::BenchDir dir{"tw-bench-scrobble-links-"};
    std::shared_ptr<storage::Database> db;

    Instance() {
        db = bench::library_database(dir.path / "tarnwick.db", dir.path / "music");
        auto conn = db->acquire();
        conn->exec("BEGIN");
        conn->exec("INSERT INTO scrobble_link (id, user_id, provider, destination, status, "
                   "credential_nonce, credential_ciphertext, created_at, updated_at) VALUES "
                   "('22222222-2222-4222-8222-222222222222', "
                   "'00000000-0000-4000-8000-000000000001', 'maloja', 'home', 'active', "
                   "zeroblob(12), x'00', 0, 0)");
        conn->exec("WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < "
                   "100000) INSERT INTO scrobble_outbox (public_id, link_id, played_at, title, "
                   "artists_json, state, attempts, next_attempt_at, created_at, updated_at) "
                   "SELECT printf('cccccccc-0000-4000-8000-%012d', n), "
                   "'22222222-2222-4222-8222-222222222222', n, 'T', '[\"A\"]', CASE WHEN n % 100 "
                   "= 0 THEN 'pending' WHEN n % 250 = 1 THEN 'uncertain' ELSE 'sent' END, n % 3, "
                   "n, n, n FROM c");
        conn->exec("COMMIT");
        conn->exec("ANALYZE");
        auto plan = conn->prepare("EXPLAIN QUERY PLAN " +
                                  std::string(services::scrobbling::link_counters_sql));
        while (plan.step()) {
            std::printf("plan: %s\n", std::string(plan.row().text("detail")).c_str());
        }
    }
};

void BM_ListLinks100kRows(benchmark::State& state) {
    static Instance instance;
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto links = services::scrobbling::list_links(*instance.db, account_id, 200000,
                                                      std::chrono::milliseconds(3600000));
        benchmark::DoNotOptimize(links);
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(micros.begin(), micros.end());
    if (!micros.empty()) {
        state.counters["p99_us"] =
            micros[std::min(micros.size() - 1, static_cast<std::size_t>(micros.size() * 0.99))];
    }
}
BENCHMARK(BM_ListLinks100kRows)->Unit(benchmark::kMicrosecond);

} // namespace
