// The quality reads at size: library 0 of the shared catalogue (100,000 tracks, 98,000 of them
// available) given codecs, sample rates and bit depths, and a measurement for most of its
// lossless files in every outcome, some of another content. Timed: the library summary, pages
// of 100 and 500 of the worst-first list for each verdict filter (and none), and one track's
// detail; p50/p99 per call. With TW_BENCH_PLANS=1 the query plans of their statements are
// printed.
//
// The quality catalogue is a copy of the shared one, made once into
// $TMPDIR/tw-bench-quality-reads-v1/ and reused (delete the folder to regenerate).

#include "bench_catalogue.hpp"

#include "quality/reads.hpp"
#include "state/app_state.hpp"

namespace {

using namespace tarnwick;
using namespace std::chrono_literals;

// Tracks n of library 0 are the even ones. Per n % 20: 0-1 MP3, 2 AAC without a bit depth,
// 3 Opus, 4 a codec the analysis does not know, the rest FLAC (every fifth at 96 kHz and 24
// bits). Lossless files are measured unless n % 23 = 0; of those, n % 31 = 0 is unreadable,
// n % 37 = 0 silent, n % 41 = 0 measured from another content, and the walls spread from
// 15 kHz to 48 kHz, no wall for one in three.
constexpr const char* kQualityData = R"SQL(
BEGIN;
UPDATE track SET
  codec = CASE WHEN rowid % 20 < 2 THEN 'MP3' WHEN rowid % 20 = 2 THEN 'AAC'
               WHEN rowid % 20 = 3 THEN 'Opus' WHEN rowid % 20 = 4 THEN 'DSD' ELSE 'FLAC' END,
  sample_rate = CASE WHEN rowid % 5 = 0 THEN 96000 ELSE 44100 END,
  bit_depth = CASE WHEN rowid % 20 < 4 THEN NULL WHEN rowid % 5 = 0 THEN 24 ELSE 16 END;
INSERT INTO track_quality (track_id, full_hash, version, decoder, outcome, cutoff_hz, wall_db,
                           effective_bits, spectrum, failure, analyzed_at)
  SELECT id,
         CASE WHEN rowid % 41 = 0 THEN 'stale' ELSE full_hash END,
         1, printf('%064d', 0),
         CASE WHEN rowid % 31 = 0 THEN 'unreadable' WHEN rowid % 37 = 0 THEN 'silent'
              ELSE 'measured' END,
         CASE WHEN rowid % 31 = 0 OR rowid % 37 = 0 OR rowid % 3 = 0 THEN NULL
              ELSE 15000 + (rowid * 7919) % 33000 END,
         CASE WHEN rowid % 31 = 0 OR rowid % 37 = 0 THEN NULL ELSE 42.5 END,
         CASE WHEN rowid % 31 = 0 OR rowid % 37 = 0 THEN NULL
              WHEN rowid % 7 = 0 THEN 16 ELSE bit_depth END,
         CASE WHEN rowid % 31 = 0 OR rowid % 37 = 0 THEN NULL ELSE randomblob(256) END,
         CASE WHEN rowid % 31 = 0 THEN 'decode' END,
         1700000000000 + rowid
  FROM track WHERE codec IN ('FLAC') AND rowid % 23 <> 0;
COMMIT;
ANALYZE;
)SQL";

const storage::Database& quality_catalogue() {
    static const storage::Database db = [] {
        storage::PoolOptions options;
        options.path = bench::catalogue_copy("tw-bench-quality-reads-v1", kQualityData,
                                             std::chrono::seconds(30));
        options.max_connections = 1;
        options.acquire_timeout = std::chrono::seconds(30);
        return storage::Database(std::make_shared<storage::Pool>(options));
    }();
    return db;
}

state::AppState app_state() {
    state::AppState state;
    state.db = std::make_shared<storage::Database>(quality_catalogue());
    state.services = std::make_shared<services::DomainServices>();
    state.services->quality = std::make_shared<services::QualityState>(1, 20s);
    return state;
}

const util::Uuid kLibrary = bench::id_of('f', 0);

void BM_QualitySummary(benchmark::State& state) {
    const auto app = app_state();
    bench::timed(state, [&] {
        const auto summary = quality::quality_summary(app, bench::kAccount, kLibrary);
        return static_cast<std::size_t>(summary.lossless + summary.measured);
    });
}
BENCHMARK(BM_QualitySummary)->Unit(benchmark::kMillisecond);

// range(0): the verdict filter, 9 for none; range(1): the page size; range(2): the offset.
void BM_QualityTracks(benchmark::State& state) {
    quality_catalogue();
    std::optional<storage::rows::QualityVerdict> verdict;
    if (state.range(0) < 9) {
        verdict = storage::rows::kAllVerdicts[static_cast<std::size_t>(state.range(0))];
    }
    state.SetLabel(verdict ? std::string(storage::rows::quality_verdict_text(*verdict)) : "all");
    bench::timed(state, [&] {
        return quality::quality_tracks(quality_catalogue(), bench::kAccount, kLibrary, verdict,
                                       std::nullopt, state.range(2), state.range(1))
            .size();
    });
}
BENCHMARK(BM_QualityTracks)
    ->ArgsProduct({{9, 0, 1, 2, 3, 4, 5, 6, 7, 8}, {100, 500}, {0}})
    ->Args({9, 100, 90000})
    ->Unit(benchmark::kMillisecond);

void BM_QualityTracksByCodec(benchmark::State& state) {
    bench::timed(state, [&] {
        return quality::quality_tracks(quality_catalogue(), bench::kAccount, kLibrary, std::nullopt,
                                       std::string("flac"), 0, 100)
            .size();
    });
}
BENCHMARK(BM_QualityTracksByCodec)->Unit(benchmark::kMillisecond);

void BM_TrackQuality(benchmark::State& state) {
    long n = 0;
    bench::timed(state, [&] {
        // Even tracks are library 0's, every fiftieth unavailable; step through the others so
        // that no one row stays cached hot.
        do {
            n = (n + 2 * 7919) % 200000;
        } while (n % 50 == 0);
        const auto detail =
            quality::track_quality(quality_catalogue(), bench::kAccount, bench::id_of('c', n));
        return detail.spectrum ? detail.spectrum->size() : std::size_t{0};
    });
}
BENCHMARK(BM_TrackQuality)->Unit(benchmark::kMillisecond);

const bench::BeforeBenchmarks kPlansPrinted([] {
    // Asked first: listing the benchmarks must not make their catalogue.
    if (!bench::plans_asked()) {
        return;
    }
    bench::print_plans(quality_catalogue(), [] {
        quality::quality_summary(app_state(), bench::kAccount, kLibrary);
        quality::quality_tracks(quality_catalogue(), bench::kAccount, kLibrary,
                                storage::rows::QualityVerdict::Padded, std::nullopt, 0, 100);
        quality::quality_tracks(quality_catalogue(), bench::kAccount, kLibrary, std::nullopt,
                                std::string("flac"), 0, 100);
        quality::track_quality(quality_catalogue(), bench::kAccount, bench::id_of('c', 2));
    });
});

} // namespace
