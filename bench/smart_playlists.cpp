// Smart playlists on a generated catalogue: 100,000 tracks in one library, 5,000 artists (one
// credit per track), 50 genres, ratings, stars and 200,000 submitted plays of one account.
//
// - evaluation of an empty rule set and of a 20-condition one (one statement each);
// - the progress handler's own cost per call;
// - how long a statement runs when its step budget is 1,000,000 steps (time from start to stop);
// - listing 100 smart playlists (one statement, no evaluation);
// - the heap the summary cache takes at 10,000 entries.
//
// The catalogue is generated with SQL into a temporary folder on each run.

#include "services/playlists/smart_playlists.hpp"
#include "services/playlists/smart_evaluation.hpp"
#include "state/app_state.hpp"
#include "storage/database.hpp"
#include "storage/migrations.hpp"
#include "util/service_error.hpp"

#include "support.hpp"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <filesystem>
#include <memory>

namespace {

using namespace tarnwick;
using util::Uuid;

const Uuid kAccount = *Uuid::parse("e0000000-0000-4000-8000-000000000001");

// After the owned library of bench::generated_database.
constexpr std::string_view kGenerate = R"SQL(
WITH RECURSIVE s(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM s WHERE n < 4999)
INSERT INTO artist (id, library_id, name, canonical_name, created_at, updated_at)
  SELECT printf('a0000000-0000-4000-8000-%012x', n), 'f0000000-0000-4000-8000-000000000001',
         'Artist ' || n, 'artist ' || n, 1, 1 FROM s;
WITH RECURSIVE s(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM s WHERE n < 49)
INSERT INTO genre (id, library_id, name, canonical_name, created_at)
  SELECT printf('c0000000-0000-4000-8000-%012x', n), 'f0000000-0000-4000-8000-000000000001',
         'Genre ' || n, 'genre ' || n, 1 FROM s;
WITH RECURSIVE s(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM s WHERE n < 99999)
INSERT INTO track (id, library_id, relative_path, file_size, file_modified_at, quick_hash,
                   full_hash, title, album_title, artist_display, year, duration_ms, bitrate,
                   is_available, created_at, updated_at)
  SELECT printf('b0000000-0000-4000-8000-%012x', n), 'f0000000-0000-4000-8000-000000000001',
         'dir/' || n || CASE n % 3 WHEN 0 THEN '.flac' WHEN 1 THEN '.mp3' ELSE '.ogg' END, 1, 1,
         printf('%064x', n), printf('%064x', n), 'Title ' || n, 'Album ' || (n % 10000),
         'Artist ' || (n % 5000), 1950 + n % 70, 60000 + (n * 37) % 400000, 128 + n % 200, 1,
         1600000000000 + n * 1000, 1 FROM s;
INSERT INTO track_participant (track_id, artist_id, library_id, role, position)
  SELECT t.id, printf('a0000000-0000-4000-8000-%012x', t.rowid % 5000), t.library_id,
         'artist', 0 FROM track t;
INSERT INTO track_genre (track_id, genre_id, library_id)
  SELECT t.id, printf('c0000000-0000-4000-8000-%012x', t.rowid % 50), t.library_id FROM track t;
INSERT INTO user_rating (user_id, entity_type, entity_id, rating, updated_at)
  SELECT 'e0000000-0000-4000-8000-000000000001', 'track', id, rowid % 6, 1 FROM track
  WHERE rowid % 4 = 0;
INSERT INTO user_star (user_id, entity_type, entity_id, starred_at)
  SELECT 'e0000000-0000-4000-8000-000000000001', 'track', id, 1 FROM track WHERE rowid % 9 = 0;
INSERT INTO play_event (user_id, track_id, submission, played_at)
  SELECT 'e0000000-0000-4000-8000-000000000001', id, 1, 1700000000000 + rowid FROM track;
INSERT INTO play_event (user_id, track_id, submission, played_at)
  SELECT 'e0000000-0000-4000-8000-000000000001', id, rowid % 2, 1710000000000 + rowid FROM track;
INSERT INTO play_summary (user_id, track_id, play_count, last_played_at)
  SELECT user_id, track_id, COUNT(*), MAX(played_at) FROM play_event WHERE submission = 1
  GROUP BY user_id, track_id;
WITH RECURSIVE s(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM s WHERE n < 99)
INSERT INTO smart_playlist (id, owner_user_id, name, public, rules_json, created_at, updated_at)
  SELECT printf('d0000000-0000-4000-8000-%012x', n), 'e0000000-0000-4000-8000-000000000001',
         'Smart ' || n, n % 2,
         '{"match":"all","conditions":[{"field":"year","operator":"greater_than","value":1990}],'
         || '"sort":"title","order":"asc","limit":50}', n, n FROM s;
COMMIT;
)SQL";

