// The library lifecycle at size: one deleting batch over 10,000 missing tracks of a
// 100,000-track library (with stars and playlist entries to journal), a page of 500 over 50,000
// missing tracks, a change-feed page and the trim over 1,000,000 events in 10 libraries, the intent
// fingerprint of a 10,000-id payload, and a sync signal published to 1,000 receivers.
//
// The batch runs in a transaction that is rolled back after each iteration, so every iteration
// deletes the same rows; its time is the write-lock hold of one batch (bench_size_reads runs
// whole deletions at size). The trim
// runs once; `longest_library_ms` is the longest single-library transaction, i.e. the longest
// write-lock hold.

#include "library/lifecycle/library_purge.hpp"
#include "services/library/library_events.hpp"
#include "state/app_state.hpp"
#include "storage/database.hpp"
#include "storage/sync/sync_journal.hpp"
#include "storage/sync/sync_signals.hpp"
#include "support.hpp"

#include <benchmark/benchmark.h>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace {

using namespace tarnwick;
namespace purge = tarnwick::library::lifecycle;
using Clock = std::chrono::steady_clock;

const util::Uuid owner = *util::Uuid::parse("22222222-2222-4222-8222-222222222222");

// The folder of the benchmark databases, removed when the program ends.
std::filesystem::path bench_dir() {
    static const bench::BenchDir dir("tw-bench-lifecycle-");
    return dir.path;
}

storage::Database open_fresh(const std::string& name) {
    storage::PoolOptions options;
    options.path = bench_dir() / (name + ".db");
    storage::Database db(std::make_shared<storage::Pool>(options));
    db.migrate();
    db.acquire()->exec("INSERT INTO account (id, username, password_hash, role, created_at, "
                       "updated_at) VALUES ('" +
                       owner.to_string() + "', 'ann', 'x', 'user', 0, 0)");
    return db;
}

util::Uuid library_n(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "33333333-3333-4333-8333-%012d", n);
    return *util::Uuid::parse(text);
}

void add_library(storage::Database& db, int n) {
    db.acquire()->exec("INSERT INTO library (id, owner_user_id, name, root_path, visibility, "
                       "created_at, updated_at) VALUES ('" +
                       library_n(n).to_string() + "', '" + owner.to_string() + "', 'L" +
                       std::to_string(n) + "', '/m/" + std::to_string(n) +
                       "', 'private', 0, 0); INSERT INTO library_member (library_id, user_id, "
                       "role, created_at) VALUES ('" +
                       library_n(n).to_string() + "', '" + owner.to_string() + "', 'owner', 0)");
}

// `tracks` tracks of library 0, the first `missing` of them unavailable; every tenth missing
// track is starred and in a playlist.
void fill_tracks(storage::Database& db, int tracks, int missing) {
    const std::string lib = library_n(0).to_string();
    db.acquire()->exec(
        "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " +
        std::to_string(tracks) +
        ") INSERT INTO track (id, library_id, relative_path, file_size, file_modified_at, "
        "quick_hash, full_hash, title, duration_ms, is_available, unavailable_since, created_at, "
        "updated_at) SELECT printf('%08x-0000-4000-8000-%012x', x, x), '" +
        lib +
        "', 'f' || x || '.flac', 1, 1, printf('%064x', x), printf('%064x', x), 'Track ' || x, "
        "1000, x > " +
        std::to_string(missing) + ", CASE WHEN x <= " + std::to_string(missing) +
        " THEN x END, 1, 1 FROM n;"
        "INSERT INTO track_fts (rowid, track_id, library_id, title, album, artists, genres) "
        "SELECT rowid, id, library_id, title, '', '', '' FROM track;"
        "INSERT INTO user_star (user_id, entity_type, entity_id, starred_at) SELECT '" +
        owner.to_string() +
        "', 'track', id, 1 FROM track WHERE is_available = 0 AND rowid % 10 = 0;"
        "INSERT INTO playlist (id, owner_user_id, name, public, created_at, updated_at) VALUES "
        "('44444444-4444-4444-8444-444444444444', '" +
        owner.to_string() +
        "', 'Mix', 0, 1, 1);"
        "INSERT INTO playlist_track (playlist_id, track_id, position, added_at) SELECT "
        "'44444444-4444-4444-8444-444444444444', id, rowid, 1 FROM track WHERE rowid % 10 = 0;");
}

