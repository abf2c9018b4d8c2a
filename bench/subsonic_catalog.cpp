// The Subsonic catalogue methods on a copy of the generated catalogue of bench_catalogue.hpp,
// reshaped to 50,000 albums and 20,000 album artists, with 5,000 stars, 2,500 album-less tracks
// in one library and the full-text index filled (kept in $TMPDIR/tw-bench-subsonic-v15/;
// delete it to regenerate). Each benchmark reports the p50 and p99 of its calls in milliseconds;
// the index methods also report the answer's XML and JSON size and the process's peak resident
// size. With TW_BENCH_PLANS=1 the query plan of every statement the methods run is printed first,
// with its time; that print reads the remembered lists first, so time their first reads in a run
// without it.
// With TW_BENCH_CONNECTIONS=N (N > 1) each iteration makes N calls at once from N threads on an
// N-connection pool over the same copy; the p50/p99 are those of all the calls.

#include "bench_catalogue.hpp"

#include <sys/resource.h>

#include "state/app_state.hpp"
#include "subsonic/browse/catalog_methods.hpp"
#include "subsonic/dispatch.hpp"
#include "subsonic/envelope.hpp"
#include "subsonic/tree.hpp"

namespace {

using namespace tarnwick;
using namespace tarnwick::bench;

constexpr const char* kReshape = R"SQL(
BEGIN;
WITH RECURSIVE s(n) AS (SELECT 5000 UNION ALL SELECT n + 1 FROM s WHERE n < 19999)
INSERT INTO artist (id, library_id, name, canonical_name, created_at, updated_at)
  SELECT printf('a0000000-0000-4000-8000-%012x', n), printf('f0000000-0000-4000-8000-%012x', n % 2),
         'Artist ' || n, 'artist ' || n, 1, 1 FROM s;
WITH RECURSIVE s(n) AS (SELECT 20000 UNION ALL SELECT n + 1 FROM s WHERE n < 49999)
INSERT INTO album (id, library_id, title, canonical_title, album_artist_id, album_artist_name,
                   year, created_at, updated_at)
  SELECT printf('b0000000-0000-4000-8000-%012x', n), printf('f0000000-0000-4000-8000-%012x', n % 2),
         'Album ' || ((n * 7919) % 50000), 'album ' || n,
         printf('a0000000-0000-4000-8000-%012x', n % 20000), 'Artist ' || (n % 20000),
         1960 + n % 60, n, 1 FROM s;
UPDATE album SET album_artist_id = printf('a0000000-0000-4000-8000-%012x',
                                          (rowid - 1) % 20000),
                 album_artist_name = 'Artist ' || ((rowid - 1) % 20000);
UPDATE track SET album_id = printf('b0000000-0000-4000-8000-%012x',
                                   (rowid - 1) % 50000);
UPDATE track SET album_id = NULL WHERE (rowid - 1) % 80 = 0;
DELETE FROM album_play_summary;
INSERT INTO album_play_summary (user_id, album_id, play_count, last_played_at, title)
  SELECT ps.user_id, t.album_id, SUM(ps.play_count), MAX(ps.last_played_at), al.title
  FROM play_summary ps JOIN track t ON t.id = ps.track_id JOIN album al ON al.id = t.album_id
  GROUP BY ps.user_id, t.album_id;
DELETE FROM album_participant;
INSERT INTO album_participant (album_id, artist_id, library_id, role, position)
  SELECT id, album_artist_id, library_id, 'albumartist', 0 FROM album;
DELETE FROM artist_role_stats WHERE role = 'albumartist';
INSERT INTO artist_role_stats (artist_id, library_id, role, album_count, song_count)
  SELECT artist_id, library_id, 'albumartist', COUNT(*), 0 FROM album_participant
  GROUP BY artist_id;
INSERT INTO user_star (user_id, entity_type, entity_id, starred_at)
  SELECT 'e0000000-0000-4000-8000-000000000001', 'track', id, rowid FROM track
  WHERE rowid % 100 = 0;
INSERT INTO user_star (user_id, entity_type, entity_id, starred_at)
  SELECT 'e0000000-0000-4000-8000-000000000001', 'artist', id, rowid FROM artist
  WHERE rowid % 20 = 0;
INSERT INTO track_fts (rowid, track_id, library_id, title, album, artists, genres)
  SELECT rowid, id, library_id, title, COALESCE(album_title, ''), COALESCE(artist_display, ''),
         COALESCE(genre_display, '') FROM track;
INSERT INTO artist_fts (rowid, artist_id, library_id, name, sort_name)
  SELECT rowid, id, library_id, name, '' FROM artist;
COMMIT;
)SQL";

