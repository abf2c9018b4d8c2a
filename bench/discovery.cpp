// Discovery reads on a copy of the generated catalogue of bench_catalogue.hpp, each library
// derived as a finished scan leaves it: the mix listing (kept, and selected afresh), each mix
// kind, similar songs at 500 (seeded by an artist, an album and a track) and the statistics of
// each period, as p50/p99 counters in milliseconds. "now" is the midnight after the generated
// listens' last day (kPlaysNow). With TW_BENCH_PLANS=1 the query plans of the mix, statistics
// and similar songs statements are printed first. With TW_BENCH_CONNECTIONS=N (N > 1) the mixes
// and similar songs rows run their read from N threads at once, each on its own connection, and
// report the p50/p99 of all calls; TW_BENCH_WARM=1 makes one untimed round first (see
// `measured`).

#include "bench_catalogue.hpp"
#include "support.hpp"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "remote/enrichment/similar_songs.hpp"
#include "services/discovery/mixes.hpp"
#include "services/scrobbling/scrobble_enqueue.hpp"
#include "services/statistics/statistics.hpp"
#include "services/statistics/statistics_kept.hpp"
#include "state/app_state.hpp"

namespace {

using namespace tarnwick;
using namespace tarnwick::bench;

constexpr std::int64_t kNow = kPlaysNow;

const storage::mixes::MixKind kKinds[] = {
    storage::mixes::MixKind::most_played(),          storage::mixes::MixKind::never_played(),
    storage::mixes::MixKind::forgotten_favourites(), storage::mixes::MixKind::recently_added(),
    storage::mixes::MixKind::of_genre("genre 7"),    storage::mixes::MixKind::of_decade(1990),
};

std::filesystem::path scratch() {
    static const BenchDir dir("tw-bench-discovery-");
    return dir.path;
}

// A copy of the catalogue migrated to this build and with each library as a finished scan
// leaves it (derived, owing nothing), behind one connection so that the plans see every
// statement.
const storage::Database& derived() {
    static const storage::Database db = [] {
        auto out = migrated_copy(scratch() / "discovery.db");
        derive_libraries(out);
        return out;
    }();
    return db;
}

// The derived copy behind a pool of `connections()` connections, for the concurrent runs.
const storage::Database& pooled() {
    static const storage::Database db = [] {
        derived();
        return pooled_copy(scratch() / "discovery.db");
    }();
    return db;
}

void run_each_read();

// The plans are printed by the first benchmark that runs, not while the program's statics are
// set up: the derivation reads statics of other files.
void plans_once() {
    static std::once_flag once;
    std::call_once(once, [] { bench::print_plans(derived(), run_each_read); });
}

// One call per iteration on the one-connection catalogue, or `connections()` calls at once.
// With TW_BENCH_WARM=1 one untimed round comes first, so that every connection's page cache
// holds what the read needs, as a server's pooled connections do after their first requests.
void measured(benchmark::State& state,
              const std::function<std::size_t(const storage::Database&)>& read) {
    plans_once();
    const std::size_t threads = connections();
    const bool warm = std::getenv("TW_BENCH_WARM") != nullptr;
    if (threads == 1) {
        if (warm) {
            read(derived());
        }
        timed(state, [&] { return read(derived()); });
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

// The listing as the server answers it (0: remembered until a write to what it read or a time
// edge, so all calls but the first take the kept answer), and selected afresh by every call (1).
void BM_ListMixes(benchmark::State& state) {
    const auto source = state.range(0) == 0 ? services::discovery::Source::Kept
                                            : services::discovery::Source::Fresh;
    state.SetLabel(state.range(0) == 0 ? "kept" : "afresh");
    measured(state, [&](const storage::Database& db) {
        return services::discovery::list_mixes(db, kAccount, {}, kNow, source).size();
    });
}
BENCHMARK(BM_ListMixes)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_Mix(benchmark::State& state) {
    // The selection alone (an empty mix would answer 404 through load_mix: every generated track
    // has listens, so never-played holds none); the song load is BM_LoadSongs500's.
    const auto& kind = kKinds[state.range(0)];
    state.SetLabel(storage::mixes::mix_id(kind));
    services::discovery::MixOptions options;
    options.limit = 100;
    measured(state, [&](const storage::Database& db) {
        auto conn = db.acquire();
        return services::discovery::build_mixes(*conn, kAccount, kind, options, kNow).size();
    });
}
BENCHMARK(BM_Mix)->Unit(benchmark::kMillisecond)->DenseRange(0, 5)->Iterations(10);

// The seed by artist (43, album artist of eight albums), by one of its albums and by one of its
// tracks: each stands for the same artist, so the three differ only in how the seed is found.
struct SimilarSeed {
    const char* label;
    Uuid id;
};
const SimilarSeed kSimilarSeeds[] = {
    {"artist", id_of('a', 43)}, {"album", id_of('b', 21)}, {"track", id_of('c', 21)}};

void BM_SimilarSongs500(benchmark::State& state) {
    const auto& seed = kSimilarSeeds[state.range(0)];
    state.SetLabel(seed.label);
    measured(state, [&](const storage::Database& db) {
        state::AppState app;
        app.db = std::make_shared<storage::Database>(db);
        app.config = std::make_shared<config::Config>();
        return remote::enrichment::similar_songs(app, kAccount, seed.id, 500).size();
    });
}
BENCHMARK(BM_SimilarSongs500)->Unit(benchmark::kMillisecond)->DenseRange(0, 2)->Iterations(10);

// The second argument: 0 the first read after a play (a listen of a track every window holds,
// reported through the play writer an hour before "now"), 1 a repeated read, 2 the first read
// after a star elsewhere (the songs and albums shown are read afresh), 3 the first read after a
// play was deleted (one reported and then taken out again, which changes no answer: the window's
// kept counts are made again from its plays).
void BM_Stats(benchmark::State& state) {
    const auto period = static_cast<services::statistics::StatsPeriod>(state.range(0));
    const std::int64_t after = state.range(1);
    const char* const labels[] = {" after a play", " repeated", " after a star",
                                  " after a deleted play"};
    state.SetLabel(std::string(services::statistics::stats_period_text(period)) + labels[after]);
    plans_once();
    std::int64_t writes = 0;
    const auto play = [&] {
        const auto& db = derived();
        const auto guard = storage::write_lock(db);
        auto tx = storage::begin_immediate(db);
        services::scrobbling::record_play(*tx, kAccount, played_track(999'999), true,
                                          kNow - 3'600'000 + ++writes, Uuid::v7(), std::nullopt,
                                          std::nullopt);
        tx.commit();
    };
    const std::function<void()> before = [&] {
        if (after == 0) {
            play();
            return;
        }
        if (after == 3) {
            play();
            derived().acquire()->exec(
                "DELETE FROM play_event WHERE rowid=(SELECT MAX(rowid) FROM play_event)");
            return;
        }
        auto conn = derived().acquire();
        conn->exec(++writes % 2 == 1
                       ? "INSERT INTO user_star (user_id, entity_type, entity_id, starred_at) "
                         "SELECT '" +
                             kAccount.to_string() + "', 'track', MAX(id), 1 FROM track"
                       : "DELETE FROM user_star WHERE entity_id=(SELECT MAX(id) FROM track)");
    };
    const auto read = [&] {
        return services::statistics::listening_stats(derived(), kAccount, period, 0, 50, kNow)
            .top_tracks.size();
    };
    read(); // what the reads after it keep
    timed(state, read, after == 1 ? std::function<void()>{} : before);
    // What the windows' kept counts hold, every window read so far together.
    state.counters["kept_MB"] =
        static_cast<double>(services::statistics::kept_bytes(derived())) / 1e6;
}
BENCHMARK(BM_Stats)
    ->Unit(benchmark::kMillisecond)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1, 2, 3}})
    ->Iterations(10);

void run_each_read() {
    services::discovery::list_mixes(derived(), kAccount, {}, kNow);
    services::statistics::listening_stats(derived(), kAccount,
                                          services::statistics::StatsPeriod::Days30, 0, 50, kNow);
    state::AppState app;
    app.db = std::make_shared<storage::Database>(derived());
    app.config = std::make_shared<config::Config>();
    for (const auto& seed : kSimilarSeeds) {
        remote::enrichment::similar_songs(app, kAccount, seed.id, 500);
    }
}

} // namespace
