// The artist page with three providers' cached answers (every artist name of the generated
// catalogue with a row per provider and 50 neighbours each) and similar songs, on the generated
// catalogue of bench_catalogue.hpp (200,000 tracks, 1,000,000 plays). Each benchmark reports
// p50/p99 in milliseconds, the rows it returned and the statements one call ran. With
// TW_BENCH_PLANS=1 the query plans of the statements are printed first.

#include "bench_catalogue.hpp"

#include "api/catalog/artist_enrichment.hpp"
#include "remote/enrichment/providers.hpp"
#include "remote/enrichment/similar_songs.hpp"

namespace {

using namespace tarnwick;
using namespace tarnwick::bench;

// The cached answers, written once (idempotent) into this benchmark's own copy of the catalogue,
// so the shared one stays as generated.
constexpr const char* kCache = R"SQL(
BEGIN;
INSERT OR IGNORE INTO metadata_artist (provider, name_canonical, outcome, bio_summary, bio_full,
                                       fetched_at, expires_at)
  SELECT p.name, a.canonical_name, 'hit', 'summary', 'full', 1, 9000000000000
  FROM artist a, (SELECT 'lastfm' AS name UNION SELECT 'deezer' UNION SELECT 'theaudiodb') p;
WITH RECURSIVE r(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM r WHERE k < 49)
INSERT OR IGNORE INTO metadata_artist_similar (provider, name_canonical, rank, similar_name,
                                               similar_canonical, score)
  SELECT m.provider, m.name_canonical, r.k, 'Artist ' || ((a.rowid * 31 + r.k * 97) % 5000),
         'artist ' || ((a.rowid * 31 + r.k * 97) % 5000), 1.0 - r.k / 100.0
  FROM metadata_artist m JOIN artist a ON a.canonical_name = m.name_canonical, r;
COMMIT;
)SQL";

// A copy of the generated catalogue in $TMPDIR/tw-bench-enrichment-v1/, one connection.
const storage::Database& own_catalogue() {
    static const storage::Database db = [] {
        catalogue();
        const auto dir = std::filesystem::temp_directory_path() / "tw-bench-enrichment-v1";
        if (!std::filesystem::exists(dir / "tarnwick.db")) {
            std::filesystem::create_directories(dir);
            auto source = catalogue().acquire();
            source->exec("VACUUM INTO '" + (dir / "tarnwick.db").string() + "'");
        }
        storage::PoolOptions options;
        options.path = dir / "tarnwick.db";
        options.max_connections = 1;
        options.acquire_timeout = std::chrono::seconds(30);
        storage::Database copy(std::make_shared<storage::Pool>(options));
        copy.acquire()->exec(kCache);
        return copy;
    }();
    return db;
}

state::AppState& app_state(bool enrichment) {
    static state::AppState with = [] {
        state::AppState state;
        state.db = std::make_shared<storage::Database>(own_catalogue());
        state.config = std::make_shared<config::Config>();
        state.services = services::build_domain_services(*state.config);
        config::MetadataSettings settings;
        settings.providers = {config::MetadataProvider::LastFm, config::MetadataProvider::Deezer,
                              config::MetadataProvider::TheAudioDb};
        settings.lastfm_key = "k";
        settings.theaudiodb_key = "k";
        settings.lastfm_url = "http://127.0.0.1:9/2.0/";
        settings.deezer_url = "http://127.0.0.1:9";
        settings.theaudiodb_url = "http://127.0.0.1:9/api";
        // No lanes: every answer is fresh, and nothing would run a lookup.
        remote::set_metadata_providers(
            *state.remote, remote::enrichment::metadata_providers_from_config(
                               *state.db, settings, std::filesystem::temp_directory_path()));
        return state;
    }();
    static state::AppState without = [] {
        state::AppState state;
        state.db = std::make_shared<storage::Database>(own_catalogue());
        state.config = std::make_shared<config::Config>();
        state.services = services::build_domain_services(*state.config);
        return state;
    }();
    return enrichment ? with : without;
}

int statements_of(const std::function<void()>& call) {
    int count = 0;
    {
        auto conn = own_catalogue().acquire();
        sqlite3_trace_v2(
            conn->handle(), SQLITE_TRACE_STMT,
            [](unsigned, void* context, void*, void*) {
                ++*static_cast<int*>(context);
                return 0;
            },
            &count);
    }
    call();
    auto conn = own_catalogue().acquire();
    sqlite3_trace_v2(conn->handle(), 0, nullptr, nullptr);
    return count;
}

void BM_ArtistPageThreeProviders(benchmark::State& state) {
    auto& app = app_state(true);
    long n = 0;
    const auto read = [&] {
        const auto page = api::catalog::artist_detail(app, kAccount, id_of('a', (n++ * 37) % 5000));
        return page.enrichment.similar ? page.enrichment.similar->artists.size() : 0;
    };
    state.counters["statements"] = statements_of([&] { read(); });
    print_plans(own_catalogue(), [&] { read(); });
    timed(state, read);
}
BENCHMARK(BM_ArtistPageThreeProviders)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_SimilarSongsLocal50(benchmark::State& state) {
    auto& app = app_state(false);
    long n = 0;
    const auto read = [&] {
        return remote::enrichment::similar_songs(app, kAccount, id_of('a', (n++ * 37) % 5000), 50)
            .size();
    };
    state.counters["statements"] = statements_of([&] { read(); });
    print_plans(own_catalogue(), [&] { read(); });
    timed(state, read);
}
BENCHMARK(BM_SimilarSongsLocal50)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SimilarSongsProviders500(benchmark::State& state) {
    auto& app = app_state(true);
    long n = 0;
    const auto read = [&] {
        return remote::enrichment::similar_songs(app, kAccount, id_of('a', (n++ * 37) % 5000), 500)
            .size();
    };
    state.counters["statements"] = statements_of([&] { read(); });
    timed(state, read);
}
BENCHMARK(BM_SimilarSongsProviders500)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