void BM_DeleteMissingTracks(benchmark::State& state) {
    auto db = open_fresh("delete");
    add_library(db, 0);
    fill_tracks(db, 100'000, 10'000);
    std::uint64_t deleted = 0;
    std::size_t journalled = 0;
    for (auto _ : state) {
        auto guard = storage::write_lock(db);
        auto tx = storage::begin_immediate(db);
        const auto deletion = purge::delete_tracks(*tx, library_n(0), purge::PurgeSelection::all(),
                                                   purge::deletion_batch);
        const auto receipts = purge::publish_user_changes(*tx, deletion);
        deleted = deletion.deleted;
        journalled = receipts.size();
        // dropped uncommitted: rolled back for the next iteration
    }
    state.counters["deleted"] = static_cast<double>(deleted);
    state.counters["journalled"] = static_cast<double>(journalled);
}
BENCHMARK(BM_DeleteMissingTracks)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_MissingPage(benchmark::State& state) {
    static auto db = [] {
        auto fresh = open_fresh("missing");
        add_library(fresh, 0);
        fill_tracks(fresh, 60'000, 50'000);
        return fresh;
    }();
    const std::int64_t offset = state.range(0);
    for (auto _ : state) {
        auto conn = db.acquire();
        auto page =
            library::lifecycle::list_missing_tracks(*conn, library_n(0), false, 0, 500, offset);
        benchmark::DoNotOptimize(page);
    }
}
BENCHMARK(BM_MissingPage)->Arg(0)->Arg(25'000)->Arg(49'500)->Unit(benchmark::kMillisecond);

storage::Database& feed_db() {
    static auto db = [] {
        auto fresh = open_fresh("feed");
        for (int n = 0; n < 10; ++n) {
            add_library(fresh, n);
        }
        fresh.acquire()->exec(
            "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 1000000) "
            "INSERT INTO library_event (event_id, library_id, entity_type, entity_id, action, "
            "payload_json, changed_at) SELECT printf('%08x-0000-4000-8000-%012x', x, x), "
            "printf('33333333-3333-4333-8333-%012d', x % 10), 'track', "
            "printf('%08x-0000-4000-8000-%012x', x, x), 'upsert', '{\"full_hash\":\"x\"}', x "
            "FROM n");
        return fresh;
    }();
    return db;
}

void BM_FeedPage(benchmark::State& state) {
    auto& db = feed_db();
    const std::int64_t after = state.range(0);
    for (auto _ : state) {
        auto page = services::library::read_page(db, owner, library_n(3), after, 500);
        benchmark::DoNotOptimize(page);
    }
}
BENCHMARK(BM_FeedPage)->Arg(0)->Arg(500'000)->Arg(999'000)->Unit(benchmark::kMillisecond);

void BM_FeedTrim(benchmark::State& state) {
    auto db = std::make_shared<storage::Database>(feed_db());
    state::AppState app;
    app.db = db;
    app.services = std::make_shared<services::DomainServices>();
    app.services->library_event_retention_days = 0;
    app.services->library_event_retention_min = 10'000;
    for (auto _ : state) {
        const auto summary = services::library::trim_feeds(app, 2'000'000);
        state.counters["events"] = static_cast<double>(summary.events);
    }
    // The longest hold: one library's transaction, measured alone on a refilled library.
    db->acquire()->exec(
        "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 100000) "
        "INSERT INTO library_event (event_id, library_id, entity_type, entity_id, action, "
        "payload_json, changed_at) SELECT printf('%08x-1111-4000-8000-%012x', x, x), "
        "'33333333-3333-4333-8333-000000000000', 'track', printf('%08x-0000-4000-8000-%012x', "
        "x, x), 'upsert', '{}', x FROM n");
    const auto start = Clock::now();
    services::library::trim_feeds(app, 3'000'000);
    state.counters["longest_library_ms"] =
        std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}
BENCHMARK(BM_FeedTrim)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_IntentHash(benchmark::State& state) {
    boost::json::array ids;
    for (int i = 0; i < 10'000; ++i) {
        ids.emplace_back(util::new_uuid_v4());
    }
    const boost::json::value payload(
        boost::json::object{{"track_ids", std::move(ids)}, {"name", "Mix"}});
    for (auto _ : state) {
        benchmark::DoNotOptimize(storage::sync::intent_hash("update", "playlist:x", payload));
    }
}
BENCHMARK(BM_IntentHash)->Unit(benchmark::kMicrosecond);

void BM_PublishSignal(benchmark::State& state) {
    storage::sync::SyncNotices notices;
    std::vector<storage::sync::SignalChannel::Receiver> receivers;
    for (int i = 0; i < 1000; ++i) {
        receivers.push_back(notices.subscribe());
    }
    const storage::sync::SyncEventReceipt receipt{"favorite", owner, 1, {}, false};
    for (auto _ : state) {
        storage::sync::publish_signal(&notices, owner, receipt);
    }
}
BENCHMARK(BM_PublishSignal)->Unit(benchmark::kMicrosecond);

} // namespace
