// Stars and bookmarks on a generated catalogue: 5,000 tracks in one library of one account,
// every track starred and 1,000 of them bookmarked.
//
// - one journalled star write at a time, and from 16 clients at once: writes per second and
//   the longest write-lock hold (from the write's first statement to the frame's return, after
//   the commit and the release);
// - the list of 5,000 stars and of 1,000 bookmarks: latency and the statements each runs
//   (counted with sqlite3_trace_v2 on the connection it reads on).
//
// The catalogue is generated with SQL into a temporary folder on each run.

#include "services/user_data/bookmarks.hpp"
#include "services/user_data/favorites.hpp"
#include "services/user_data/journalled_write.hpp"
#include "state/app_state.hpp"
#include "storage/database.hpp"
#include "storage/sync/sync_signals.hpp"

#include "support.hpp"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <string>

namespace {

using namespace tarnwick;
using util::Uuid;
using Clock = std::chrono::steady_clock;

const Uuid kAccount = *Uuid::parse("e0000000-0000-4000-8000-000000000001");
constexpr int kTracks = 5000;

// After the owned library of bench::generated_database.
constexpr std::string_view kGenerate = R"SQL(
WITH RECURSIVE s(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM s WHERE n < 4999)
INSERT INTO track (id, library_id, relative_path, file_size, file_modified_at, quick_hash,
                   full_hash, title, artist_display, duration_ms, is_available, created_at,
                   updated_at)
  SELECT printf('b0000000-0000-4000-8000-%012x', n), 'f0000000-0000-4000-8000-000000000001',
         'Artist ' || (n % 500) || '/' || n || '.flac', 1, 1, printf('%064x', n),
         printf('%064x', n), 'Title ' || n, 'Artist ' || (n % 500), 200000, 1, 1, 1 FROM s;
INSERT INTO user_star (user_id, entity_type, entity_id, starred_at)
  SELECT 'e0000000-0000-4000-8000-000000000001', 'track', id, rowid FROM track;
INSERT INTO bookmark (user_id, track_id, position_ms, comment, created_at, updated_at)
  SELECT 'e0000000-0000-4000-8000-000000000001', id, rowid * 10, NULL, rowid, rowid
  FROM track WHERE rowid % 5 = 0;
COMMIT;
ANALYZE;
)SQL";

struct Fixture {
    Fixture() : dir("tw-bench-user-data-") {
        state.db = bench::generated_database(dir.path / "tarnwick.db", 4, kGenerate);
        state.sync_notices = std::make_shared<storage::sync::SyncNotices>();
    }
    bench::BenchDir dir;
    state::AppState state;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

Uuid track(std::uint64_t n) {
    char text[37];
    std::snprintf(text, sizeof text, "b0000000-0000-4000-8000-%012llx",
                  static_cast<unsigned long long>(n % kTracks));
    return *Uuid::parse(text);
}

// One star write in its own frame; answers how long it held the write lock, at most.
std::int64_t star_once(const state::AppState& state, std::uint64_t n) {
    Clock::time_point first{};
    const Uuid id = track(n);
    services::user_data::frame(state, kAccount, [&](storage::Connection& tx) {
        first = Clock::now();
        return std::vector{services::user_data::set_starred(
            tx, services::user_data::Operation{kAccount, Uuid::v4(), std::nullopt}, "track", id,
            true)};
    });
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - first).count();
}

std::atomic<std::int64_t> longest_hold_us{0};
std::atomic<std::uint64_t> next_write{0};

void BM_StarWrites(benchmark::State& state) {
    auto& f = fixture();
    if (state.thread_index() == 0) {
        longest_hold_us = 0;
    }
    for (auto _ : state) {
        const std::int64_t held = star_once(f.state, next_write++);
        std::int64_t seen = longest_hold_us.load();
        while (held > seen && !longest_hold_us.compare_exchange_weak(seen, held)) {
        }
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        state.counters["longest_lock_hold_us"] = static_cast<double>(longest_hold_us.load());
    }
}
BENCHMARK(BM_StarWrites)->Iterations(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_StarWrites)
    ->Threads(16)
    ->Iterations(1000 / 16)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

int count_statement(unsigned, void* context, void*, void*) {
    ++*static_cast<int*>(context);
    return 0;
}

// Runs `read` on one held connection and counts the statements it ran there.
template <class Read>
void traced_list(benchmark::State& state, Read&& read) {
    auto& f = fixture();
    auto conn = f.state.db->acquire();
    std::size_t listed = 0;
    for (auto _ : state) {
        listed = read(*conn).size();
        benchmark::DoNotOptimize(listed);
    }
    int statements = 0;
    sqlite3_trace_v2(conn->handle(), SQLITE_TRACE_STMT, count_statement, &statements);
    read(*conn);
    sqlite3_trace_v2(conn->handle(), 0, nullptr, nullptr);
    state.counters["listed"] = static_cast<double>(listed);
    state.counters["statements"] = statements;
}

void BM_ListFiveThousandStars(benchmark::State& state) {
    traced_list(state, [](storage::Connection& conn) {
        return services::user_data::read_starred(conn, kAccount);
    });
}
BENCHMARK(BM_ListFiveThousandStars)->Unit(benchmark::kMillisecond);

void BM_ListThousandBookmarks(benchmark::State& state) {
    traced_list(state, [](storage::Connection& conn) {
        return services::user_data::read_bookmarks(conn, kAccount);
    });
}
BENCHMARK(BM_ListThousandBookmarks)->Unit(benchmark::kMillisecond);

} // namespace