const storage::Database& reshaped() {
    static const storage::Database db = [] {
        const auto base = std::filesystem::temp_directory_path() / "tw-bench-catalog-v15";
        const auto dir = std::filesystem::temp_directory_path() / "tw-bench-subsonic-v15";
        storage::PoolOptions options;
        options.path = dir / "tarnwick.db";
        options.max_connections = 1;
        options.acquire_timeout = std::chrono::seconds(30);
        if (!std::filesystem::exists(dir / "complete")) {
            catalogue().acquire()->exec("PRAGMA wal_checkpoint(TRUNCATE)");
            std::filesystem::remove_all(dir);
            std::filesystem::create_directories(dir);
            std::filesystem::copy_file(base / "tarnwick.db", options.path);
            std::cerr << "reshaping the benchmark catalogue in " << dir << "\n";
            storage::Database(std::make_shared<storage::Pool>(options)).acquire()->exec(kReshape);
            std::FILE* marker = std::fopen((dir / "complete").c_str(), "w");
            if (marker != nullptr) {
                std::fclose(marker);
            }
        }
        // Migrations newer than the kept file (indexes) are applied to it.
        storage::Database out(std::make_shared<storage::Pool>(options));
        out.migrate();
        return out;
    }();
    return db;
}

// The reshaped copy behind one connection, or behind `connections()` connections when the
// calls of an iteration run at once.
const state::AppState& app() {
    static const state::AppState state = [] {
        state::AppState s;
        const auto& one = reshaped();
        if (connections() == 1) {
            s.db = std::make_shared<storage::Database>(one);
            return s;
        }
        storage::PoolOptions options;
        options.path = one.acquire()->path();
        options.max_connections = connections();
        options.acquire_timeout = std::chrono::seconds(120);
        s.db = std::make_shared<storage::Database>(std::make_shared<storage::Pool>(options));
        return s;
    }();
    return state;
}

using Handler = subsonic::MethodHandler;

const subsonic::SubsonicPrincipal kCaller{"bench", kAccount, storage::rows::AccountRole::User};

subsonic::SubsonicNode call(Handler method, std::vector<subsonic::ParamPair> pairs,
                            std::string_view name = {}) {
    return method(app(), kCaller, subsonic::SubsonicParams{std::move(pairs)}, name);
}

// One call per iteration, or `connections()` calls at once (TW_BENCH_CONNECTIONS=N).
void measured(benchmark::State& state, const std::function<std::size_t()>& read) {
    app();
    if (connections() == 1) {
        timed(state, read);
    } else {
        timed_at_once(state, connections(), read);
    }
}

void run_method(benchmark::State& state, Handler method, std::vector<subsonic::ParamPair> pairs,
                std::string_view name = {}) {
    measured(state, [&] { return call(method, pairs, name).children().size(); });
}

void BM_Search3RareWord(benchmark::State& state) {
    run_method(state, subsonic::browse::search3, {{"query", "123457"}});
}
BENCHMARK(BM_Search3RareWord)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_Search3OneLetter(benchmark::State& state) {
    run_method(state, subsonic::browse::search3, {{"query", "a"}});
}
BENCHMARK(BM_Search3OneLetter)->Unit(benchmark::kMillisecond)->Iterations(10);

const char* const kListTypes[] = {"alphabeticalByName",
                                  "alphabeticalByArtist",
                                  "newest",
                                  "highest",
                                  "frequent",
                                  "recent",
                                  "starred",
                                  "random",
                                  "byYear",
                                  "byGenre"};

void BM_AlbumList2(benchmark::State& state) {
    const char* type = kListTypes[state.range(0)];
    state.SetLabel(type);
    run_method(state, subsonic::browse::get_album_list,
               {{"type", type},
                {"size", "50"},
                {"fromYear", "1970"},
                {"toYear", "1980"},
                {"genre", "Genre 3"}});
}
BENCHMARK(BM_AlbumList2)->Unit(benchmark::kMillisecond)->DenseRange(0, 9)->Iterations(10);

