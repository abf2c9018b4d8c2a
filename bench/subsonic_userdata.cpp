// The Subsonic user-data methods on a large home library: 100,000 tracks of one account with
// 1,000,000 plays, 100 playlists of 1,000 entries and 500 bookmarks.
//
// - `star` and `scrobble` of 400 ids in one request: the request's time and the longest write-
//   lock hold (seen as the longest wait of a writer that takes the lock over and over while the
//   requests run);
// - `getPlaylists` and `getBookmarks`: p50 and p99 of one call;
// - `createUser`: the request's time (the Argon2id hash included) and the longest write-lock
//   hold, which the hash stays outside of.
//
// The catalogue is generated with SQL into a temporary folder on each run.

#include "auth/instance_key.hpp"
#include "state/app_state.hpp"
#include "storage/database.hpp"
#include "storage/sync/sync_signals.hpp"
#include "subsonic/dispatch.hpp"

#include "support.hpp"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace {

using namespace tarnwick;
using util::Uuid;
using Clock = std::chrono::steady_clock;

const Uuid kAccount = *Uuid::parse("e0000000-0000-4000-8000-000000000001");
constexpr int kTracks = 100000;

// After the owned library of bench::generated_database.
constexpr std::string_view kGenerate = R"SQL(
UPDATE account SET role = 'admin';
WITH RECURSIVE s(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM s WHERE n < 99999)
INSERT INTO track (id, library_id, relative_path, file_size, file_modified_at, quick_hash,
                   full_hash, title, artist_display, duration_ms, is_available, created_at,
                   updated_at)
  SELECT printf('b0000000-0000-4000-8000-%012x', n), 'f0000000-0000-4000-8000-000000000001',
         'Artist ' || (n % 500) || '/' || n || '.flac', 1, 1, printf('%064x', n),
         printf('%064x', n), 'Title ' || n, 'Artist ' || (n % 500), 200000, 1, n, 1 FROM s;
WITH RECURSIVE s(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM s WHERE n < 999999)
INSERT INTO play_event (user_id, track_id, submission, played_at)
  SELECT 'e0000000-0000-4000-8000-000000000001',
         printf('b0000000-0000-4000-8000-%012x', (n * 7919) % 100000), 1, n FROM s;
WITH RECURSIVE s(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM s WHERE n < 99)
INSERT INTO playlist (id, owner_user_id, name, public, created_at, updated_at)
  SELECT printf('d0000000-0000-4000-8000-%012x', n), 'e0000000-0000-4000-8000-000000000001',
         'Playlist ' || n, n % 2, n, n FROM s;
WITH RECURSIVE s(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM s WHERE n < 99999)
INSERT INTO playlist_track (playlist_id, track_id, position, added_at)
  SELECT printf('d0000000-0000-4000-8000-%012x', n / 1000),
         printf('b0000000-0000-4000-8000-%012x', (n * 31) % 100000), n % 1000, 1 FROM s;
WITH RECURSIVE s(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM s WHERE n < 499)
INSERT INTO bookmark (user_id, track_id, position_ms, comment, created_at, updated_at)
  SELECT 'e0000000-0000-4000-8000-000000000001', printf('b0000000-0000-4000-8000-%012x', n * 199),
         n * 10, 'note', n, n FROM s;
COMMIT;
ANALYZE;
)SQL";

struct Fixture {
    Fixture() : dir("tw-bench-subsonic-userdata-") {
        state.db = bench::generated_database(dir.path / "tarnwick.db", 4, kGenerate);
        state.config = std::make_shared<config::Config>();
        state.services = services::build_domain_services(*state.config);
        state.sync_notices = std::make_shared<storage::sync::SyncNotices>();
        state.instance_key = auth::load_or_create_instance_key(dir.path / "instance.key");
    }
    bench::BenchDir dir;
    state::AppState state;
    subsonic::SubsonicPrincipal caller{"bench", kAccount, storage::rows::AccountRole::Admin};
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

std::string track(std::uint64_t n) {
    char text[37];
    std::snprintf(text, sizeof text, "b0000000-0000-4000-8000-%012llx",
                  static_cast<unsigned long long>(n % kTracks));
    return text;
}

// A writer taking the write lock over and over while it lives: the longest it waited is the
// longest any other writer held the lock meanwhile.
class LockWatch {
public:
    explicit LockWatch(const storage::Database& db)
        : thread_([this, &db](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  const auto start = Clock::now();
                  { auto guard = storage::write_lock(db); }
                  const auto waited =
                      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start)
                          .count();
                  longest_ = std::max<std::int64_t>(longest_, waited);
                  std::this_thread::sleep_for(std::chrono::microseconds(50));
              }
          }) {}
    std::int64_t stop() {
        thread_.request_stop();
        thread_.join();
        return longest_;
    }

private:
    std::atomic<std::int64_t> longest_{0};
    std::jthread thread_;
};

// Runs the method once per iteration with the parameters `make` gives for that iteration;
// reports p50 and p99 of the calls and the longest write-lock hold seen meanwhile.
void run_method(benchmark::State& state, std::string_view method,
                const std::function<subsonic::SubsonicParams(std::uint64_t)>& make) {
    auto& f = fixture();
    std::vector<double> ms;
    std::size_t children = 0;
    LockWatch watch(*f.state.db);
    std::uint64_t i = 0;
    for (auto _ : state) {
        const subsonic::SubsonicParams params = make(i++);
        const auto start = Clock::now();
        const auto answer = subsonic::dispatch(f.state, f.caller, method, params);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        children = answer.children().size();
    }
    state.counters["longest_lock_hold_us"] = static_cast<double>(watch.stop());
    state.counters["children"] = static_cast<double>(children);
    std::sort(ms.begin(), ms.end());
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

subsonic::SubsonicParams ids(std::string_view name, std::uint64_t first, std::size_t count) {
    subsonic::SubsonicParams params;
    for (std::size_t k = 0; k < count; ++k) {
        params.pairs.emplace_back(std::string(name), track(first + k * 97));
    }
    return params;
}

void BM_StarFourHundred(benchmark::State& state) {
    run_method(state, "star", [](std::uint64_t i) { return ids("id", i * 400, 400); });
}
BENCHMARK(BM_StarFourHundred)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScrobbleFourHundred(benchmark::State& state) {
    run_method(state, "scrobble", [](std::uint64_t i) { return ids("id", i * 400, 400); });
}
BENCHMARK(BM_ScrobbleFourHundred)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GetPlaylists(benchmark::State& state) {
    run_method(state, "getPlaylists", [](std::uint64_t) { return subsonic::SubsonicParams{}; });
}
BENCHMARK(BM_GetPlaylists)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GetBookmarks(benchmark::State& state) {
    run_method(state, "getBookmarks", [](std::uint64_t) { return subsonic::SubsonicParams{}; });
}
BENCHMARK(BM_GetBookmarks)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CreateUser(benchmark::State& state) {
    run_method(state, "createUser", [](std::uint64_t i) {
        subsonic::SubsonicParams params;
        params.pairs = {{"password", "correct horse battery"},
                        {"username", "listener" + std::to_string(i)}};
        return params;
    });
}
BENCHMARK(BM_CreateUser)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
