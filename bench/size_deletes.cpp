// The deletions of a large library at size, on a copy of the shared generated catalogue
// (bench_catalogue.hpp: two libraries of 100,000 tracks, 1,000,000 plays): a purge of 10,000
// missing tracks with a grace window (marks only), the same purge with none (marks, then
// deletions), the closing of a rescan that found 10,000 more files gone (marks, then the
// library's derivation), the deletion of an account with 100,000 plays, the deletion of a
// library of 100,000 tracks (at another size of the catalogue the purges and the rescan still take
// 10,000 tracks each, and the library's deletion takes all of its half of the catalogue, whatever
// the benchmarks' names say). Each runs once through the same procedure as the API, while a
// one-row change is due every 20 milliseconds from writers of their own (journalled stars of
// tracks of the other library) and a reader pages the albums of the other library.
//
// Counters: seconds (the whole deletion), longest_lock_wait_ms (the longest a writer waited
// for the write lock: the longest the deletion held it, to within a few small writes' own holds),
// longest_catch_up_ms (the longest a writer copied the log back itself, or waited for it to be,
// before it queued, when the checkpointer had fallen far behind),
// longest_write_ms, writer_p99_ms and writer_p50_ms (a whole one-row write, timed from the moment
// it was due: its lateness behind its thread's earlier write, its wait for the log and the lock
// and its own commit included), writes and failed_writes (the writes made and those
// that failed), lock_wait_p99_ms, reader_p50_ms and reader_p99_ms (one album page of 50 of the
// other library), longest_log_mb (the largest the database's log file grew during the deletion,
// sampled every 20 ms), deletion_cpu_s (the processor time of the thread that ran the deletion:
// steadier than the seconds), written_mb (what the process handed to write calls during the
// deletion: the log, the checkpointer's copies, the writers' commits; steadier than the seconds on
// a shared machine). TW_BENCH_CONNECTIONS=N runs N readers instead of one;
// TW_BENCH_LOG_RESTART_PAGES=N sets the log's length at which the deletions let it start over (a
// huge N: never), and TW_BENCH_LOG_RESTART_WAIT_MS=N the longest they wait for it. With
// TW_BENCH_PLANS=1 the plan of every statement a deletion runs is printed to standard error (from a
// second copy, once). With TW_BENCH_PROFILE=account, =library, =purge or =rescan that one runs
// alone on a copy whose two connections are traced, and the time its statements took is printed per
// statement text (bound values aside; the triggers and cascades a statement sets off inside its own
// time), largest first. TW_BENCH_PAGE_SIZE=N makes the copies in pages of N bytes instead of the
// server's (bench_catalogue.hpp, `vacuum_copy`).

#include "bench_catalogue.hpp"
#include "support.hpp"

#include "catalog/albums.hpp"
#include "library/lifecycle/library_deletion.hpp"
#include "library/lifecycle/library_purge.hpp"
#include "library/scan/scan_job.hpp"
#include "library/scan/scanner.hpp"
#include "services/accounts/accounts.hpp"
#include "services/user_data/favorites.hpp"
#include "services/user_data/journalled_write.hpp"
#include "state/app_state.hpp"
#include "storage/sync/sync_signals.hpp"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include <time.h>

