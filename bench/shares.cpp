// Shares on a generated catalogue: 100,000 tracks in one library of one account, 1,000 shares of
// ten tracks each.
//
// - listing the 1,000 shares with their songs on one connection (three reads, however many
//   shares; the statements run are a counter);
// - one counted visit of the public page: one statement under the write lock, then the track
//   list, the songs and a pass per track;
// - 64 simultaneous visits of a one-visit share (the counter `counted` must stay 1);
// - checking one visit pass: one AEAD open and one indexed read.
//
// The catalogue is generated with SQL into a temporary folder on each run.

#include "services/shares/shares.hpp"
#include "api/shares/public_share.hpp"
#include "media/tickets.hpp"
#include "storage/database.hpp"
#include "storage/sync/sync_signals.hpp"
#include "util/clock.hpp"

#include "support.hpp"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <atomic>
#include <thread>

namespace {

using namespace tarnwick;
using util::Uuid;

const Uuid kAccount = *Uuid::parse("e0000000-0000-4000-8000-000000000001");
const Uuid kShare = *Uuid::parse("d0000000-0000-4000-8000-000000000000");
const Uuid kOnce = *Uuid::parse("d1000000-0000-4000-8000-000000000001");
const Uuid kTrack = *Uuid::parse("b0000000-0000-4000-8000-000000000000");

// After the owned library of bench::generated_database; token digests are placeholders until
// the fixture writes the real ones.
constexpr std::string_view kGenerate = R"SQL(
WITH RECURSIVE s(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM s WHERE n < 99999)
INSERT INTO track (id, library_id, relative_path, file_size, file_modified_at, quick_hash,
                   full_hash, title, artist_display, duration_ms, is_available, created_at,
                   updated_at)
  SELECT printf('b0000000-0000-4000-8000-%012x', n), 'f0000000-0000-4000-8000-000000000001',
         'Artist ' || (n % 500) || '/Album ' || (n % 5000) || '/' || n || '.flac', 1, 1,
         printf('%064x', n), printf('%064x', n), 'Title ' || n, 'Artist ' || (n % 500), 200000,
         1, 1, 1 FROM s;
WITH RECURSIVE s(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM s WHERE n < 999)
INSERT INTO share (id, owner_user_id, token_hash, created_at, updated_at)
  SELECT printf('d0000000-0000-4000-8000-%012x', n), 'e0000000-0000-4000-8000-000000000001',
         randomblob(32), n, n FROM s;
INSERT INTO share (id, owner_user_id, token_hash, max_visits, created_at, updated_at)
  VALUES ('d1000000-0000-4000-8000-000000000001', 'e0000000-0000-4000-8000-000000000001',
          randomblob(32), 1, 1, 1);
WITH RECURSIVE s(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM s WHERE n < 9999)
INSERT INTO share_track (share_id, track_id, position)
  SELECT printf('d0000000-0000-4000-8000-%012x', n / 10),
         printf('b0000000-0000-4000-8000-%012x', (n * 7919) % 100000), n % 10 FROM s;
INSERT INTO share_track (share_id, track_id, position)
  VALUES ('d1000000-0000-4000-8000-000000000001', 'b0000000-0000-4000-8000-000000000000', 0);
COMMIT;
ANALYZE;
)SQL";

struct Fixture {
    Fixture() : dir("tw-bench-shares-") {
        state.db = bench::generated_database(dir.path / "tarnwick.db", 8, kGenerate);
        state.sync_notices = std::make_shared<storage::sync::SyncNotices>();
        std::array<std::uint8_t, 32> key{};
        key.fill(5);
        state.instance_key =
            std::make_shared<const auth::InstanceKey>(std::span<const std::uint8_t, 32>(key));
        auto conn = state.db->acquire();
        services::shares::rewrite_token_hashes(*conn, *state.instance_key);
        token = services::shares::share_token(*state.instance_key, kShare);
        once = services::shares::share_token(*state.instance_key, kOnce);
        pass = media::mint_ticket(*state.instance_key, media::TicketKind::ShareVisit, kShare,
                                  *Uuid::parse("b0000000-0000-4000-8000-000000000000"),
                                  util::now_millis() + media::share_visit_ticket_ms);
        // The first track of share 0 is track 0 ((0 * 7919) % 100000).
    }
    bench::BenchDir dir;
    state::AppState state;
    std::string token;
    std::string once;
    std::string pass;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

int count_statement(unsigned, void* context, void*, void*) {
    ++*static_cast<int*>(context);
    return 0;
}

void BM_ListThousandShares(benchmark::State& state) {
    auto& f = fixture();
    auto conn = f.state.db->acquire();
    int statements = 0;
    std::size_t songs = 0;
    for (auto _ : state) {
        statements = 0;
        sqlite3_trace_v2(conn->handle(), SQLITE_TRACE_STMT, count_statement, &statements);
        const auto listed = services::shares::load_shares(*conn, kAccount);
        sqlite3_trace_v2(conn->handle(), 0, nullptr, nullptr);
        songs = 0;
        for (const auto& share : listed) {
            songs += share.songs.size();
        }
        benchmark::DoNotOptimize(songs);
    }
    state.counters["songs"] = static_cast<double>(songs);
    state.counters["statements"] = statements;
    state.counters["peak_rss_mib"] = bench::peak_rss_mib();
}
BENCHMARK(BM_ListThousandShares)->Unit(benchmark::kMillisecond);

void BM_CountedVisit(benchmark::State& state) {
    auto& f = fixture();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto answer = api::shares::share_payload(f.state, f.token);
        if (answer.status != 200) {
            state.SkipWithError("the visit was not answered");
            break;
        }
        bytes = answer.body.size();
    }
    state.counters["payload_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CountedVisit)->Unit(benchmark::kMicrosecond);

void BM_SixtyFourVisitsOfTheLastVisit(benchmark::State& state) {
    auto& f = fixture();
    const auto hash = services::shares::token_hash(f.once);
    int counted = 0;
    for (auto _ : state) {
        state.PauseTiming();
        f.state.db->acquire()->exec("UPDATE share SET visit_count = 0 WHERE max_visits = 1");
        state.ResumeTiming();
        std::atomic<int> answered = 0;
        std::vector<std::thread> visitors;
        for (int i = 0; i < 64; ++i) {
            visitors.emplace_back([&] {
                auto guard = storage::write_lock(*f.state.db);
                auto conn = f.state.db->acquire();
                if (services::shares::record_visit(*conn, hash, util::now_millis())) {
                    ++answered;
                }
            });
        }
        for (auto& visitor : visitors) {
            visitor.join();
        }
        counted = answered.load();
    }
    state.counters["counted"] = counted;
}
BENCHMARK(BM_SixtyFourVisitsOfTheLastVisit)->Unit(benchmark::kMillisecond);

void BM_PassCheck(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        const auto checked = api::shares::check_visit_pass(f.state, f.token, kTrack, f.pass);
        if (!checked.owner) {
            state.SkipWithError("the pass was refused");
            break;
        }
    }
}
BENCHMARK(BM_PassCheck)->Unit(benchmark::kMicrosecond);

} // namespace
