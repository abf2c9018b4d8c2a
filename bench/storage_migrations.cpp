// Time to apply every migration to an empty database file, and the cost of one natural-order
// comparison.

#include "storage/collation.hpp"
#include "storage/migrations.hpp"
#include "storage/pool.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

using namespace tarnwick::storage;

void BM_ApplyAllMigrations(benchmark::State& state) {
    auto dir = std::filesystem::temp_directory_path() /
               ("tw-bench-migrations-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto file = dir / "tarnwick.db";
    PoolOptions options;
    options.path = file;
    for (auto _ : state) {
        state.PauseTiming();
        for (const char* suffix : {"", "-wal", "-shm"}) {
            std::filesystem::remove(file.string() + suffix);
        }
        state.ResumeTiming();
        // The connection boot migrates on: write-ahead log and normal synchronisation.
        auto connection = open_connection(options);
        run_migrations(*connection);
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ApplyAllMigrations)->Unit(benchmark::kMillisecond);

void BM_NaturalOrderCompare(benchmark::State& state) {
    const std::string left = "Disc 2 - 07 Track Name (Remastered).flac";
    const std::string right = "disc 2 - 10 Track Name (Remastered).flac";
    for (auto _ : state) {
        benchmark::DoNotOptimize(compare_natural(left, right));
    }
}
BENCHMARK(BM_NaturalOrderCompare);

void BM_NaturalOrderCompareAccented(benchmark::State& state) {
    const std::string left = "\xC3\x89tude n\xC2\xB0 12 \xE2\x80\x94 Chopin";
    const std::string right = "\xC3\xA9tude n\xC2\xB0 12 \xE2\x80\x94 chopin";
    for (auto _ : state) {
        benchmark::DoNotOptimize(compare_natural(left, right));
    }
}
BENCHMARK(BM_NaturalOrderCompareAccented);

} // namespace
