// The analysis pass's candidate pages over the 200,000-track catalogue with every track
// lossless: the first page, a page in the middle and a full walk, while nothing is measured yet,
// and the last (empty) page once everything is, as the end of each pass finds it.

#include "bench_catalogue.hpp"

#include "quality/analysis.hpp"

#include <limits>

namespace {

using namespace tarnwick;

// A copy of the shared catalogue with lossless codecs, so the shared file stays as other
// benchmarks expect it.
const storage::Database& lossless_catalogue() {
    static const storage::Database db = [] {
        const auto dir = std::filesystem::temp_directory_path() / "tw-bench-quality-v1";
        const auto file = dir / "tarnwick.db";
        if (!std::filesystem::exists(dir / "complete")) {
            std::filesystem::remove_all(dir);
            std::filesystem::create_directories(dir);
            bench::catalogue().acquire()->exec("VACUUM INTO '" + file.string() + "'");
        }
        storage::PoolOptions options;
        options.path = file;
        options.max_connections = 1;
        options.acquire_timeout = std::chrono::seconds(30);
        storage::Database copy(std::make_shared<storage::Pool>(options));
        copy.migrate();
        if (!std::filesystem::exists(dir / "complete")) {
            copy.acquire()->exec("UPDATE track SET codec = 'FLAC', sample_rate = 44100; ANALYZE;");
            std::FILE* marker = std::fopen((dir / "complete").c_str(), "w");
            if (marker != nullptr) {
                std::fclose(marker);
            }
        }
        return copy;
    }();
    return db;
}

void set_measured(bool measured) {
    auto conn = lossless_catalogue().acquire();
    conn->exec("DELETE FROM track_quality");
    if (measured) {
        conn->exec(
            "INSERT INTO track_quality (track_id, full_hash, version, decoder, outcome, "
            "analyzed_at) SELECT id, full_hash, 1, printf('%064d', 0), 'silent', 1 FROM track");
    }
}

std::size_t page_after(std::int64_t created_at, const std::string& id) {
    return quality::analysis_candidates_after(lossless_catalogue(), created_at, id,
                                              quality::kAnalysisPageSize)
        .size();
}

void BM_FirstPagePending(benchmark::State& state) {
    set_measured(false);
    bench::print_plans(lossless_catalogue(),
                       [] { page_after(std::numeric_limits<std::int64_t>::min(), ""); });
    bench::timed(state, [] { return page_after(std::numeric_limits<std::int64_t>::min(), ""); });
}
BENCHMARK(BM_FirstPagePending)->Unit(benchmark::kMillisecond);

void BM_MiddlePagePending(benchmark::State& state) {
    set_measured(false);
    bench::timed(state, [] { return page_after(100000, bench::id_text('c', 100000)); });
}
BENCHMARK(BM_MiddlePagePending)->Unit(benchmark::kMillisecond);

// Every page of one pass: what the pass spends on finding work.
void BM_WholeWalkPending(benchmark::State& state) {
    set_measured(false);
    bench::timed(state, [] {
        std::int64_t created_at = std::numeric_limits<std::int64_t>::min();
        std::string id;
        std::size_t total = 0;
        for (;;) {
            auto page = quality::analysis_candidates_after(lossless_catalogue(), created_at, id,
                                                           quality::kAnalysisPageSize);
            if (page.empty()) {
                return total;
            }
            total += page.size();
            created_at = page.back().created_at;
            id = page.back().id;
        }
    });
}
BENCHMARK(BM_WholeWalkPending)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_EmptyPageAllMeasured(benchmark::State& state) {
    set_measured(true);
    bench::timed(state, [] { return page_after(std::numeric_limits<std::int64_t>::min(), ""); });
    set_measured(false);
}
BENCHMARK(BM_EmptyPageAllMeasured)->Unit(benchmark::kMillisecond);

} // namespace
