// Play reports, history, the saved queue and now playing on a generated catalogue: 1,000
// accounts, all members of one library of 10,000 tracks credited to one artist; the first
// account has 1,000,000 plays, every account a now-playing row, the second account two active
// scrobble links.
//
// - play reports (frame + `enqueue::record_play`, as the route runs them) from 1 and 16
//   clients: reports per second and the longest write-lock hold; the statements one report
//   runs with 0 and with 2 active links (counted with sqlite3_trace_v2);
// - the history of 500 at 1M plays: latency with its p99 over repetitions, and the query plan
//   as the label;
// - a 10,000-entry queue saved and read back;
// - now playing of 1,000 accounts: latency and statements.
//
// The catalogue is generated with SQL into a temporary folder on each run.

#include "services/user_data/playback.hpp"
#include "services/scrobbling/scrobble_enqueue.hpp"
#include "services/user_data/journalled_write.hpp"
#include "state/app_state.hpp"
#include "storage/database.hpp"
#include "storage/sync/sync_signals.hpp"

#include "support.hpp"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace tarnwick;
using util::Uuid;
using Clock = std::chrono::steady_clock;

constexpr int kTracks = 10000;

constexpr const char* kGenerate = R"SQL(
BEGIN;
WITH RECURSIVE s(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM s WHERE n < 999)
INSERT INTO account (id, username, password_hash, role, disabled, created_at, updated_at)
  SELECT printf('e0000000-0000-4000-8000-%012x', n), 'user' || n, 'x', 'user', 0, 1, 1 FROM s;
INSERT INTO library (id, owner_user_id, name, root_path, visibility, created_at, updated_at)
  VALUES ('f0000000-0000-4000-8000-000000000001', 'e0000000-0000-4000-8000-000000000000',
          'Library', '/music', 'private', 1, 1);
INSERT INTO library_member (library_id, user_id, role, created_at)
  SELECT 'f0000000-0000-4000-8000-000000000001', id, 'listener', 1 FROM account;
INSERT INTO artist (id, library_id, name, canonical_name, created_at, updated_at)
  VALUES ('a0000000-0000-4000-8000-000000000001', 'f0000000-0000-4000-8000-000000000001',
          'Artist', 'artist', 1, 1);
WITH RECURSIVE s(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM s WHERE n < 9999)
INSERT INTO track (id, library_id, relative_path, file_size, file_modified_at, quick_hash,
                   full_hash, title, artist_display, duration_ms, is_available, created_at,
                   updated_at)
  SELECT printf('b0000000-0000-4000-8000-%012x', n), 'f0000000-0000-4000-8000-000000000001',
         'a/' || n || '.flac', 1, 1, printf('%064x', n), printf('%064x', n), 'Title ' || n,
         'Artist', 200000, 1, 1, 1 FROM s;
INSERT INTO track_participant (track_id, artist_id, library_id, role, sub_role, position)
  SELECT id, 'a0000000-0000-4000-8000-000000000001', library_id, 'artist', '', 0 FROM track;
WITH RECURSIVE s(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM s WHERE n < 999999)
INSERT INTO play_event (user_id, track_id, submission, played_at)
  SELECT 'e0000000-0000-4000-8000-000000000000', printf('b0000000-0000-4000-8000-%012x',
         n % 10000), n % 2, 1000000 + n * 1000 FROM s;
INSERT INTO play_summary (user_id, track_id, play_count, last_played_at)
  SELECT user_id, track_id, COUNT(*), MAX(played_at) FROM play_event WHERE submission = 1
  GROUP BY user_id, track_id;
INSERT INTO now_playing (user_id, track_id, started_at, updated_at)
  SELECT id, printf('b0000000-0000-4000-8000-%012x', rowid % 10000), rowid, rowid FROM account;
INSERT INTO scrobble_link (id, user_id, provider, status, credential_nonce,
                           credential_ciphertext, created_at, updated_at)
  VALUES ('c0000000-0000-4000-8000-000000000001', 'e0000000-0000-4000-8000-000000000001',
          'listenbrainz', 'active', zeroblob(12), x'00', 1, 1),
         ('c0000000-0000-4000-8000-000000000002', 'e0000000-0000-4000-8000-000000000001',
          'maloja', 'active', zeroblob(12), x'00', 1, 1);
COMMIT;
ANALYZE;
)SQL";

Uuid account(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "e0000000-0000-4000-8000-%012x", n);
    return *Uuid::parse(text);
}

Uuid track(std::uint64_t n) {
    char text[37];
    std::snprintf(text, sizeof text, "b0000000-0000-4000-8000-%012llx",
                  static_cast<unsigned long long>(n % kTracks));
    return *Uuid::parse(text);
}

struct Fixture {
    Fixture() : dir("tw-bench-playback-") {
        storage::PoolOptions options;
        options.path = dir.path / "tarnwick.db";
        options.max_connections = 4;
        auto db = std::make_shared<storage::Database>(std::make_shared<storage::Pool>(options));
        db->migrate();
        db->acquire()->exec(kGenerate);
        state.db = db;
        state.sync_notices = std::make_shared<storage::sync::SyncNotices>();
    }
    bench::BenchDir dir;
    state::AppState state;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// One listen of `who`, recorded as the route records it; answers how long it held the write
// lock, at most.
std::int64_t report_once(const state::AppState& state, const Uuid& who, std::uint64_t n) {
    Clock::time_point first{};
    services::user_data::frame(state, who, [&](storage::Connection& tx) {
        first = Clock::now();
        const auto outcome = services::scrobbling::record_play(
            tx, who, track(n), true, std::nullopt, Uuid::v4(), std::nullopt);
        return std::vector{outcome.receipt};
    });
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - first).count();
}

