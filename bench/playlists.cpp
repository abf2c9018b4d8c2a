// Playlists on a generated catalogue: 100,000 tracks in one library of one account, 1,000
// playlists of 100 entries each and one playlist of 10,000 entries.
//
// - listing every playlist with its songs (three statements);
// - moving one entry of the 10,000-entry playlist (a journalled rewrite: n + 2 statements);
// - a dry-run import of a 10,000-line file of about 5 MB (two catalogue statements);
// each with the process's peak resident set (VmHWM) as a counter;
// - a dry-run import of the worst single line the route's body limit admits ("a/a/a/..."), with
//   the peak resident set it adds beyond what the process held before it (the peak is reset
//   through /proc/self/clear_refs first).
//
// The catalogue is generated with SQL into a temporary folder on each run.

#include "services/playlists/playlists.hpp"
#include "api/routes.hpp"
#include "services/playlists/playlist_import.hpp"
#include "services/playlists/playlist_order.hpp"
#include "services/user_data/journalled_write.hpp"
#include "storage/database.hpp"
#include "storage/sync/sync_signals.hpp"

#include "support.hpp"

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

namespace {

using namespace tarnwick;
using util::Uuid;

const Uuid kAccount = *Uuid::parse("e0000000-0000-4000-8000-000000000001");
const Uuid kLong = *Uuid::parse("d1000000-0000-4000-8000-000000000001");

// After the owned library of bench::generated_database.
constexpr std::string_view kGenerate = R"SQL(
WITH RECURSIVE s(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM s WHERE n < 99999)
INSERT INTO track (id, library_id, relative_path, file_size, file_modified_at, quick_hash,
                   full_hash, title, artist_display, duration_ms, is_available, created_at,
                   updated_at)
  SELECT printf('b0000000-0000-4000-8000-%012x', n), 'f0000000-0000-4000-8000-000000000001',
         'Artist ' || (n % 500) || '/Album ' || (n % 5000) || '/' || printf('%02d', n % 20) ||
         ' Track ' || n || '.flac', 1, 1, printf('%064x', n), printf('%064x', n),
         'Title ' || n, 'Artist ' || (n % 500), 200000, 1, 1, 1 FROM s;
WITH RECURSIVE s(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM s WHERE n < 999)
INSERT INTO playlist (id, owner_user_id, name, public, created_at, updated_at)
  SELECT printf('d0000000-0000-4000-8000-%012x', n), 'e0000000-0000-4000-8000-000000000001',
         'List ' || n, 0, n, n FROM s;
WITH RECURSIVE s(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM s WHERE n < 99999)
INSERT INTO playlist_track (playlist_id, track_id, position, added_at)
  SELECT printf('d0000000-0000-4000-8000-%012x', n / 100),
         printf('b0000000-0000-4000-8000-%012x', (n * 7919) % 100000), n % 100, 1 FROM s;
INSERT INTO playlist (id, owner_user_id, name, public, created_at, updated_at)
  VALUES ('d1000000-0000-4000-8000-000000000001', 'e0000000-0000-4000-8000-000000000001',
          'Long', 0, 1, 1);
WITH RECURSIVE s(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM s WHERE n < 9999)
INSERT INTO playlist_track (playlist_id, track_id, position, added_at)
  SELECT 'd1000000-0000-4000-8000-000000000001',
         printf('b0000000-0000-4000-8000-%012x', (n * 31) % 100000), n, 1 FROM s;
COMMIT;
ANALYZE;
)SQL";

