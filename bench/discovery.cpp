// Discovery reads on the generated catalogue of bench_catalogue.hpp: the mix listing, each mix
// kind, similar songs at 500 and the statistics of each period, as p50/p99 counters in
// milliseconds. "now" is the midnight after the generated listens' last day (kPlaysNow). With
// TW_BENCH_PLANS=1 the query plans of the mix, statistics and similar songs statements are
// printed first. With TW_BENCH_CONNECTIONS=N (N > 1) the mixes and similar songs rows run their
// read from N threads at once, each on its own connection, and report the p50/p99 of all calls;
// TW_BENCH_WARM=1 makes one untimed round first (see `measured`).

#include "bench_catalogue.hpp"

#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "remote/enrichment/similar_songs.hpp"
#include "services/app_state.hpp"
#include "services/discovery/mixes.hpp"
#include "services/discovery/statistics.hpp"

namespace {

using namespace tarnwick;
using namespace tarnwick::bench;

constexpr std::int64_t kNow = kPlaysNow;

const storage::mixes::MixKind kKinds[] = {
    storage::mixes::MixKind::most_played(),          storage::mixes::MixKind::never_played(),
    storage::mixes::MixKind::forgotten_favourites(), storage::mixes::MixKind::recently_added(),
    storage::mixes::MixKind::of_genre("genre 7"),    storage::mixes::MixKind::of_decade(1990),
};

// The catalogue behind a pool of `connections()` connections, for the concurrent runs.
const storage::Database& pooled() {
    static const storage::Database db = [] {
        storage::PoolOptions options;
        options.path = catalogue().acquire()->path();
        options.max_connections = connections();
        options.acquire_timeout = std::chrono::seconds(120);
        return storage::Database(std::make_shared<storage::Pool>(options));
    }();
    return db;
}

// One call per iteration on the one-connection catalogue, or `connections()` calls at once.
// With TW_BENCH_WARM=1 one untimed round comes first, so that every connection's page cache
// holds what the read needs, as a server's pooled connections do after their first requests.
void measured(benchmark::State& state,
              const std::function<std::size_t(const storage::Database&)>& read) {
    const std::size_t threads = connections();
    const bool warm = std::getenv("TW_BENCH_WARM") != nullptr;
    if (threads == 1) {
        if (warm) {
            read(catalogue());
        }
        timed(state, [&] { return read(catalogue()); });
        return;
    }
    if (warm) {
        std::vector<std::thread> running;
        for (std::size_t i = 0; i < threads; ++i) {
            running.emplace_back([&] { read(pooled()); });
        }
        for (auto& thread : running) {
            thread.join();
        }
    }
    timed_at_once(state, threads, [&] { return read(pooled()); });
}

void BM_ListMixes(benchmark::State& state) {
    measured(state, [](const storage::Database& db) {
        return services::discovery::mixes::list_mixes(db, kAccount, {}, kNow).size();
    });
}
BENCHMARK(BM_ListMixes)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_Mix(benchmark::State& state) {
    // The selection alone (an empty mix would answer 404 through load_mix: every generated track
    // has listens, so never-played holds none); the song load is BM_LoadSongs500's.
    const auto& kind = kKinds[state.range(0)];
    state.SetLabel(storage::mixes::mix_id(kind));
    services::discovery::mixes::MixOptions options;
    options.limit = 100;
    measured(state, [&](const storage::Database& db) {
        auto conn = db.acquire();
        return services::discovery::mixes::build_mixes(*conn, kAccount, kind, options, kNow).size();
    });
}
BENCHMARK(BM_Mix)->Unit(benchmark::kMillisecond)->DenseRange(0, 5)->Iterations(10);

void BM_SimilarSongs500(benchmark::State& state) {
    measured(state, [](const storage::Database& db) {
        services::AppState app;
        app.db = std::make_shared<storage::Database>(db);
        app.config = std::make_shared<config::Config>();
        return remote::enrichment::artist_enrichment::similar_songs(app, kAccount, id_of('a', 43), 500).size();
    });
}
BENCHMARK(BM_SimilarSongs500)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_Stats(benchmark::State& state) {
    const auto period = static_cast<services::discovery::StatsPeriod>(state.range(0));
    state.SetLabel(std::string(services::discovery::stats_period_text(period)));
    timed(state, [&] {
        return services::discovery::statistics::listening_stats(catalogue(), kAccount, period, 0, 50, kNow)
            .top_tracks.size();
    });
}
BENCHMARK(BM_Stats)->Unit(benchmark::kMillisecond)->DenseRange(0, 3)->Iterations(10);

void run_each_read() {
    services::discovery::mixes::list_mixes(catalogue(), kAccount, {}, kNow);
    services::discovery::statistics::listening_stats(catalogue(), kAccount, services::discovery::StatsPeriod::Days30, 0, 50, kNow);
    services::AppState app;
    app.db = std::make_shared<storage::Database>(catalogue());
    app.config = std::make_shared<config::Config>();
    remote::enrichment::artist_enrichment::similar_songs(app, kAccount, id_of('a', 43), 500);
}

const bool kPlansPrinted = [] {
    bench::print_plans(run_each_read);
    return true;
}();

} // namespace