int count_statement(unsigned, void* context, void*, void*) {
    ++*static_cast<int*>(context);
    return 0;
}

// The statements one report of `who` runs inside its transaction (rolled back afterwards).
int report_statements(const Uuid& who) {
    auto& f = fixture();
    auto guard = storage::write_lock(*f.state.db);
    auto tx = storage::begin_immediate(*f.state.db);
    int statements = 0;
    sqlite3_trace_v2(tx->handle(), SQLITE_TRACE_STMT, count_statement, &statements);
    services::scrobbling::record_play(*tx, who, track(7), true, std::nullopt, Uuid::v4(),
                                      std::nullopt);
    sqlite3_trace_v2(tx->handle(), 0, nullptr, nullptr);
    tx.rollback();
    return statements;
}

std::atomic<std::int64_t> longest_hold_us{0};
std::atomic<std::uint64_t> next_report{0};

// range(0): the number of active links of the reporting account (0 or 2).
void BM_Reports(benchmark::State& state) {
    auto& f = fixture();
    const Uuid who = account(state.range(0) == 2 ? 1 : 2);
    if (state.thread_index() == 0) {
        longest_hold_us = 0;
    }
    for (auto _ : state) {
        const std::int64_t held = report_once(f.state, who, next_report++);
        std::int64_t seen = longest_hold_us.load();
        while (held > seen && !longest_hold_us.compare_exchange_weak(seen, held)) {
        }
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        state.counters["longest_lock_hold_us"] = static_cast<double>(longest_hold_us.load());
        state.counters["statements_per_report"] = report_statements(who);
    }
}
BENCHMARK(BM_Reports)
    ->Arg(0)
    ->Arg(2)
    ->Iterations(1000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_Reports)
    ->Arg(2)
    ->Threads(16)
    ->Iterations(1000 / 16)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

double p99(const std::vector<double>& values) {
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    return sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)];
}

void BM_HistoryAtOneMillionPlays(benchmark::State& state) {
    auto& f = fixture();
    auto conn = f.state.db->acquire();
    const Uuid who = account(0);
    std::size_t listed = 0;
    for (auto _ : state) {
        listed = services::user_data::read_history(*conn, who, 500).size();
        benchmark::DoNotOptimize(listed);
    }
    std::string plan;
    auto explain = conn->prepare(
        "EXPLAIN QUERY PLAN SELECT p.track_id, p.submission, p.played_at FROM play_event p JOIN "
        "track t ON t.id=p.track_id JOIN library_member m ON m.library_id=t.library_id WHERE "
        "p.user_id=? AND m.user_id=? ORDER BY p.played_at DESC, p.id DESC LIMIT ?");
    explain.bind(1, who.to_string()).bind(2, who.to_string()).bind(3, std::int64_t{500});
    for (auto row : explain.rows()) {
        plan += std::string(row.text(3)) + "; ";
    }
    state.SetLabel(plan);
    state.counters["listed"] = static_cast<double>(listed);
}
BENCHMARK(BM_HistoryAtOneMillionPlays)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(100)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("p99", p99);

std::vector<Uuid> ten_thousand() {
    std::vector<Uuid> ids;
    for (int i = 0; i < 10000; ++i) {
        ids.push_back(track(static_cast<std::uint64_t>(i)));
    }
    return ids;
}

void BM_QueueSaveTenThousand(benchmark::State& state) {
    auto& f = fixture();
    const auto ids = ten_thousand();
    const Uuid who = account(3);
    for (auto _ : state) {
        services::user_data::save_play_queue(f.state, {who, Uuid::v4(), std::nullopt}, ids, ids[5],
                                             1000, std::string("bench"));
    }
}
BENCHMARK(BM_QueueSaveTenThousand)->Unit(benchmark::kMillisecond);

void BM_QueueReadTenThousand(benchmark::State& state) {
    auto& f = fixture();
    const Uuid who = account(3);
    services::user_data::save_play_queue(f.state, {who, Uuid::v4(), std::nullopt}, ten_thousand(),
                                         std::nullopt, 0, std::nullopt);
    std::size_t songs = 0;
    for (auto _ : state) {
        songs = services::user_data::load_play_queue(*f.state.db, who)->songs.size();
        benchmark::DoNotOptimize(songs);
    }
    state.counters["songs"] = static_cast<double>(songs);
}
BENCHMARK(BM_QueueReadTenThousand)->Unit(benchmark::kMillisecond);

void BM_NowPlayingOfThousandAccounts(benchmark::State& state) {
    auto& f = fixture();
    std::size_t listed = 0;
    for (auto _ : state) {
        listed = services::user_data::read_now_playing(*f.state.db, account(0)).size();
        benchmark::DoNotOptimize(listed);
    }
    state.counters["listed"] = static_cast<double>(listed);
}
BENCHMARK(BM_NowPlayingOfThousandAccounts)->Unit(benchmark::kMillisecond);

} // namespace