namespace {

using namespace tarnwick;
namespace purge = tarnwick::library::lifecycle;
using namespace tarnwick::bench;
using Clock = std::chrono::steady_clock;

const Uuid kAdmin = id_of('e', 2);
const Uuid kHeavy = id_of('e', 3);
const Uuid kLibrary0 = id_of('f', 0);
const Uuid kLibrary1 = id_of('f', 1);

std::filesystem::path scratch() {
    static const BenchDir dir("tw-bench-size-deletes-");
    return dir.path;
}

// Every how many tracks one of library 0 is missing (and one gone in the rescan): 10,000 of each
// at every size of the catalogue, so that the purges and the rescan do the same work at any.
long missing_every() {
    return 20 * catalogue_size().tracks / 200'000;
}

// A copy of the catalogue with an administrator, exactly 10,000 missing tracks in library 0
// (every tenth of its tracks at the default size) and an account with 100,000 plays.
std::shared_ptr<storage::Database> copy_catalogue(const std::string& name,
                                                  std::size_t connections) {
    const auto file = scratch() / (name + ".db");
    // TW_BENCH_PREPARED=file starts from a copy TW_BENCH_KEEP_COPY kept (the set-up below already
    // made), copied as a file: minutes quicker than the copy and the set-up, for runs one after
    // another.
    const char* prepared = std::getenv("TW_BENCH_PREPARED");
    if (prepared != nullptr) {
        std::filesystem::copy_file(prepared, file);
    } else {
        vacuum_copy(file);
    }
    storage::PoolOptions options;
    options.path = file;
    options.max_connections = connections;
    options.acquire_timeout = std::chrono::seconds(120);
    if (const char* pages = std::getenv("TW_BENCH_LOG_RESTART_PAGES")) {
        options.log_restart_pages = static_cast<int>(std::strtol(pages, nullptr, 10));
    }
    if (const char* wait = std::getenv("TW_BENCH_LOG_RESTART_WAIT_MS")) {
        options.log_restart_wait = std::chrono::milliseconds(std::strtol(wait, nullptr, 10));
    }
    auto db = std::make_shared<storage::Database>(std::make_shared<storage::Pool>(options));
    db->migrate();
    if (prepared != nullptr) {
        return db;
    }
    db->acquire()->exec(
        "BEGIN;"
        "INSERT INTO account (id, username, password_hash, role, disabled, created_at, "
        "updated_at) VALUES ('" +
        kAdmin.to_string() + "', 'root', 'x', 'admin', 0, 1, 1), ('" + kHeavy.to_string() +
        "', 'heavy', 'x', 'user', 0, 1, 1);"
        "UPDATE track SET is_available = (rowid - 1) % " +
        std::to_string(missing_every()) + " <> 0, unavailable_since = CASE WHEN (rowid - 1) % " +
        std::to_string(missing_every()) + " = 0 THEN 5 END WHERE library_id = '" +
        kLibrary0.to_string() +
        "';"
        "WITH RECURSIVE s(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM s WHERE n < 99999) "
        "INSERT INTO play_event (user_id, track_id, submission, played_at) SELECT '" +
        kHeavy.to_string() +
        "', printf('c0000000-0000-4000-8000-%012x', (n * 104729) % 200000), 1, n FROM s;"
        "INSERT INTO play_summary (user_id, track_id, play_count, last_played_at) SELECT "
        "user_id, track_id, COUNT(*), MAX(played_at) FROM play_event WHERE user_id = '" +
        kHeavy.to_string() +
        "' AND submission = 1 GROUP BY user_id, track_id;"
        // The journal a listener's play reports leave: one operation and its scrobble event per
        // play, under random ids as the play writer claims them.
        "WITH RECURSIVE s(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM s WHERE n < 99999) "
        "INSERT INTO sync_operation (user_id, operation_id, created_at, applied_at) SELECT '" +
        kHeavy.to_string() +
        "', lower(hex(randomblob(4)) || '-' || hex(randomblob(2)) || '-4' || "
        "substr(hex(randomblob(2)), 2) || '-a' || substr(hex(randomblob(2)), 2) || '-' || "
        "hex(randomblob(6))), n, n FROM s;"
        "INSERT INTO sync_event (event_id, user_id, operation_id, entity_type, entity_id, "
        "action, changed_at) SELECT lower(hex(randomblob(16))), user_id, operation_id, "
        "'scrobble', printf('c0000000-0000-4000-8000-%012x', created_at), 'append', created_at "
        "FROM sync_operation WHERE user_id = '" +
        kHeavy.to_string() +
        "' ORDER BY created_at;"
        // The events went in one a play in the order of their operations: the n-th has the
        // account's n-th cursor.
        "UPDATE sync_operation SET event_cursor = (SELECT MIN(cursor) FROM sync_event WHERE "
        "user_id = '" +
        kHeavy.to_string() + "') + created_at WHERE user_id = '" + kHeavy.to_string() +
        "';"
        "COMMIT;");
    // The set-up's large commit is copied back into the file and its log cut back to nothing
    // before anything is measured, so that the largest log seen is the deletion's.
    db->acquire()->exec("PRAGMA wal_checkpoint(TRUNCATE)");
    return db;
}

state::AppState app_state(const std::shared_ptr<storage::Database>& db, const std::string& name) {
    state::AppState state;
    state.db = db;
    state.scanner =
        std::make_shared<library::scan::ScannerHandle>(db, scratch() / (name + "-art"), 1);
    state.sync_notices = std::make_shared<storage::sync::SyncNotices>();
    state.services = std::make_shared<services::DomainServices>();
    state.services->canvas_dir = scratch() / (name + "-canvas");
    std::filesystem::create_directories(state.services->canvas_dir);
    return state;
}

// The bytes this process has handed to write calls so far (`wchar` of /proc/self/io): the log's
// frames, the checkpointer's copies into the database file and every commit beside them. On a
// shared machine a deletion's seconds swing by half from run to run; what it writes does not.
std::uint64_t bytes_written() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "wchar:") {
            return value;
        }
    }
    return 0;
}

