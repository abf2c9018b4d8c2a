// The derivation a finished scan runs (rederive_beside_writers: sort names, the library's derived
// rows and summaries, the owed count settled), of both libraries of the generated catalogue
// (bench_catalogue.hpp: two libraries of 100,000 tracks, 1,000,000 plays), migrated to this build
// first. The catalogue already ends as a scan and its derivation leave it, owing nothing.
// - BM_DeriveAfterFirstScan: every derived row taken away first (album credits, role counts, the
//   artist search rows, the per-year and per-genre counts, the artist-name summaries), as the
//   first scan of a library leaves it before its derivation: what that derivation costs, the
//   window in which the mixes and similar songs take their slow path.
// - BM_DeriveLibraries: each library marked owing and derived again, as a rescan that changed
//   little leaves it (the derivation finds almost nothing to write).
// Counters: seconds (both libraries, one after the other, the migration not included), and the
// album credits and role counts the derivation left.
//
// With TW_BENCH_DERIVE_FILE=path, BM_DeriveLibraries derives that database in place instead of a
// copy of its own: bench/size_report.sh runs it on the server's copy before starting the server.

#include "bench_catalogue.hpp"
#include "support.hpp"

namespace {

using namespace tarnwick;
using namespace tarnwick::bench;

storage::Database opened(const std::filesystem::path& file) {
    storage::PoolOptions options;
    options.path = file;
    options.max_connections = 1;
    options.acquire_timeout = std::chrono::seconds(120);
    storage::Database out(std::make_shared<storage::Pool>(options));
    out.migrate();
    return out;
}

// Marks both libraries owing (each writer of a scan does), then runs `before` in the same
// transaction.
void owing(const storage::Database& db, const char* before) {
    const auto guard = storage::write_lock(db);
    auto tx = storage::begin_immediate(db);
    tx->exec("UPDATE library SET derivations_owed = derivations_owed + 1");
    tx->exec(before);
    tx.commit();
}

void derive_timed(benchmark::State& state, const std::filesystem::path& file, const char* before) {
    double seconds = 0;
    for (auto _ : state) {
        const auto db = opened(file);
        owing(db, before);
        const auto start = std::chrono::steady_clock::now();
        derive_as_a_scan_does(db);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        auto conn = db.acquire();
        state.counters["album_credits"] = static_cast<double>(
            conn->prepare("SELECT COUNT(*) FROM album_participant").scalar_int().value_or(0));
        state.counters["role_counts"] = static_cast<double>(
            conn->prepare("SELECT COUNT(*) FROM artist_role_stats").scalar_int().value_or(0));
        state.counters["owing"] = static_cast<double>(
            conn->prepare("SELECT COUNT(*) FROM library WHERE derivations_owed <> 0")
                .scalar_int()
                .value_or(0));
    }
    state.counters["seconds"] = seconds;
}

void BM_DeriveAfterFirstScan(benchmark::State& state) {
    const BenchDir scratch("tw-bench-derive-");
    const auto file = scratch.path / "derive.db";
    migrated_copy(file);
    derive_timed(state, file,
                 "DELETE FROM album_participant; DELETE FROM artist_role_stats; DELETE FROM "
                 "artist_fts; DELETE FROM library_year_tracks; DELETE FROM genre_tracks; DELETE "
                 "FROM artist_name_genre; DELETE FROM artist_name_years;");
}
BENCHMARK(BM_DeriveAfterFirstScan)->Unit(benchmark::kSecond)->Iterations(1);

void BM_DeriveLibraries(benchmark::State& state) {
    const char* given = std::getenv("TW_BENCH_DERIVE_FILE");
    std::optional<BenchDir> scratch;
    std::filesystem::path file;
    if (given != nullptr && *given != '\0') {
        file = given;
    } else {
        scratch.emplace("tw-bench-derive-");
        file = scratch->path / "derive.db";
        migrated_copy(file);
    }
    derive_timed(state, file, "SELECT 1");
}
BENCHMARK(BM_DeriveLibraries)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace
