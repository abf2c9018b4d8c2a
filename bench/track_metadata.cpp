// The track list and metadata corrections.
//
// BM_TrackListPage500: one page of 500 of a library of 100,000 tracks (the generated catalogue
// of bench_catalogue.hpp, 200,000 tracks in two libraries), by title and by search; p50/p99 in
// milliseconds (a search every title matches, and a narrow one). TW_BENCH_PLANS=1 prints the query
// plans first.
//
// BM_CorrectionRemovesArtists: setting then removing an artists correction of a real MP3. The
// removal reads the file again before the write lock; `reread_ms` is that read alone and
// `locked_ms` the rest of the call (the write-lock hold and the answer's read).
//
// BM_CorrectArtists50: a correction of a 50-name artists list; the counters are the statements
// it ran, by kind (each statement counted once per execution).

#include "bench_catalogue.hpp"
#include "support.hpp"

#include "catalog/apply.hpp"
#include "catalog/track_reads.hpp"
#include "library/lifecycle/track_metadata.hpp"
#include "library/scan/scanner.hpp"

#include <map>

namespace {

using namespace tarnwick;
using namespace tarnwick::bench;
using Clock = std::chrono::steady_clock;

const Uuid kLibrary = id_of('f', 0);
const Uuid kOwner = *Uuid::parse("00000000-0000-4000-8000-000000000001");
const Uuid kMusic = *Uuid::parse("11111111-1111-4111-8111-111111111111");

void index_for_search(const storage::Database& db) {
    auto conn = db.acquire();
    if (conn->prepare("SELECT COUNT(*) FROM track_fts").scalar_int().value_or(0) > 0) {
        return;
    }
    conn->exec("INSERT INTO track_fts (rowid, track_id, library_id, title, album, artists, genres) "
               "SELECT rowid, id, library_id, title, album_title, artist_display, genre_display "
               "FROM track");
}

std::size_t page(const std::optional<std::string>& q) {
    return catalog::library_tracks(catalogue(), kAccount, kLibrary, q, 0, 500).size();
}

void BM_TrackListPage500(benchmark::State& state) {
    static const bool ready = [] {
        index_for_search(catalogue());
        print_plans([] {
            page(std::nullopt);
            page("track 1");
        });
        return true;
    }();
    (void)ready;
    // By title; a search every title matches (its first word is in each); a narrow one.
    const std::optional<std::string> searches[] = {std::nullopt, "track 1", "track 12345"};
    const auto& q = searches[state.range(0)];
    state.SetLabel(q ? "search \"" + *q + "\"" : "by title");
    timed(state, [&] { return page(q); });
}
BENCHMARK(BM_TrackListPage500)->Unit(benchmark::kMillisecond)->DenseRange(0, 2)->Iterations(20);

// One scanned MP3 in a library of its own, with a scanner handle to read it again.
struct Library {
    BenchDir dir{"tw-bench-track-metadata-"};
    std::shared_ptr<storage::Database> db;
    std::unique_ptr<library::scan::ScannerHandle> scanner;
    Uuid track;

    Library() {
        const auto root = dir.path / "music";
        std::filesystem::create_directories(root);
        const auto file = root / "a.mp3";
        const std::string command =
            "ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100 -t 5 -c:a "
            "libmp3lame '" +
            file.string() + "' && mid3v2 -t Song -a Orig -g Rock '" + file.string() + "'";
        if (std::system(command.c_str()) != 0) {
            throw std::runtime_error("ffmpeg and mid3v2 make the benchmark's file");
        }
        db = library_database(dir.path / "tarnwick.db", root);
        db->acquire()->exec("INSERT INTO library_member (library_id, user_id, role, created_at) "
                            "VALUES ('11111111-1111-4111-8111-111111111111', "
                            "'00000000-0000-4000-8000-000000000001', 'owner', 0)");
        scanner = std::make_unique<library::scan::ScannerHandle>(db, dir.path / "artwork", 1);
        auto extracted = library::scan::read_file_tags(*scanner, root, "a.mp3");
        track = Uuid::v4();
        auto guard = storage::write_lock(*db);
        auto tx = storage::begin_immediate(*db);
        const auto rules = catalog::PidRules::of(*db);
        const auto decisions = catalog::load_credit_decisions(*tx, kMusic);
        const catalog::ApplyItem item{std::move(extracted), track, false, std::nullopt};
        catalog::apply_catalog_track_in_transaction(
            *tx,
            {.library_id = kMusic, .rules = rules, .decisions = decisions, .now = 1, .item = item});
        tx.commit();
    }

