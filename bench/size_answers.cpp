// Remembered whole answers at size, on a copy of the shared generated catalogue
// (bench_catalogue.hpp: 200,000 tracks in two libraries, 1,000,000 plays of the account): the
// genre list, the Subsonic starred lists (getStarred2's read), the album artists and the
// album-less songs, each asked right after a commit. Argument 0: the commit is one quality
// measurement written as the background analysis writes it (a table none of these reads), so
// the remembered answer stands; argument 1: the commit stars and unstars a track (a table each
// of them reads), so every call reads afresh. Also the library's track list, 500 a page, first
// and deep (offset 90,000), read afresh each time; and getStarred2's whole answer text, its
// element made afresh from the starred lists or kept as the method keeps it. Each benchmark
// reports the p50 and p99 of its calls in milliseconds; with TW_BENCH_CONNECTIONS=N (N > 1) each
// iteration commits once, then runs the read from N threads at once, each on its own connection
// of an N-connection pool over the same copy. With TW_BENCH_PLANS=1 the plan of every statement the
// reads run is printed to standard error.
//
//     build/bench/bench_size_answers
//     TW_BENCH_CONNECTIONS=16 build/bench/bench_size_answers

#include "bench_catalogue.hpp"
#include "support.hpp"

#include "catalog/songs.hpp"
#include "catalog/subsonic_reads.hpp"
#include "catalog/track_reads.hpp"
#include "quality/analysis.hpp"
#include "state/app_state.hpp"
#include "subsonic/dispatch.hpp"
#include "subsonic/elements/catalog_elements.hpp"
#include "subsonic/envelope.hpp"

#include <map>
#include <mutex>

