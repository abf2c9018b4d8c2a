// The derivation a finished scan runs (sort names, the library's derived rows and summaries, the
// owed count settled), of both libraries of the generated catalogue (bench_catalogue.hpp: two
// libraries of 100,000 tracks, 1,000,000 plays), migrated to this build first. The catalogue
// leaves its libraries owing a derivation; a library a scan built owes none, and the mixes and
// similar songs read their kept counts only then. Counters: seconds (both libraries, one after
// the other, the migration not included).
//
// With TW_BENCH_DERIVE_FILE=path it derives that database in place instead of a copy of its own:
// bench/size_report.sh runs it on the server's copy before starting the server, so the reads over
// HTTP see the libraries as a scan leaves them.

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
    double seconds = 0;
    for (auto _ : state) {
        const auto db = opened(file);
        const auto start = std::chrono::steady_clock::now();
        derive_libraries(db);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["seconds"] = seconds;
}
BENCHMARK(BM_DeriveLibraries)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace
