// Client sync's reads and its one write on a journal of 1,000,000 events of 1,000 accounts:
// a page of 500 of one account (two statements, at most 501 rows on (user_id, cursor)), and an
// acknowledgement (a journal-wide maximum, then one statement under the write lock).

#include <benchmark/benchmark.h>

#include <string>

#include "storage/sync/sync_feed.hpp"
#include "support.hpp"

namespace {

using namespace tarnwick;

constexpr const char* account_id_sql = "printf('aaaaaaaa-0000-4000-8000-%012d', n % 1000 + 1)";

struct Journal {
    bench::BenchDir dir{"tw-bench-sync-feed-"};
    std::shared_ptr<storage::Database> db;
    util::Uuid account = *util::Uuid::parse("aaaaaaaa-0000-4000-8000-000000000007");
    util::Uuid device = *util::Uuid::parse("dddddddd-0000-4000-8000-000000000007");

    Journal() {
        db = bench::library_database(dir.path / "tarnwick.db", dir.path / "music");
        auto conn = db->acquire();
        conn->exec("BEGIN");
        conn->exec("WITH RECURSIVE c(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM c WHERE n < 999) "
                   "INSERT INTO account (id, username, password_hash, role, created_at, "
                   "updated_at) SELECT printf('aaaaaaaa-0000-4000-8000-%012d', n + 1), "
                   "printf('user%05d', n), 'x', 'user', n, n FROM c");
        conn->exec("INSERT INTO device (id, user_id, name, created_at, last_seen_at) VALUES "
                   "('dddddddd-0000-4000-8000-000000000007', "
                   "'aaaaaaaa-0000-4000-8000-000000000007', 'phone', 0, 0)");
        const std::string events =
            "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 1000000) ";
        conn->exec(events +
                   "INSERT INTO sync_operation (user_id, operation_id, created_at, applied_at, "
                   "event_cursor) SELECT " +
                   account_id_sql + ", printf('cccccccc-0000-4000-8000-%012d', n), n, n, n FROM c");
        conn->exec(events +
                   "INSERT INTO sync_event (cursor, event_id, user_id, operation_id, entity_type, "
                   "entity_id, action, payload_json, changed_at) SELECT n, "
                   "printf('eeeeeeee-0000-4000-8000-%012d', n), " +
                   account_id_sql +
                   ", printf('cccccccc-0000-4000-8000-%012d', n), 'favorite', "
                   "'ffffffff-0000-4000-8000-000000000001', 'upsert', "
                   "'{\"entity_type\":\"track\",\"starred\":true}', n FROM c");
        conn->exec("COMMIT");
        conn->exec("ANALYZE");
    }
};

Journal& journal() {
    static Journal instance;
    return instance;
}

void BM_PageOf500(benchmark::State& state) {
    auto& j = journal();
    for (auto _ : state) {
        auto page = storage::sync::read_changes(*j.db, j.account, 0, 500);
        benchmark::DoNotOptimize(page);
    }
}
BENCHMARK(BM_PageOf500)->Unit(benchmark::kMillisecond);

void BM_Acknowledge(benchmark::State& state) {
    auto& j = journal();
    std::int64_t cursor = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(storage::sync::acknowledge(*j.db, j.account, j.device, ++cursor));
    }
}
BENCHMARK(BM_Acknowledge)->Unit(benchmark::kMicrosecond);

} // namespace
