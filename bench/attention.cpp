// A library's attention lists and credit decisions at size: library 0 of the shared catalogue
// (100,000 tracks, 98,000 available) with 2,000 copies of its tracks (2% probable duplicates),
// 1,000 joined credits on ten tracks each, one joined credit on 2,000 tracks, and the raw
// credits every participant comes from. Timed: the summary (with the longest a writer beside it
// waited for the write lock; its first read and the kept ones after it), the first summary after
// a quality measurement and after a correction, 16 summaries at once (kept, and after a
// measurement each round), the duplicate grouping (with the
// peak resident set), a page of 100 of each track category, the candidate list, and a split
// over 2,000 tracks and its removal with the longest a writer beside them waited for the lock.
// With TW_BENCH_PLANS=1 the query plans of the reads are printed. With TW_BENCH_PROFILE=split
// one split and its removal run alone first, their statements traced, and the time the
// statements took is printed per statement text (bound values aside), largest first.
//
// The attention catalogue is a copy of the shared one, made once into
// $TMPDIR/tw-bench-attention-v3/ and reused (delete the folder to regenerate).

#include "bench_catalogue.hpp"
#include "support.hpp"

#include "catalog/identity.hpp"
#include "services/library/attention.hpp"
#include "services/library/credit_decisions.hpp"
#include "state/app_state.hpp"
#include "storage/sync/sync_signals.hpp"

#include <atomic>
#include <iostream>
#include <map>
#include <thread>

namespace {

using namespace tarnwick;

// Copies (ids 'c1…') of every hundredth available track of library 0, one second longer, with
// the same artist; joined credits 'Artist 2k, Artist 2k+2' (ids '9…') credited second on the ten
// tracks of album 2k; "Split One, Split Two" (id '8…') credited second on 2,000 tracks; raw
// credits for every participant of library 0.
constexpr const char* kAttentionData = R"SQL(
BEGIN;
INSERT INTO track (id, library_id, album_id, relative_path, file_size, file_modified_at,
                   quick_hash, full_hash, title, album_title, artist_display, genre_display, year,
                   track_number, disc_number, duration_ms, is_available, created_at, updated_at)
  SELECT 'c1' || substr(id, 3), library_id, album_id, relative_path || '.copy', file_size,
         file_modified_at, quick_hash, full_hash, title, album_title, artist_display,
         genre_display, year, track_number, disc_number, duration_ms + 1000, 1, created_at, 1
  FROM track WHERE library_id = 'f0000000-0000-4000-8000-000000000000' AND is_available = 1
  AND rowid % 100 = 3;
INSERT INTO track_participant (track_id, artist_id, library_id, role, position)
  SELECT 'c1' || substr(tp.track_id, 3), tp.artist_id, tp.library_id, tp.role, tp.position
  FROM track_participant tp WHERE tp.track_id IN (SELECT 'c0' || substr(id, 3) FROM track
  WHERE id LIKE 'c1%');
WITH RECURSIVE s(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM s WHERE n < 999)
INSERT INTO artist (id, library_id, name, canonical_name, created_at, updated_at)
  SELECT printf('90000000-0000-4000-8000-%012x', n), 'f0000000-0000-4000-8000-000000000000',
         'Artist ' || (2 * n) || ', Artist ' || (2 * n + 2),
         'artist ' || (2 * n) || ' artist ' || (2 * n + 2), 1, 1 FROM s;
INSERT INTO track_participant (track_id, artist_id, library_id, role, position)
  SELECT t.id, printf('90000000-0000-4000-8000-%012x', (t.rowid - 1) % 20000 / 2), t.library_id,
         'artist', 1
  FROM track t WHERE t.library_id = 'f0000000-0000-4000-8000-000000000000'
  AND (t.rowid - 1) % 20000 < 2000 AND t.id LIKE 'c0%';
INSERT INTO artist (id, library_id, name, canonical_name, created_at, updated_at)
  VALUES ('80000000-0000-4000-8000-000000000000', 'f0000000-0000-4000-8000-000000000000',
          'Split One, Split Two', 'split one split two', 1, 1);
INSERT INTO track_participant (track_id, artist_id, library_id, role, position)
  SELECT id, '80000000-0000-4000-8000-000000000000', library_id, 'artist', 2
  FROM track WHERE library_id = 'f0000000-0000-4000-8000-000000000000' AND rowid % 100 = 7
  AND id LIKE 'c0%';
INSERT OR IGNORE INTO track_credit (track_id, library_id, role, sub_role, position, name, sort_name)
  SELECT tp.track_id, tp.library_id, tp.role, tp.sub_role, tp.position, a.name, NULL
  FROM track_participant tp JOIN artist a ON a.id = tp.artist_id
  WHERE tp.library_id = 'f0000000-0000-4000-8000-000000000000';
COMMIT;
)SQL";

