// The library administration at size: one level of the disk tree of a 100,000-track library of
// the shared 200,000-track catalogue, the deletion of that whole library, and purges of 400
// listed ids and of every one of 10,000 missing tracks.
//
// Counters: `statements` is the number of SQL statements one call ran (constant whatever the
// number of tracks when the statement count does not grow with them), `deletes` the DELETE
// statements among them, `write_lock_ms` the time from BEGIN IMMEDIATE to COMMIT (the hold of
// the write lock), `journal_rows` the sync journal rows the deletion wrote. With TW_BENCH_PLANS=1
// the query plans of the tree's statements are printed.

#include "bench_catalogue.hpp"
#include "support.hpp"

#include "library/lifecycle/library_deletion.hpp"
#include "library/lifecycle/library_purge.hpp"
#include "library/scan/scanner.hpp"
#include "services/library/library_tree.hpp"
#include "state/app_state.hpp"

#include <atomic>

namespace {

using namespace tarnwick;
namespace purge = tarnwick::library::lifecycle;
using Clock = std::chrono::steady_clock;

std::filesystem::path bench_dir() {
    static const bench::BenchDir dir("tw-bench-library-admin-");
    return dir.path;
}

// Counts the statements a connection runs and times its write transactions.
struct StatementTrace {
    std::int64_t statements = 0;
    std::int64_t deletes = 0;
    Clock::time_point began;
    double write_ms = 0;

    // Counted when a statement finishes a run: the cascades and the full-text index's row by
    // row work run inside the statement that caused them and are not counted apart.
    static int on_event(unsigned type, void* context, void* statement, void*) {
        auto* self = static_cast<StatementTrace*>(context);
        if (type != SQLITE_TRACE_PROFILE) {
            return 0;
        }
        const char* text = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
        const std::string_view sql(text == nullptr ? "" : text);
        if (sql.find("'main'.") != std::string_view::npos) {
            return 0; // the full-text index's own statements on its shadow tables
        }
        ++self->statements;
        if (sql.starts_with("DELETE")) {
            ++self->deletes;
        } else if (sql.starts_with("BEGIN IMMEDIATE")) {
            self->began = Clock::now();
        } else if (sql.starts_with("COMMIT")) {
            self->write_ms +=
                std::chrono::duration<double, std::milli>(Clock::now() - self->began).count();
        }
        return 0;
    }

    void attach(storage::Connection& conn) {
        sqlite3_trace_v2(conn.handle(), SQLITE_TRACE_PROFILE, on_event, this);
    }
    static void detach(storage::Connection& conn) {
        sqlite3_trace_v2(conn.handle(), 0, nullptr, nullptr);
    }
};

// A one-connection database, so that a trace on it sees every statement.
std::shared_ptr<storage::Database> open_single(const std::filesystem::path& file) {
    storage::PoolOptions options;
    options.path = file;
    options.max_connections = 1;
    options.acquire_timeout = std::chrono::seconds(30);
    return std::make_shared<storage::Database>(std::make_shared<storage::Pool>(options));
}

state::AppState app_over(std::shared_ptr<storage::Database> db) {
    state::AppState state;
    state.db = db;
    state.services = std::make_shared<services::DomainServices>();
    state.services->canvas_dir = bench_dir() / "canvas";
    state.scanner = std::make_shared<library::scan::ScannerHandle>(db, bench_dir() / "artwork", 1);
    return state;
}

void BM_TreeLevel(benchmark::State& state) {
    static const std::string folders[] = {"", "Artist", "Artist/Album 122"};
    const std::string& folder = folders[state.range(0)];
    bench::timed(state, [&] {
        const auto listing = services::library::list_level(bench::catalogue(), bench::kAccount,
                                                           bench::id_of('f', 0), folder, 0, 100);
        return static_cast<std::size_t>(listing.folder_total + listing.track_total);
    });
}
BENCHMARK(BM_TreeLevel)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

const bench::BeforeBenchmarks kPlansPrinted([] {
    bench::print_plans([] {
        for (const char* folder : {"", "Artist/Album 122"}) {
            services::library::list_level(bench::catalogue(), bench::kAccount, bench::id_of('f', 0),
                                          folder, 0, 20);
        }
    });
});

// Deletes library 0 of a fresh copy of the catalogue: 100,000 tracks, 10,000 albums, 2,500
// artists, their participants, genres and search rows, half the plays and stars.
void BM_DeleteLibrary(benchmark::State& state) {
    StatementTrace trace;
    std::int64_t journal_rows = 0;
    std::int64_t tracks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto copy = bench_dir() / "delete.db";
        {
            auto conn = bench::catalogue().acquire();
            conn->exec("PRAGMA wal_checkpoint(TRUNCATE)");
            std::filesystem::remove(copy);
            std::filesystem::copy_file(conn->path(), copy);
        }
        auto db = open_single(copy);
        db->acquire()->exec("UPDATE account SET role = 'admin'; DELETE FROM sync_event;");
        auto app = app_over(db);
        trace = {};
        trace.attach(*db->acquire());
        state.ResumeTiming();
        const auto deleted = library::lifecycle::delete_library(
            app, bench::kAccount, bench::id_of('f', 0), "Library 0", true);
        state.PauseTiming();
        tracks = deleted.tracks;
        auto conn = db->acquire();
        StatementTrace::detach(*conn);
        journal_rows = conn->cached("SELECT COUNT(*) FROM sync_event").scalar_int().value_or(-1);
        state.ResumeTiming();
    }
    state.counters["tracks"] = static_cast<double>(tracks);
    state.counters["statements"] = static_cast<double>(trace.statements);
    state.counters["deletes"] = static_cast<double>(trace.deletes);
    state.counters["write_lock_ms"] = trace.write_ms;
    state.counters["journal_rows"] = static_cast<double>(journal_rows);
}
BENCHMARK(BM_DeleteLibrary)->Unit(benchmark::kMillisecond)->Iterations(3);