// The twenty conditions: every kind of field, joined by "any" so none short-cuts the rest.
constexpr const char* kTwenty = R"({"match":"any","sort":"play_count","order":"desc","conditions":[
 {"field":"title","operator":"contains","value":"zzz"},
 {"field":"album","operator":"starts_with","value":"nothing"},
 {"field":"artist","operator":"is","value":"Nobody At All"},
 {"field":"artist","operator":"contains","value":"qq"},
 {"field":"album_artist","operator":"is","value":"Nobody"},
 {"field":"genre","operator":"ends_with","value":"xx"},
 {"field":"year","operator":"between","value":[1000,1001]},
 {"field":"rating","operator":"is","value":5},
 {"field":"play_count","operator":"greater_than","value":100},
 {"field":"last_played","operator":"in_the_last","value":1},
 {"field":"date_added","operator":"after","value":"2030-01-01"},
 {"field":"duration","operator":"less_than","value":1},
 {"field":"bitrate","operator":"greater_than","value":99999},
 {"field":"format","operator":"is","value":"wav"},
 {"field":"library","operator":"is","value":"00000000-0000-4000-8000-000000000000"},
 {"field":"starred","operator":"is","value":true},
 {"field":"title","operator":"ends_with","value":" 7"},
 {"field":"genre","operator":"is","value":"genre 3"},
 {"field":"year","operator":"is","value":1999},
 {"field":"album","operator":"is_not","value":"Album 1"}]})";

struct Fixture {
    Fixture() {
        dir = std::filesystem::temp_directory_path() /
              ("tw-bench-smart-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        state.db = bench::generated_database(dir / "tarnwick.db", 8, kGenerate);
        state.services = std::make_shared<services::DomainServices>();
        state.services->smart_playlists = std::make_shared<services::SmartPlaylistState>(4);
    }
    ~Fixture() {
        state = {};
        std::filesystem::remove_all(dir);
    }
    std::filesystem::path dir;
    state::AppState state;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

services::playlists::SmartRules rules_of(const char* text) {
    return std::get<services::playlists::SmartRules>(services::playlists::SmartRules::parse(text));
}

void BM_EvaluateEmptyRules(benchmark::State& state) {
    auto& f = fixture();
    const auto rules = rules_of("{}");
    std::size_t n = 0;
    for (auto _ : state) {
        n = services::playlists::evaluate(f.state, kAccount, rules).size();
    }
    state.counters["tracks"] = static_cast<double>(n);
}
BENCHMARK(BM_EvaluateEmptyRules)->Unit(benchmark::kMillisecond);

void BM_EvaluateTwentyConditions(benchmark::State& state) {
    auto& f = fixture();
    const auto rules = rules_of(kTwenty);
    std::size_t n = 0;
    for (auto _ : state) {
        n = services::playlists::evaluate(f.state, kAccount, rules).size();
    }
    state.counters["tracks"] = static_cast<double>(n);
}
BENCHMARK(BM_EvaluateTwentyConditions)->Unit(benchmark::kMillisecond);

void BM_ProgressHandlerCall(benchmark::State& state) {
    std::atomic<bool> stop{false};
    services::playlists::EvaluationBudget budget;
    budget.stop = &stop;
    budget.step_budget = ~std::uint64_t{0};
    budget.started = std::chrono::steady_clock::now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(services::playlists::count_progress(&budget));
    }
}
BENCHMARK(BM_ProgressHandlerCall);

// A statement stopped by a budget of one million steps: from its start to its end.
void BM_StopAtOneMillionSteps(benchmark::State& state) {
    auto& f = fixture();
    const auto rules = rules_of(kTwenty);
    f.state.services->smart_playlists->step_budget = 1000000;
    std::uint64_t stopped = 0;
    for (auto _ : state) {
        try {
            services::playlists::evaluate(f.state, kAccount, rules);
        } catch (const util::ServiceError&) {
            ++stopped;
        }
    }
    f.state.services->smart_playlists->step_budget = 200000000;
    state.counters["stopped"] = static_cast<double>(stopped);
}
BENCHMARK(BM_StopAtOneMillionSteps)->Unit(benchmark::kMillisecond);

void BM_ListHundredSmartPlaylists(benchmark::State& state) {
    auto& f = fixture();
    std::size_t n = 0;
    for (auto _ : state) {
        n = services::playlists::read_smart_playlists(f.state, kAccount, true).size();
    }
    state.counters["listed"] = static_cast<double>(n);
}
BENCHMARK(BM_ListHundredSmartPlaylists)->Unit(benchmark::kMicrosecond);

void BM_SummaryCacheAtTenThousand(benchmark::State& state) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto before = ::mallinfo2().uordblks;
        auto cache = std::make_unique<services::playlists::SmartSummaryCache>();
        const Uuid reader = Uuid::v4();
        for (std::size_t i = 0; i < services::playlists::SmartSummaryCache::kMaxEntries; ++i) {
            cache->record(Uuid::v4(), reader, {1, 2, 3, 4});
        }
        bytes = ::mallinfo2().uordblks - before;
        benchmark::DoNotOptimize(cache);
    }
    state.counters["heap_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SummaryCacheAtTenThousand)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