const storage::Database& attention_catalogue() {
    static const storage::Database db = [] {
        storage::PoolOptions options;
        options.path = bench::catalogue_copy("tw-bench-attention-v3", kAttentionData,
                                             std::chrono::seconds(60));
        options.max_connections = 1;
        options.acquire_timeout = std::chrono::seconds(60);
        // The server's default identity rules, so that a split's parts get the ids a scan
        // would give them.
        return storage::Database(
            std::make_shared<storage::Pool>(options),
            config::PidSpec::parse(
                "musicbrainz_albumid|albumartistid,album,albumversion,releasedate", false),
            config::PidSpec::parse("musicbrainz_trackid|albumid,discnumber,tracknumber,title",
                                   true),
            config::PidSpec::parse("albumartistid", false));
    }();
    // The copy has the schema of the shared catalogue's generation: the split writes summaries
    // that later migrations added.
    static const bool migrated = (db.migrate(), true);
    (void)migrated;
    return db;
}

const util::Uuid kLibrary = bench::id_of('f', 0);

// A writer beside a benchmark: takes the write lock for a one-row change every 20 ms until it
// is stopped; `longest_wait_ms` is the longest it waited for the lock.
class BesideWriter {
public:
    explicit BesideWriter(const storage::Database& db)
        : thread_([this, &db] {
              while (!done_.load()) {
                  const auto start = std::chrono::steady_clock::now();
                  {
                      auto guard = storage::write_lock(db);
                      longest_ = std::max(longest_, std::chrono::duration<double, std::milli>(
                                                        std::chrono::steady_clock::now() - start)
                                                        .count());
                      auto tx = storage::begin_immediate(db);
                      tx->exec("INSERT INTO server_property (key, value, updated_at) VALUES "
                               "('bench.beside', 'x', 1) ON CONFLICT (key) DO UPDATE SET "
                               "updated_at = updated_at + 1");
                      tx.commit();
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          }) {}
    BesideWriter(const BesideWriter&) = delete;
    BesideWriter& operator=(const BesideWriter&) = delete;
    ~BesideWriter() { stop(); }

    double stop() {
        done_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        return longest_;
    }

private:
    std::atomic<bool> done_{false};
    double longest_ = 0;
    std::thread thread_;
};

void BM_AttentionSummary(benchmark::State& state) {
    attention_catalogue();
    BesideWriter writer(attention_catalogue());
    bench::timed(state, [&] {
        return services::library::attention_summary(attention_catalogue(), bench::kAccount,
                                                    kLibrary)
            .size();
    });
    state.counters["longest_lock_wait_ms"] = writer.stop();
}
BENCHMARK(BM_AttentionSummary)->Unit(benchmark::kMillisecond)->Iterations(30);

// The same catalogue through a pool of 16 connections, for the reads made at once.
const storage::Database& attention_catalogue_wide() {
    static const storage::Database db = [] {
        attention_catalogue();
        storage::PoolOptions options;
        options.path = bench::catalogue_copy("tw-bench-attention-v3", kAttentionData,
                                             std::chrono::seconds(60));
        options.max_connections = 16;
        options.acquire_timeout = std::chrono::seconds(60);
        return storage::Database(std::make_shared<storage::Pool>(options));
    }();
    return db;
}

// A write before each read, outside the timing, of the kind that follows a scan for hours (a
// quality measurement, as the analysis stores it) or of a member's correction of a year (which
// also changes a table the duplicate grouping reads): the first summary after each.
// range(0): 0 a measurement, 1 a correction.
void BM_AttentionSummaryAfterWrite(benchmark::State& state) {
    const auto& db = attention_catalogue();
    const bool correction = state.range(0) == 1;
    state.SetLabel(correction ? "after a correction" : "after a measurement");
    const auto track = db.acquire()
                           ->prepare("SELECT id FROM track WHERE library_id = "
                                     "'f0000000-0000-4000-8000-000000000000' AND is_available = 1 "
                                     "ORDER BY id LIMIT 1 OFFSET 500")
                           .scalar_text()
                           .value_or("");
    std::int64_t n = 0;
    bench::timed(
        state,
        [&] { return services::library::attention_summary(db, bench::kAccount, kLibrary).size(); },
        [&] {
            ++n;
            auto guard = storage::write_lock(db);
            auto tx = storage::begin_immediate(db);
            if (correction) {
                tx->prepare("INSERT INTO track_override (track_id, library_id, year, updated_at) "
                            "SELECT id, library_id, ?2, 1 FROM track WHERE id = ?1 ON CONFLICT "
                            "(track_id) DO UPDATE SET year = excluded.year")
                    .bind(1, track)
                    .bind(2, 1990 + n % 20)
                    .run();
            } else {
                tx->prepare("INSERT INTO track_quality (track_id, full_hash, version, decoder, "
                            "outcome, cutoff_hz, wall_db, effective_bits, spectrum, analyzed_at) "
                            "SELECT id, full_hash, 1, ?2, 'measured', ?3, 30.5, 16, "
                            "zeroblob(256), 1 FROM track WHERE id = ?1 ON CONFLICT (track_id) DO "
                            "UPDATE SET cutoff_hz = excluded.cutoff_hz")
                    .bind(1, track)
                    .bind(2, std::string(64, 'f'))
                    .bind(3, 15000.0 + static_cast<double>(n % 2) * 7000.0)
                    .run();
            }
            tx.commit();
        });
}
BENCHMARK(BM_AttentionSummaryAfterWrite)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// 16 summaries at once through 16 connections: kept (range(0) 0) or each round after a quality
// measurement (range(0) 1).
void BM_AttentionSummary16(benchmark::State& state) {
    const auto& db = attention_catalogue_wide();
    const bool after_write = state.range(0) == 1;
    state.SetLabel(after_write ? "after a measurement" : "kept");
    std::int64_t n = 0;
    bench::timed_at_once(
        state, 16,
        [&] { return services::library::attention_summary(db, bench::kAccount, kLibrary).size(); },
        [&] {
            if (!after_write) {
                return;
            }
            ++n;
            auto guard = storage::write_lock(db);
            auto tx = storage::begin_immediate(db);
            tx->prepare("INSERT INTO track_quality (track_id, full_hash, version, decoder, "
                        "outcome, cutoff_hz, wall_db, effective_bits, spectrum, analyzed_at) "
                        "SELECT id, full_hash, 1, ?1, 'measured', ?2, 30.5, 16, zeroblob(256), 1 "
                        "FROM track WHERE library_id = 'f0000000-0000-4000-8000-000000000000' "
                        "AND is_available = 1 ORDER BY id LIMIT 1 ON CONFLICT (track_id) DO "
                        "UPDATE SET cutoff_hz = excluded.cutoff_hz")
                .bind(1, std::string(64, 'f'))
                .bind(2, 15000.0 + static_cast<double>(n % 2) * 7000.0)
                .run();
            tx.commit();
        });
}
BENCHMARK(BM_AttentionSummary16)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);

void BM_ProbableDuplicates(benchmark::State& state) {
    attention_catalogue();
    bench::timed(state, [&] {
        return services::library::probable_duplicates(attention_catalogue(), kLibrary).size();
    });
    state.counters["peak_rss_mib"] = bench::peak_rss_mib();
}
BENCHMARK(BM_ProbableDuplicates)->Unit(benchmark::kMillisecond);

// range(0): the category; range(1): the offset.
void BM_AttentionPage(benchmark::State& state) {
    attention_catalogue();
    const auto category = static_cast<services::library::AttentionCategory>(state.range(0));
    state.SetLabel(std::string(services::library::category_word(category)));
    bench::timed(state, [&] {
        return services::library::attention_tracks(attention_catalogue(), bench::kAccount, kLibrary,
                                                   category, state.range(1), 100)
            .size();
    });
}
BENCHMARK(BM_AttentionPage)
    ->ArgsProduct({{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {0}})
    ->Args({3, 90000})
    ->Unit(benchmark::kMillisecond);

void BM_CreditCandidates(benchmark::State& state) {
    attention_catalogue();
    const auto rules = catalog::PidRules::of(attention_catalogue());
    bench::timed(state, [&] {
        return services::library::candidates(attention_catalogue(), rules, bench::kAccount,
                                             kLibrary)
            .size();
    });
}
BENCHMARK(BM_CreditCandidates)->Unit(benchmark::kMillisecond);

// The time of each statement text (not its bound values) on one connection.
int add_statement_time(unsigned kind, void* context, void* statement, void* elapsed_ns) {
    if (kind == SQLITE_TRACE_PROFILE) {
        auto* seen = static_cast<std::map<std::string, std::pair<double, long>>*>(context);
        auto& entry = (*seen)[sqlite3_sql(static_cast<sqlite3_stmt*>(statement))];
        entry.first += static_cast<double>(*static_cast<sqlite3_int64*>(elapsed_ns)) / 1e6;
        ++entry.second;
    }
    return 0;
}

// Run from the split's benchmark, not at start-up: the derivation's statement tables are other
// translation units' statics.
void print_split_profile() {
    const char* which = std::getenv("TW_BENCH_PROFILE");
    if (which == nullptr || std::string_view(which) != "split") {
        return;
    }
    const auto& db = attention_catalogue();
    state::AppState app;
    app.db = std::make_shared<storage::Database>(db);
    app.sync_notices = std::make_shared<storage::sync::SyncNotices>();
    std::map<std::string, std::pair<double, long>> seen;
    // The catalogue's pool has one connection: tracing it sees every statement.
    sqlite3_trace_v2(db.acquire()->handle(), SQLITE_TRACE_PROFILE, add_statement_time, &seen);
    const auto joined = db.acquire()
                            ->prepare("SELECT id FROM artist WHERE name = 'Split One, Split Two'")
                            .scalar_text();
    const auto record = services::library::create_decision(
        app, bench::kAccount, kLibrary, *util::Uuid::parse(joined.value_or("")),
        storage::rows::CreditDecisionKind::Split);
    services::library::remove_decision(app, bench::kAccount, kLibrary, record.id);
    sqlite3_trace_v2(db.acquire()->handle(), 0, nullptr, nullptr);
    std::vector<std::pair<double, std::string>> order;
    double total = 0;
    for (const auto& [sql, entry] : seen) {
        order.emplace_back(entry.first, sql);
        total += entry.first;
    }
    std::sort(order.rbegin(), order.rend());
    std::cerr << "== split and removal: statements " << total << " ms\n";
    for (std::size_t n = 0; n < order.size() && n < 30; ++n) {
        const auto& [ms, sql] = order[n];
        std::cerr << ms << " ms in " << seen[sql].second << " runs: " << sql.substr(0, 220) << "\n";
    }
}

// One iteration takes the split and removes it again (split_*, removal_*: each whole call, its
// derivation included), while a writer beside them takes the write lock for a one-row change
// every 20 ms: longest_lock_wait_ms is the longest it waited, the longest the split, its removal
// or a part of their derivation held the lock.
void BM_SplitOver2000Tracks(benchmark::State& state) {
    print_split_profile();
    state::AppState app;
    app.db = std::make_shared<storage::Database>(attention_catalogue());
    app.sync_notices = std::make_shared<storage::sync::SyncNotices>();
    std::vector<double> split_ms, removal_ms;
    BesideWriter writer(attention_catalogue());
    for (auto _ : state) {
        const auto joined = attention_catalogue()
                                .acquire()
                                ->prepare("SELECT id FROM artist WHERE name = "
                                          "'Split One, Split Two'")
                                .scalar_text();
        auto start = std::chrono::steady_clock::now();
        const auto record = services::library::create_decision(
            app, bench::kAccount, kLibrary, *util::Uuid::parse(joined.value_or("")),
            storage::rows::CreditDecisionKind::Split);
        split_ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        start = std::chrono::steady_clock::now();
        services::library::remove_decision(app, bench::kAccount, kLibrary, record.id);
        removal_ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    state.counters["longest_lock_wait_ms"] = writer.stop();
    std::sort(split_ms.begin(), split_ms.end());
    std::sort(removal_ms.begin(), removal_ms.end());
    state.counters["split_p50_ms"] = split_ms[split_ms.size() / 2];
    state.counters["split_max_ms"] = split_ms.back();
    state.counters["removal_p50_ms"] = removal_ms[removal_ms.size() / 2];
    state.counters["removal_max_ms"] = removal_ms.back();
}
BENCHMARK(BM_SplitOver2000Tracks)->Unit(benchmark::kMillisecond)->Iterations(5);

const bench::BeforeBenchmarks kPlansPrinted([] {
    // Asked first: listing the benchmarks must not make their catalogue.
    if (!bench::plans_asked()) {
        return;
    }
    bench::print_plans(attention_catalogue(), [] {
        services::library::attention_summary(attention_catalogue(), bench::kAccount, kLibrary);
        for (std::size_t i = 1; i < services::library::kCategoryWords.size(); ++i) {
            services::library::attention_tracks(
                attention_catalogue(), bench::kAccount, kLibrary,
                static_cast<services::library::AttentionCategory>(i), 0, 100);
        }
    });
});

} // namespace