// 100,000 tracks of one library, the first 10,000 missing, every tenth of those starred.
std::shared_ptr<storage::Database>& purge_db() {
    static auto db = [] {
        auto fresh = open_single(bench_dir() / "purge.db");
        fresh->migrate();
        fresh->acquire()->exec(
            "INSERT INTO account (id, username, password_hash, role, created_at, updated_at) "
            "VALUES ('e0000000-0000-4000-8000-000000000001', 'ann', 'x', 'admin', 0, 0);"
            "INSERT INTO library (id, owner_user_id, name, root_path, visibility, created_at, "
            "updated_at) VALUES ('f0000000-0000-4000-8000-000000000000', "
            "'e0000000-0000-4000-8000-000000000001', 'L', '/m', 'private', 0, 0);"
            "INSERT INTO library_member (library_id, user_id, role, created_at) VALUES "
            "('f0000000-0000-4000-8000-000000000000', 'e0000000-0000-4000-8000-000000000001', "
            "'owner', 0);"
            "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 100000) "
            "INSERT INTO track (id, library_id, relative_path, file_size, file_modified_at, "
            "quick_hash, full_hash, title, duration_ms, is_available, unavailable_since, "
            "created_at, updated_at) SELECT printf('c0000000-0000-4000-8000-%012x', x), "
            "'f0000000-0000-4000-8000-000000000000', 'f' || x || '.flac', 1, 1, "
            "printf('%064x', x), printf('%064x', x), 'T' || x, 1000, x > 10000, CASE WHEN x <= "
            "10000 THEN x END, 1, 1 FROM n;"
            "INSERT INTO user_star (user_id, entity_type, entity_id, starred_at) SELECT "
            "'e0000000-0000-4000-8000-000000000001', 'track', id, 1 FROM track WHERE "
            "is_available = 0 AND rowid % 10 = 0;");
        return fresh;
    }();
    return db;
}

void BM_Purge(benchmark::State& state) {
    auto app = app_over(purge_db());
    const bool all = state.range(0) == 0;
    std::vector<util::Uuid> ids;
    for (long n = 1; n <= 400; ++n) {
        ids.push_back(bench::id_of('c', n * 25));
    }
    const auto selection = all ? purge::PurgeSelection::all() : purge::PurgeSelection::listed(ids);
    StatementTrace trace;
    std::int64_t purged = 0;
    for (auto _ : state) {
        state.PauseTiming();
        app.db->acquire()->exec("UPDATE track SET purged_at = NULL WHERE purged_at IS NOT NULL");
        trace = {};
        trace.attach(*app.db->acquire());
        state.ResumeTiming();
        purged = purge::purge_tracks(app, bench::kAccount, true, bench::id_of('f', 0), selection,
                                     services::Millis(604'800'000))
                     .purged;
        state.PauseTiming();
        StatementTrace::detach(*app.db->acquire());
        state.ResumeTiming();
    }
    state.counters["purged"] = static_cast<double>(purged);
    state.counters["statements"] = static_cast<double>(trace.statements);
    state.counters["write_lock_ms"] = trace.write_ms;
}
// 1: 400 listed ids; 0: every missing track.
BENCHMARK(BM_Purge)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