    void correct(std::string_view json) {
        library::lifecycle::set_correction(*db, *scanner, kOwner, track,
                                           json::TrackMetadataPatch::from_body(json), std::nullopt);
    }
};

void BM_CorrectionRemovesArtists(benchmark::State& state) {
    Library library;
    std::vector<double> reread, locked;
    for (auto _ : state) {
        state.PauseTiming();
        library.correct(R"({"artists":["A","B"]})");
        state.ResumeTiming();
        const auto start = Clock::now();
        library.correct(R"({"artists":null})");
        const auto total = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        state.PauseTiming();
        const auto read_start = Clock::now();
        (void)library::scan::read_file_tags(*library.scanner, library.dir.path / "music", "a.mp3");
        const auto read =
            std::chrono::duration<double, std::milli>(Clock::now() - read_start).count();
        reread.push_back(read);
        locked.push_back(total - read);
        state.ResumeTiming();
    }
    std::sort(reread.begin(), reread.end());
    std::sort(locked.begin(), locked.end());
    state.counters["reread_ms"] = reread[reread.size() / 2];
    state.counters["locked_ms"] = locked[locked.size() / 2];
}
BENCHMARK(BM_CorrectionRemovesArtists)->Unit(benchmark::kMillisecond)->Iterations(30);

int count_statement(unsigned, void* context, void* statement, void*) {
    auto* seen = static_cast<std::map<std::string, int>*>(context);
    const std::string sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    ++(*seen)[sql.substr(0, sql.find_first_of("(", 0)).substr(0, 40)];
    return 0;
}

void BM_CorrectArtists50(benchmark::State& state) {
    Library library;
    std::string names = "[";
    for (int i = 0; i < 50; ++i) {
        names += (i > 0 ? ",\"Artist " : "\"Artist ") + std::to_string(i) + "\"";
    }
    const std::string body = R"({"artists":)" + names + "]}";
    std::map<std::string, int> seen;
    for (auto _ : state) {
        library.correct(body);
    }
    // One more, traced on every pooled connection the call may take.
    std::vector<storage::PooledConnection> held;
    for (int i = 0; i < 8; ++i) { // every connection of the pool
        held.push_back(library.db->acquire());
        sqlite3_trace_v2(held.back()->handle(), SQLITE_TRACE_STMT, count_statement, &seen);
    }
    held.clear();
    library.correct(body);
    for (int i = 0; i < 8; ++i) { // every connection of the pool
        held.push_back(library.db->acquire());
        sqlite3_trace_v2(held.back()->handle(), 0, nullptr, nullptr);
    }
    int total = 0;
    for (const auto& [head, n] : seen) {
        total += n;
    }
    state.counters["statements"] = total;
    state.counters["artist_upserts"] = seen["INSERT INTO artist "];
    state.counters["participant_inserts"] = seen["INSERT INTO track_participant "];
    if (const char* flag = std::getenv("TW_BENCH_PLANS"); flag != nullptr && *flag == '1') {
        for (const auto& [head, n] : seen) {
            std::cerr << n << "  " << head << "\n";
        }
    }
}
BENCHMARK(BM_CorrectArtists50)->Unit(benchmark::kMillisecond)->Iterations(30);

} // namespace
