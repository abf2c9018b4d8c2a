// Catalogue reads on the generated catalogue of bench_catalogue.hpp. Each benchmark reports the
// p50 and p99 of its calls in milliseconds as counters. With TW_BENCH_PLANS=1 the query plan of
// every main statement the reads run is printed to standard error before the benchmarks. With
// TW_BENCH_CONNECTIONS=N (N > 1) the album pages run N calls at once per iteration, each on its
// own connection of an N-connection pool over the same file, and report the p50/p99 of them all.

#include "bench_catalogue.hpp"

#include "catalog/albums.hpp"
#include "catalog/artists.hpp"
#include "catalog/songs.hpp"

namespace {

using namespace tarnwick;
using namespace tarnwick::bench;

std::vector<Uuid> some_tracks(std::size_t count) {
    std::vector<Uuid> ids;
    for (std::size_t i = 0; i < count; ++i) {
        ids.push_back(id_of('c', static_cast<long>(i * 397) % catalogue_size().tracks));
    }
    return ids;
}

// The shared catalogue behind a pool of `connections()` connections, for the concurrent runs.
const storage::Database& pooled() {
    static const storage::Database db = [] {
        storage::PoolOptions options;
        options.path = catalogue().acquire()->path();
        options.max_connections = connections();
        options.acquire_timeout = std::chrono::seconds(120);
        return storage::Database(std::make_shared<storage::Pool>(options));
    }();
    return db;
}

void run_each_read();

// The plans are printed by the first benchmark, not at start-up: making the catalogue runs the
// derivations, whose tables' statements are built at start-up in another file, and run before
// that they were empty (SQLite refused them as a misuse, and the run ended).
void print_plans_once() {
    static const bool printed = [] {
        bench::print_plans(run_each_read);
        return true;
    }();
    (void)printed;
}

template <typename Read>
void timed_read(benchmark::State& state, Read&& read) {
    print_plans_once();
    timed(state, std::forward<Read>(read));
}

void BM_LoadSongs500(benchmark::State& state) {
    const auto ids = some_tracks(500);
    timed_read(state, [&] {
        auto conn = catalogue().acquire();
        return catalog::load_songs(*conn, ids, kAccount).size();
    });
}
BENCHMARK(BM_LoadSongs500)->Unit(benchmark::kMillisecond)->Iterations(100);

// The same songs written straight from their rows as JSON texts.
void BM_LoadSongTexts500(benchmark::State& state) {
    const auto ids = some_tracks(500);
    timed_read(state, [&] {
        auto conn = catalogue().acquire();
        return catalog::load_song_texts(*conn, ids, kAccount).size();
    });
}
BENCHMARK(BM_LoadSongTexts500)->Unit(benchmark::kMillisecond)->Iterations(100);

void BM_RandomSongs500(benchmark::State& state) {
    timed_read(state, [] {
        return catalog::random_songs(catalogue(), {}, kAccount, std::nullopt, 500, {}, {}).size();
    });
}
BENCHMARK(BM_RandomSongs500)->Unit(benchmark::kMillisecond)->Iterations(30);

// The same draw with its songs' texts, the drawn songs' catalogue parts kept between draws.
void BM_RandomSongTexts500(benchmark::State& state) {
    timed_read(state, [] {
        return catalog::random_song_texts(catalogue(), {}, kAccount, std::nullopt, 500, {}, {})
            .order.size();
    });
}
BENCHMARK(BM_RandomSongTexts500)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_SongsByGenrePage50(benchmark::State& state) {
    timed_read(state, [] {
        return catalog::songs_by_genre(catalogue(), {}, kAccount, "Genre 7", 100, 50).size();
    });
}
BENCHMARK(BM_SongsByGenrePage50)->Unit(benchmark::kMillisecond)->Iterations(30);

// A whole page of a genre's songs, read again as a client pages back to it.
void BM_SongsByGenre500(benchmark::State& state) {
    timed_read(state, [] {
        return catalog::songs_by_genre(catalogue(), {}, kAccount, "Genre 3", 0, 500).size();
    });
}
BENCHMARK(BM_SongsByGenre500)->Unit(benchmark::kMillisecond)->Iterations(30);

// A page near the end of the albums by name.
void BM_AlbumsByNameDeep(benchmark::State& state) {
    catalog::AlbumListQuery query;
    query.list_type = catalog::AlbumListType::AlphabeticalByName;
    query.offset = catalogue_size().albums() * 19 / 20; // 19,000 at the default size
    query.limit = 50;
    timed_read(state, [&] { return catalog::list_albums(catalogue(), kAccount, query).size(); });
}
BENCHMARK(BM_AlbumsByNameDeep)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_ListGenres(benchmark::State& state) {
    timed_read(state, [] { return catalog::list_genres(catalogue(), {}, kAccount).size(); });
}
BENCHMARK(BM_ListGenres)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_AlbumPage50(benchmark::State& state) {
    const catalog::AlbumListType type(static_cast<catalog::AlbumListType::Value>(state.range(0)));
    state.SetLabel(std::string(type.text()));
    catalog::AlbumListQuery query;
    query.list_type = type;
    query.limit = 50;
    query.offset = 100;
    if (type == catalog::AlbumListType::ByYear) {
        query.from_year = 1970;
        query.to_year = 1980;
    }
    if (type == catalog::AlbumListType::ByGenre) {
        query.genre = "genre 3";
    }
    if (connections() > 1) {
        print_plans_once();
        catalogue();
        timed_at_once(state, connections(),
                      [&] { return catalog::list_albums(pooled(), kAccount, query).size(); });
        return;
    }
    timed_read(state, [&] { return catalog::list_albums(catalogue(), kAccount, query).size(); });
}
BENCHMARK(BM_AlbumPage50)->Unit(benchmark::kMillisecond)->DenseRange(0, 9)->Iterations(10);

void BM_AlbumWithTracks(benchmark::State& state) {
    const Uuid album = id_of('b', 123);
    timed_read(state, [&] {
        return catalog::album_with_tracks(catalogue(), kAccount, album).songs.size();
    });
}
BENCHMARK(BM_AlbumWithTracks)->Unit(benchmark::kMillisecond)->Iterations(100);

void BM_ArtistDetail(benchmark::State& state) {
    const Uuid artist = id_of('a', 43);
    timed_read(state,
               [&] { return catalog::artist_detail(catalogue(), kAccount, artist).albums.size(); });
}
BENCHMARK(BM_ArtistDetail)->Unit(benchmark::kMillisecond)->Iterations(100);

void BM_TopSongs10(benchmark::State& state) {
    const std::vector<Uuid> artist = {id_of('a', 43)};
    timed_read(state, [&] { return catalog::top_songs(catalogue(), kAccount, artist, 10).size(); });
}
BENCHMARK(BM_TopSongs10)->Unit(benchmark::kMillisecond)->Iterations(30);

void run_each_read() {
    {
        const auto ids = some_tracks(500);
        auto conn = catalogue().acquire();
        catalog::load_songs(*conn, ids, kAccount);
    }
    catalog::random_songs(catalogue(), {}, kAccount, std::nullopt, 500, {}, {});
    catalog::songs_by_genre(catalogue(), {}, kAccount, "Genre 7", 100, 50);
    catalog::list_genres(catalogue(), {}, kAccount);
    for (int t = 0; t < 10; ++t) {
        catalog::AlbumListQuery query;
        query.list_type = static_cast<catalog::AlbumListType::Value>(t);
        query.limit = 50;
        query.from_year = 1970;
        query.to_year = 1980;
        query.genre = "genre 3";
        catalog::list_albums(catalogue(), kAccount, query);
    }
    catalog::album_with_tracks(catalogue(), kAccount, id_of('b', 123));
    catalog::artist_detail(catalogue(), kAccount, id_of('a', 43));
    const std::vector<Uuid> artist = {id_of('a', 43)};
    catalog::top_songs(catalogue(), kAccount, artist, 10);
}

} // namespace