void index_benchmark(benchmark::State& state, std::string_view name) {
    app();
    subsonic::SubsonicNode answer;
    std::mutex kept;
    measured(state, [&] {
        auto got = call(subsonic::browse::get_indexes, {}, name);
        const std::size_t children = got.children().size();
        const std::lock_guard lock(kept);
        answer = std::move(got);
        return children;
    });
    std::string xml;
    subsonic::write_xml(answer, xml);
    const std::string json = subsonic::response_text(answer, true, false);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["xml_bytes"] = static_cast<double>(xml.size());
    state.counters["json_bytes"] = static_cast<double>(json.size());
    state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_GetIndexes(benchmark::State& state) {
    index_benchmark(state, "getIndexes");
}
BENCHMARK(BM_GetIndexes)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_GetArtists(benchmark::State& state) {
    index_benchmark(state, "getArtists");
}
BENCHMARK(BM_GetArtists)->Unit(benchmark::kMillisecond)->Iterations(10);

// The whole answer a client waits for: the method and the written body (the envelope's text
// as the front end writes it), JSON (range 0) or XML.
void written(benchmark::State& state, Handler method, std::string_view name) {
    const bool json = state.range(0) == 0;
    state.SetLabel(json ? "json" : "xml");
    measured(state, [&] {
        auto envelope = subsonic::SubsonicResponse::ok().push_child(call(method, {}, name));
        return subsonic::response_text(envelope, json, false).size();
    });
}

void BM_GetIndexesWritten(benchmark::State& state) {
    written(state, subsonic::browse::get_indexes, "getIndexes");
}
BENCHMARK(BM_GetIndexesWritten)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_GetArtistsWritten(benchmark::State& state) {
    written(state, subsonic::browse::get_indexes, "getArtists");
}
BENCHMARK(BM_GetArtistsWritten)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_GetStarred2Written(benchmark::State& state) {
    written(state, subsonic::browse::get_starred, "getStarred2");
}
BENCHMARK(BM_GetStarred2Written)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_GetStarred2(benchmark::State& state) {
    run_method(state, subsonic::browse::get_starred, {});
}
BENCHMARK(BM_GetStarred2)->Unit(benchmark::kMillisecond)->Iterations(10);

// The remembered lists as a client finds them under steady writes: every call is the first after
// a commit (a change to the account's row, outside the timing), so each one reads afresh.
void after_commits(benchmark::State& state, Handler method, std::string_view name) {
    app();
    timed(
        state, [&] { return call(method, {}, name).children().size(); },
        [] {
            auto conn = app().db->acquire();
            auto stmt = conn->prepare("UPDATE account SET updated_at=updated_at+1 WHERE id=?");
            stmt.bind(1, kAccount.to_string());
            stmt.run();
        });
}

void BM_GetIndexesAfterCommit(benchmark::State& state) {
    after_commits(state, subsonic::browse::get_indexes, "getIndexes");
}
BENCHMARK(BM_GetIndexesAfterCommit)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_GetStarred2AfterCommit(benchmark::State& state) {
    after_commits(state, subsonic::browse::get_starred, "getStarred2");
}
BENCHMARK(BM_GetStarred2AfterCommit)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_LibraryDirectory(benchmark::State& state) {
    run_method(state, subsonic::browse::get_music_directory, {{"id", id_text('f', 0)}});
}
BENCHMARK(BM_LibraryDirectory)->Unit(benchmark::kMillisecond)->Iterations(5);

const bool kPlansPrinted = [] {
    if (std::getenv("TW_BENCH_PLANS") != nullptr) {
        print_plans(reshaped(), [] {
            call(subsonic::browse::search3, {{"query", "123457"}});
            call(subsonic::browse::search3, {{"query", "a"}});
            for (const char* type : kListTypes) {
                call(subsonic::browse::get_album_list, {{"type", type},
                                                        {"size", "50"},
                                                        {"fromYear", "1970"},
                                                        {"toYear", "1980"},
                                                        {"genre", "Genre 3"}});
            }
            call(subsonic::browse::get_indexes, {}, "getIndexes");
            call(subsonic::browse::get_starred, {});
        });
    }
    return true;
}();

} // namespace