// The processor time the calling thread has used: the deletion's own work, which neither the
// machine's other load nor the pauses between its batches change much.
double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double quantile(std::vector<double> ms, double q) {
    if (ms.empty()) {
        return 0;
    }
    std::sort(ms.begin(), ms.end());
    return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))];
}

// Runs `deletion` once while writers and a reader run beside it; reports the counters.
void measure(benchmark::State& state, std::string_view what, const state::AppState& app,
             const std::function<void()>& deletion) {
    const storage::Database& db = *app.db;
    // The deletions share one copy: the log an earlier one left is copied back and cut to nothing
    // first, so that neither its length nor its backlog is counted to this one.
    db.acquire()->exec("PRAGMA wal_checkpoint(TRUNCATE)");
    std::atomic<bool> done{false};
    std::mutex writes_mutex;
    std::int64_t failed_writes = 0;
    std::vector<double> catch_ups; // the log copied back by the writer itself, before it queues
    std::vector<double> waits;     // for the write lock: what the deletion held it
    std::vector<double> writes;    // the whole one-row write, its own commit included
    std::vector<double> reads;
    // A write is due every 20 ms, as from clients beside the deletion: each of `kWriters` threads
    // has its own grid of one every `kWriters` × 20 ms, the grids staggered by 20 ms, and each
    // write is timed from the moment it was due, so a write a thread could only start late (its
    // earlier one still waiting) counts its lateness too. One thread that paused after each write
    // made one write per hold of the lock however long, and never saw the writes due meanwhile;
    // one thread on the whole grid fell further behind at every hold, each of its writes waiting
    // for the next, and timed its own backlog.
    constexpr int kWriters = 16;
    const auto grid = std::chrono::milliseconds(20) * kWriters;
    std::vector<std::string> tracks;
    {
        auto conn = db.acquire();
        auto stmt = conn->prepare("SELECT id FROM track WHERE library_id = ? ORDER BY id LIMIT ?");
        stmt.bind(1, kLibrary1.to_string()).bind(2, kWriters);
        for (storage::Row row : stmt.rows()) {
            tracks.emplace_back(row.text(0));
        }
    }
    const auto first_due = Clock::now();
    std::vector<std::thread> writers;
    for (int n = 0; n < kWriters; ++n) {
        writers.emplace_back([&, n] {
            // Each thread stars and unstars its own track of the other library.
            const Uuid track =
                *Uuid::parse_any(tracks[static_cast<std::size_t>(n) % tracks.size()]);
            bool starred = false;
            auto due = first_due + std::chrono::milliseconds(20) * n;
            std::this_thread::sleep_until(due);
            while (!done.load()) {
                const auto start = Clock::now();
                double catch_up = 0;
                double wait = -1;
                {
                    // Done again by `write_lock`, where it finds nothing left: timed apart, so
                    // that the wait is the deletion's hold alone.
                    db.pool().before_write();
                    const auto queued = Clock::now();
                    catch_up = std::chrono::duration<double, std::milli>(queued - start).count();
                    // A star or unstar journalled as the API writes it; the wait is measured to
                    // the moment the write holds the lock and has begun (the log's restart, when
                    // due, is part of the lock's taking).
                    starred = !starred;
                    try {
                        services::user_data::frame(app, kAccount, [&](storage::Connection& tx) {
                            wait = std::chrono::duration<double, std::milli>(Clock::now() - queued)
                                       .count();
                            return std::vector{services::user_data::set_starred(
                                tx,
                                services::user_data::Operation{kAccount, Uuid::v4(), std::nullopt},
                                "track", track, starred)};
                        });
                    } catch (const std::exception&) {
                        std::lock_guard lock(writes_mutex);
                        ++failed_writes;
                    }
                }
                const double write =
                    std::chrono::duration<double, std::milli>(Clock::now() - std::min(start, due))
                        .count();
                {
                    std::lock_guard lock(writes_mutex);
                    catch_ups.push_back(catch_up);
                    if (wait >= 0) {
                        waits.push_back(wait);
                    }
                    writes.push_back(write);
                }
                due += grid;
                std::this_thread::sleep_until(due);
            }
        });
    }
    std::mutex reads_mutex;
    std::vector<std::thread> readers;
    for (std::size_t n = 0; n < connections(); ++n) {
        readers.emplace_back([&] {
            catalog::AlbumListQuery query;
            query.list_type = catalog::AlbumListType::AlphabeticalByName;
            query.limit = 50;
            query.library_ids = {kLibrary1};
            while (!done.load()) {
                const auto start = Clock::now();
                catalog::list_albums(db, kAccount, query);
                const double ms =
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                {
                    std::lock_guard lock(reads_mutex);
                    reads.push_back(ms);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    std::uintmax_t longest_log = 0;
    std::thread log_size([&] {
        const std::string log = db.pool().options().path.string() + "-wal";
        while (!done.load()) {
            std::error_code error;
            const auto size = std::filesystem::file_size(log, error);
            if (!error) {
                longest_log = std::max(longest_log, size);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    double seconds = 0;
    double cpu_seconds = 0;
    std::uint64_t written = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const double cpu_before = thread_cpu_seconds();
        const std::uint64_t before = bytes_written();
        deletion();
        written = bytes_written() - before;
        cpu_seconds = thread_cpu_seconds() - cpu_before;
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
    done = true;
    for (auto& writer : writers) {
        writer.join();
    }
    for (auto& reader : readers) {
        reader.join();
    }
    log_size.join();
    state.counters["seconds"] = seconds;
    state.counters["deletion_cpu_s"] = cpu_seconds;
    state.counters["longest_lock_wait_ms"] = quantile(waits, 1.0);
    state.counters["lock_wait_p99_ms"] = quantile(waits, 0.99);
    state.counters["longest_catch_up_ms"] = quantile(catch_ups, 1.0);
    state.counters["longest_write_ms"] = quantile(writes, 1.0);
    state.counters["writer_p99_ms"] = quantile(writes, 0.99);
    state.counters["writer_p50_ms"] = quantile(writes, 0.50);
    state.counters["reader_p50_ms"] = quantile(reads, 0.50);
    state.counters["reader_p99_ms"] = quantile(reads, 0.99);
    state.counters["reads"] = static_cast<double>(reads.size());
    state.counters["longest_log_mb"] = static_cast<double>(longest_log) / (1024.0 * 1024.0);
    state.counters["written_mb"] = static_cast<double>(written) / (1024.0 * 1024.0);
    state.counters["failed_writes"] = static_cast<double>(failed_writes);
    state.counters["writes"] = static_cast<double>(writes.size());
    // The same figures whole (the table prints a thousand writes as "1.02k").
    std::cerr << what << ": " << seconds << " s (" << cpu_seconds
              << " s of its thread's processor); " << writes.size() << " writes, " << failed_writes
              << " failed; write p50 / p99 / max " << quantile(writes, 0.50) << " / "
              << quantile(writes, 0.99) << " / " << quantile(writes, 1.0)
              << " ms; lock wait p99 / max " << quantile(waits, 0.99) << " / "
              << quantile(waits, 1.0) << " ms; log " << longest_log / (1024 * 1024)
              << " MB; written " << written / (1024 * 1024) << " MB\n";
}

// One copy for all three, deleted in this order (the account first: the library's deletion
// takes most of its plays' tracks). A connection for each reader, the deletion and the writer, as
// the server's pool has room for its workers: with fewer, the writer's write also measured its
// wait for a connection that a reader held.
std::shared_ptr<storage::Database> shared_copy() {
    static const auto db = copy_catalogue("deletes", connections() + 2);
    return db;
}

// The same purge with a grace window first: it only marks the tracks (purged, restorable).
void BM_Purge10000MissingTracksWithAWindow(benchmark::State& state) {
    const auto db = shared_copy();
    const auto app = app_state(db, "purge-window");
    std::int64_t purged = 0;
    measure(state, "purge in a window", app, [&] {
        purged = purge::purge_tracks(app, kAdmin, true, kLibrary0, purge::PurgeSelection::all(),
                                     std::chrono::hours(168))
                     .purged;
    });
    state.counters["purged"] = static_cast<double>(purged);
}
BENCHMARK(BM_Purge10000MissingTracksWithAWindow)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Purge10000MissingTracks(benchmark::State& state) {
    const auto db = shared_copy();
    const auto app = app_state(db, "purge");
    std::int64_t purged = 0;
    measure(state, "purge", app, [&] {
        purged = purge::purge_tracks(app, kAdmin, true, kLibrary0, purge::PurgeSelection::all(),
                                     services::Millis(0))
                     .purged;
    });
    state.counters["purged"] = static_cast<double>(purged);
}
BENCHMARK(BM_Purge10000MissingTracks)->Unit(benchmark::kMillisecond)->Iterations(1);

// The closing phase of a rescan of library 0 that found 10,000 of its available files gone
// (every twentieth track at the default size, none of those the purges took): they are marked
// missing, each with its change event, and the library's derivations run again.
std::vector<std::string> gone_files(const storage::Database& db) {
    std::vector<std::string> gone;
    auto conn = db.acquire();
    auto stmt = conn->prepare("SELECT id FROM track WHERE library_id = ? AND is_available = 1 AND "
                              "(rowid - 1) % ? = 10");
    stmt.bind(1, kLibrary0.to_string());
    stmt.bind(2, static_cast<std::int64_t>(missing_every()));
    for (storage::Row row : stmt.rows()) {
        gone.emplace_back(row.text(0));
    }
    return gone;
}

// Answers how many tracks the closing marked missing.
std::int64_t rescan_closing(const state::AppState& app, std::vector<std::string> gone) {
    storage::rows::ScanJobRecord progress;
    library::scan::ClosingInput input;
    input.missing_candidates = std::move(gone);
    input.scan_id = util::Uuid::v4();
    input.library_id = kLibrary0;
    library::scan::close_scan(*app.scanner, std::move(input), progress);
    return progress.unavailable;
}

void BM_Rescan10000FilesGone(benchmark::State& state) {
    const auto db = shared_copy();
    const auto app = app_state(db, "rescan");
    auto gone = gone_files(*db);
    std::int64_t missing = 0;
    measure(state, "rescan", app, [&] { missing = rescan_closing(app, std::move(gone)); });
    state.counters["missing"] = static_cast<double>(missing);
}
BENCHMARK(BM_Rescan10000FilesGone)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_DeleteAccount100kPlays(benchmark::State& state) {
    const auto db = shared_copy();
    const auto app = app_state(db, "account");
    measure(state, "account", app,
            [&] { services::accounts::delete_account(*db, kAdmin, "heavy"); });
}
BENCHMARK(BM_DeleteAccount100kPlays)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_DeleteLibrary100kTracks(benchmark::State& state) {
    const auto db = shared_copy();
    const auto app = app_state(db, "library");
    std::int64_t tracks = 0;
    measure(state, "library", app, [&] {
        tracks =
            library::lifecycle::delete_library(app, kAdmin, kLibrary0, "Library 0", true).tracks;
    });
    state.counters["tracks"] = static_cast<double>(tracks);
}
BENCHMARK(BM_DeleteLibrary100kTracks)->Unit(benchmark::kMillisecond)->Iterations(1);

// The plans of the statements the deletions run, on a second copy with a one-connection pool
// (so that the trace sees every statement).
const bench::BeforeBenchmarks kPlansPrinted([] {
    if (const char* flag = std::getenv("TW_BENCH_PLANS"); flag == nullptr || *flag != '1') {
        return;
    }
    const auto db = copy_catalogue("plans", 1);
    const auto app = app_state(db, "plans");
    print_plans(*db, [&] {
        purge::purge_tracks(app, kAdmin, true, kLibrary0, purge::PurgeSelection::all(),
                            services::Millis(0));
        services::accounts::delete_account(*db, kAdmin, "heavy");
        library::lifecycle::delete_library(app, kAdmin, kLibrary0, "Library 0", true);
    });
});

// TW_BENCH_KEEP_COPY=file writes the prepared copy (migrated, with its missing tracks and the
// listener of 100,000 plays) to that file and runs nothing else, for a look with sqlite3 or for
// TW_BENCH_PREPARED.
const bench::BeforeBenchmarks kCopyKept([] {
    const char* file = std::getenv("TW_BENCH_KEEP_COPY");
    if (file == nullptr) {
        return;
    }
    {
        const auto db = copy_catalogue("kept", 1);
        db->acquire()->exec("VACUUM INTO '" + std::string(file) + "'");
    }
    std::exit(0);
});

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

const bench::BeforeBenchmarks kProfilePrinted([] {
    const char* which = std::getenv("TW_BENCH_PROFILE");
    if (which == nullptr) {
        return;
    }
    // Two connections, both traced: the rescan's closing reads beside its writes.
    const auto db = copy_catalogue("profile", 2);
    const auto app = app_state(db, "profile");
    std::map<std::string, std::pair<double, long>> seen;
    {
        auto first = db->acquire();
        auto second = db->acquire();
        sqlite3_trace_v2(first->handle(), SQLITE_TRACE_PROFILE, add_statement_time, &seen);
        sqlite3_trace_v2(second->handle(), SQLITE_TRACE_PROFILE, add_statement_time, &seen);
    }
    const auto start = Clock::now();
    if (std::string_view(which) == "account") {
        services::accounts::delete_account(*db, kAdmin, "heavy");
    } else if (std::string_view(which) == "rescan") {
        rescan_closing(app, gone_files(*db));
    } else if (std::string_view(which) == "purge") {
        purge::purge_tracks(app, kAdmin, true, kLibrary0, purge::PurgeSelection::all(),
                            services::Millis(0));
    } else {
        library::lifecycle::delete_library(app, kAdmin, kLibrary0, "Library 0", true);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    {
        auto first = db->acquire();
        auto second = db->acquire();
        sqlite3_trace_v2(first->handle(), 0, nullptr, nullptr);
        sqlite3_trace_v2(second->handle(), 0, nullptr, nullptr);
    }
    std::vector<std::pair<double, std::string>> order;
    double total = 0;
    for (const auto& [sql, entry] : seen) {
        order.emplace_back(entry.first, sql);
        total += entry.first;
    }
    std::sort(order.rbegin(), order.rend());
    std::cerr << "== " << which << " deletion: " << seconds << " s, statements " << total / 1000
              << " s\n";
    for (std::size_t n = 0; n < order.size() && n < 30; ++n) {
        const auto& [ms, sql] = order[n];
        std::cerr << ms << " ms in " << seen[sql].second << " runs: " << sql.substr(0, 220) << "\n";
    }
});

} // namespace
