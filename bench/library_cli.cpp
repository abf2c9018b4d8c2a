// The `library unavailable` command at size: every page of 10,000 missing tracks of a
// 100,000-track library, read 200 at a time as the command reads them, printed into a counting
// stream. The listing only reads (no write lock is taken); `lines` is what it printed.
//
// The deletion behind `library delete` is measured by bench_library_admin (BM_DeleteLibrary):
// the command adds the actor check and one printed line to it.

#include "support.hpp"

#include "cli/library.hpp"
#include "library/scan/scanner.hpp"
#include "storage/database.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <ostream>
#include <streambuf>

namespace {

using namespace tarnwick;

std::filesystem::path bench_dir() {
    static const bench::BenchDir dir("tw-bench-library-cli-");
    return dir.path;
}

const util::Uuid library_id = *util::Uuid::parse("f0000000-0000-4000-8000-000000000000");

// 100,000 tracks of one library, the first 10,000 missing, every tenth of those starred and in
// a playlist; "root" administers it.
std::shared_ptr<storage::Database> catalogue() {
    static auto db = [] {
        storage::PoolOptions options;
        options.path = bench_dir() / "unavailable.db";
        auto fresh = std::make_shared<storage::Database>(std::make_shared<storage::Pool>(options));
        fresh->migrate();
        fresh->acquire()->exec(
            "INSERT INTO account (id, username, password_hash, role, created_at, updated_at) "
            "VALUES ('e0000000-0000-4000-8000-000000000001', 'root', 'x', 'admin', 0, 0);"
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
            "is_available = 0 AND rowid % 10 = 0;"
            "INSERT INTO playlist (id, owner_user_id, name, created_at, updated_at) VALUES "
            "('d0000000-0000-4000-8000-000000000001', 'e0000000-0000-4000-8000-000000000001', "
            "'P', 0, 0);"
            "INSERT INTO playlist_track (playlist_id, position, track_id, added_at) SELECT "
            "'d0000000-0000-4000-8000-000000000001', rowid, id, 0 FROM track WHERE "
            "is_available = 0 AND rowid % 10 = 0;");
        return fresh;
    }();
    return db;
}

// Counts the lines written to it and keeps nothing.
class LineCounter : public std::streambuf {
public:
    std::int64_t lines = 0;

protected:
    int_type overflow(int_type c) override {
        if (c == '\n') {
            ++lines;
        }
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        lines += std::count(s, s + n, '\n');
        return n;
    }
};

void BM_UnavailableCommand(benchmark::State& state) {
    state::AppState app;
    app.db = catalogue();
    app.services = std::make_shared<services::DomainServices>();
    app.scanner =
        std::make_shared<library::scan::ScannerHandle>(app.db, bench_dir() / "artwork", 1);
    const cli::LibraryCommand command(
        std::in_place_index<static_cast<std::size_t>(cli::LibrarySubcommand::Unavailable)>,
        cli::UnavailableArgs{"root", library_id});
    std::int64_t lines = 0;
    for (auto _ : state) {
        LineCounter counter;
        std::ostream out(&counter);
        cli::run_library(command, app, out);
        lines = counter.lines;
    }
    state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_UnavailableCommand)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