struct Fixture {
    Fixture() : dir("tw-bench-playlists-") {
        state.db = bench::generated_database(dir.path / "tarnwick.db", 4, kGenerate);
        state.sync_notices = std::make_shared<storage::sync::SyncNotices>();
        // 10,000 Windows-style lines of about 500 bytes: a path with a long folder prefix that
        // resolves by its tail, every tenth entry a file name no track has, with an EXTINF.
        const std::string padding(400, 'x');
        for (int n = 0; n < 10000; ++n) {
            const int t = (n * 13) % 100000;
            file += "#EXTINF:200,Artist " + std::to_string(t % 500) + " - Title " +
                    std::to_string(t) + "\n";
            file += "D:\\" + padding + "\\Artist " + std::to_string(t % 500) + "\\Album " +
                    std::to_string(t % 5000) + "\\";
            file += n % 10 == 0 ? "renamed " + std::to_string(t) + ".mp3\n"
                                : (t % 20 < 10 ? "0" : "") + std::to_string(t % 20) + " Track " +
                                      std::to_string(t) + ".flac\n";
        }
    }
    bench::BenchDir dir;
    state::AppState state;
    std::string file;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

double peak_rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) {
            return std::stod(line.substr(6));
        }
    }
    return 0;
}

void BM_ListThousandPlaylists(benchmark::State& state) {
    auto& f = fixture();
    std::size_t songs = 0;
    for (auto _ : state) {
        const auto items = services::playlists::load_playlists(*f.state.db, kAccount);
        songs = 0;
        for (const auto& item : items) {
            songs += item.songs.size();
        }
        benchmark::DoNotOptimize(songs);
    }
    state.counters["songs"] = static_cast<double>(songs);
    state.counters["peak_rss_kib"] = peak_rss_kib();
}
BENCHMARK(BM_ListThousandPlaylists)->Unit(benchmark::kMillisecond);

void BM_MoveInTenThousandEntries(benchmark::State& state) {
    auto& f = fixture();
    std::uint64_t from = 0;
    for (auto _ : state) {
        const services::playlists::OrderChange change{services::playlists::Move{from, 9999 - from},
                                                      std::nullopt};
        const auto item = services::playlists::rewrite_order(
            f.state, services::user_data::Operation{kAccount, Uuid::v4(), std::nullopt}, kLong,
            change, std::nullopt, services::playlists::intent(kLong, change, std::nullopt));
        benchmark::DoNotOptimize(item.songs.size());
        from = (from + 1) % 100;
    }
    state.counters["peak_rss_kib"] = peak_rss_kib();
}
BENCHMARK(BM_MoveInTenThousandEntries)->Unit(benchmark::kMillisecond);

void BM_ImportTenThousandLines(benchmark::State& state) {
    auto& f = fixture();
    std::uint64_t resolved = 0;
    for (auto _ : state) {
        services::playlists::ImportRequest request;
        request.name = "Imported";
        request.body = f.file;
        request.dry_run = true;
        const auto outcome = services::playlists::import_playlist_file(
            f.state, services::user_data::Operation{kAccount, Uuid::v4(), std::nullopt}, request);
        resolved = outcome.resolved;
    }
    state.counters["resolved"] = static_cast<double>(resolved);
    state.counters["file_bytes"] = static_cast<double>(f.file.size());
    state.counters["peak_rss_kib"] = peak_rss_kib();
}
BENCHMARK(BM_ImportTenThousandLines)->Unit(benchmark::kMillisecond);

double status_kib(std::string_view field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field)) {
            return std::stod(line.substr(field.size()));
        }
    }
    return 0;
}

void BM_ImportWorstLine(benchmark::State& state) {
    auto& f = fixture();
    std::string body = "#PLAYLIST:x\n";
    while (body.size() + 2 <= api::playlist_import_body_limit) {
        body += "a/";
    }
    double added_kib = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::ofstream("/proc/self/clear_refs") << "5";
        const double before = status_kib("VmRSS:");
        state.ResumeTiming();
        services::playlists::ImportRequest request;
        request.body = body;
        request.dry_run = true;
        const auto outcome = services::playlists::import_playlist_file(
            f.state, services::user_data::Operation{kAccount, Uuid::v4(), std::nullopt}, request);
        benchmark::DoNotOptimize(outcome.unresolved.size());
        added_kib = std::max(added_kib, status_kib("VmHWM:") - before);
    }
    state.counters["body_bytes"] = static_cast<double>(body.size());
    state.counters["peak_added_kib"] = added_kib;
}
BENCHMARK(BM_ImportWorstLine)->Unit(benchmark::kMillisecond);

} // namespace