namespace {

using namespace tarnwick;
using namespace tarnwick::bench;

std::filesystem::path scratch() {
    static const BenchDir dir("tw-bench-size-answers-");
    return dir.path;
}

// The copy, migrated, behind one connection (so that the plans see every statement).
const storage::Database& copy() {
    static const storage::Database db = [] {
        auto out = migrated_copy(scratch() / "answers.db");
        out.acquire()->exec("ANALYZE");
        return out;
    }();
    return db;
}

// The same copy behind a pool of `connections()` connections, for the concurrent runs.
const storage::Database& pooled() {
    static const storage::Database db = [] {
        copy();
        return pooled_copy(scratch() / "answers.db");
    }();
    return db;
}

const storage::Database& reading() {
    return connections() == 1 ? copy() : pooled();
}

// One quality measurement of the first track, written as the analysis writes its batches.
void analysis_commit() {
    static const auto track = [] {
        auto conn = copy().acquire();
        auto stmt = conn->prepare("SELECT id, full_hash FROM track ORDER BY rowid LIMIT 1");
        stmt.step();
        return std::pair{std::string(stmt.row().text(0)), std::string(stmt.row().text(1))};
    }();
    quality::store_measurement(
        reading(), std::string(64, 'f'),
        {{track.first, track.second,
          quality::QualityMeasurement::unreadable(quality::Failure::Decode)}});
}

// A star given and taken back on a track nobody starred: the star lists change, and back.
void star_commit() {
    static const std::string track = [] {
        auto conn = copy().acquire();
        return conn->prepare("SELECT id FROM track ORDER BY rowid DESC LIMIT 1")
            .scalar_text()
            .value_or("");
    }();
    auto conn = reading().acquire();
    conn->prepare("INSERT INTO user_star (user_id, entity_type, entity_id, starred_at) VALUES (?1, "
                  "'track', ?2, 1)")
        .bind(1, kAccount.to_string())
        .bind(2, track)
        .run();
    conn->prepare("DELETE FROM user_star WHERE user_id = ?1 AND entity_id = ?2")
        .bind(1, kAccount.to_string())
        .bind(2, track)
        .run();
}

using Read = std::function<std::size_t(const storage::Database&)>;

// Per iteration: the commit (outside the timing), then the read once, or from `connections()`
// threads at once.
void after_commit(benchmark::State& state, const Read& read) {
    const bool unrelated = state.range(0) == 0;
    state.SetLabel(unrelated ? "after an analysis commit" : "after a star");
    const auto commit = unrelated ? analysis_commit : star_commit;
    const std::size_t threads = connections();
    copy();
    if (threads == 1) {
        timed(
            state, [&] { return read(copy()); }, commit);
        return;
    }
    pooled();
    timed_at_once(
        state, threads, [&] { return read(pooled()); }, commit);
}

void BM_Genres(benchmark::State& state) {
    after_commit(state, [](const storage::Database& db) {
        return catalog::list_genres(db, {}, kAccount).size();
    });
}
BENCHMARK(BM_Genres)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_Starred2(benchmark::State& state) {
    after_commit(state, [](const storage::Database& db) {
        const auto starred = catalog::shared_starred_items(db, kAccount, {});
        return starred->songs.size() + starred->albums.size() + starred->artists.size();
    });
}
BENCHMARK(BM_Starred2)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->Iterations(20);

// getStarred2's whole answer, its text as the front end writes it (JSON): argument 0 and 1 as
// above with the element made afresh from the (kept) starred lists, as the method made it
// before; 2 and 3 the same through the method, which keeps the element as made.
std::size_t starred_text(subsonic::SubsonicNode node) {
    auto envelope = subsonic::SubsonicResponse::ok().push_child(std::move(node));
    return subsonic::response_text(envelope, true, false).size();
}

const state::AppState& state_of(const storage::Database& db) {
    static std::mutex guard;
    static std::map<const storage::Database*, std::unique_ptr<state::AppState>> states;
    const std::lock_guard lock(guard);
    auto& state = states[&db];
    if (!state) {
        state = std::make_unique<state::AppState>();
        state->db = std::make_shared<storage::Database>(db);
        state->config = std::make_shared<config::Config>();
    }
    return *state;
}

void BM_Starred2Answer(benchmark::State& state) {
    const bool kept = state.range(0) >= 2;
    state.SetLabel(std::string(kept ? "element kept" : "element made afresh") +
                   (state.range(0) % 2 == 0 ? ", after an analysis commit" : ", after a star"));
    const auto made = [](const storage::Database& db) {
        const auto starred = catalog::shared_starred_items(db, kAccount, {});
        subsonic::SubsonicNode node("starred2");
        for (const auto& [artist, album_count] : starred->artists) {
            node.append_child(subsonic::elements::artist_element(artist, album_count));
        }
        for (const auto& album : starred->albums) {
            node.append_child(subsonic::elements::album_element(album));
        }
        for (const auto& song : starred->songs) {
            node.append_child(subsonic::elements::song_element(song));
        }
        return starred_text(std::move(node));
    };
    const auto method = [](const storage::Database& db) {
        const subsonic::SubsonicPrincipal caller{"bench", kAccount,
                                                 storage::rows::AccountRole::User};
        return starred_text(
            subsonic::dispatch(state_of(db), caller, "getStarred2", subsonic::SubsonicParams{}));
    };
    const bool unrelated = state.range(0) % 2 == 0;
    const auto commit = unrelated ? analysis_commit : star_commit;
    const std::size_t threads = connections();
    const auto read = [&](const storage::Database& db) { return kept ? method(db) : made(db); };
    copy();
    if (threads == 1) {
        timed(
            state, [&] { return read(copy()); }, commit);
        return;
    }
    pooled();
    timed_at_once(
        state, threads, [&] { return read(pooled()); }, commit);
}
BENCHMARK(BM_Starred2Answer)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_AlbumArtists(benchmark::State& state) {
    after_commit(state, [](const storage::Database& db) {
        return catalog::shared_album_artists(db, kAccount, {})->size();
    });
}
BENCHMARK(BM_AlbumArtists)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_AlbumlessSongs(benchmark::State& state) {
    after_commit(state, [](const storage::Database& db) {
        return catalog::shared_albumless_songs(db, kAccount, {}, 500)->size();
    });
}
BENCHMARK(BM_AlbumlessSongs)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->Iterations(20);

// The first library's track list, 500 a page, read afresh (the page's remembered answer is the
// HTTP route's).
void BM_TrackListPage(benchmark::State& state) {
    const std::int64_t offset = state.range(0);
    state.SetLabel("offset " + std::to_string(offset));
    const auto read = [offset](const storage::Database& db) {
        return catalog::library_tracks(db, kAccount, id_of('f', 0), std::nullopt, offset, 500)
            .size();
    };
    const std::size_t threads = connections();
    copy();
    if (threads == 1) {
        timed(state, [&] { return read(copy()); });
        return;
    }
    pooled();
    timed_at_once(state, threads, [&] { return read(pooled()); });
}
BENCHMARK(BM_TrackListPage)
    ->Arg(0)
    ->Arg(catalogue_size().deep_offset())
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

void run_each_read() {
    catalog::list_genres(copy(), {}, kAccount);
    catalog::starred_items(copy(), kAccount, {});
    catalog::album_artists(copy(), kAccount, {});
    catalog::albumless_songs(copy(), kAccount, {}, 500);
    catalog::library_tracks(copy(), kAccount, id_of('f', 0), std::nullopt, 0, 500);
    catalog::library_tracks(copy(), kAccount, id_of('f', 0), std::nullopt,
                            catalogue_size().deep_offset(), 500);
}

const bench::BeforeBenchmarks kPlansPrinted([] {
    if (const char* flag = std::getenv("TW_BENCH_PLANS"); flag == nullptr || *flag != '1') {
        return;
    }
    // Each read once more after a star, so the remembered ones run their statements.
    print_plans(copy(), [] {
        star_commit();
        run_each_read();
    });
});

} // namespace
