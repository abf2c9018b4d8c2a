// The reads a member uses, at size, on a copy of the shared generated catalogue
// (bench_catalogue.hpp: two libraries of 100,000 tracks each, 1,000,000 plays of the account)
// with its full-text rows filled in: song pages (first and deep), the song list's total after a
// play, search (one letter, a common
// word, a rare word; remembered, and as the first read after a star), the artist index, genres
// (remembered, and as the first read after a commit), random songs, favourites, statistics (7
// days, all, a window holding a part of the plays), the mixes, the history of 500 plays. Album
// lists, the album and artist pages and top songs are in bench_catalog_reads. Each benchmark
// reports the p50 and p99 of its calls in milliseconds; with TW_BENCH_PLANS=1 the plan of every
// statement the reads run is printed to standard error.
// With TW_BENCH_CONNECTIONS=N (N > 1) each iteration runs the read from N threads at once, each on
// its own connection of an N-connection pool over the same copy, and the p50/p99 are those of
// all the calls (N per iteration).

#include "bench_catalogue.hpp"
#include "support.hpp"

#include "catalog/browse.hpp"
#include "catalog/songs.hpp"
#include "services/discovery/mixes.hpp"
#include "services/discovery/search.hpp"
#include "services/statistics/statistics.hpp"
#include "services/user_data/favorites.hpp"
#include "services/user_data/playback.hpp"
#include "storage/plays/play_summary.hpp"
#include "util/clock.hpp"

#include <mutex>
#include <thread>

namespace {

using namespace tarnwick;
using namespace tarnwick::bench;

std::filesystem::path scratch() {
    static const BenchDir dir("tw-bench-size-reads-");
    return dir.path;
}

// The copy, one connection (so that the plans see every statement). The catalogue holds its
// full-text rows as a scan and its derivation write them; an older copy without them gets them
// here. (Deleting and writing them all again would leave the index in segments full of deleted
// entries, which no scan leaves: a one-letter search took twice as long on it.)
const storage::Database& copy() {
    static const storage::Database db = [] {
        auto out = migrated_copy(scratch() / "reads.db");
        out.acquire()->exec(
            "BEGIN; INSERT INTO track_fts (rowid, track_id, library_id, title, album, artists, "
            "genres) SELECT rowid, id, library_id, title, album_title, artist_display, "
            "genre_display FROM track WHERE NOT EXISTS (SELECT 1 FROM track_fts); INSERT INTO "
            "artist_fts (rowid, artist_id, library_id, name, sort_name) SELECT rowid, id, "
            "library_id, name, '' FROM artist WHERE NOT EXISTS (SELECT 1 FROM artist_fts); "
            "COMMIT;");
        derive_libraries(out);
        return out;
    }();
    return db;
}

// The same copy behind a pool of `connections()` connections, for the concurrent runs.
const storage::Database& pooled() {
    static const storage::Database db = [] {
        copy();
        return pooled_copy(scratch() / "reads.db");
    }();
    return db;
}

void print_plans_once();

using Read = std::function<std::size_t(const storage::Database&)>;

// One call per iteration on the one-connection copy, or `connections()` calls at once.
void measured(benchmark::State& state, const Read& read) {
    print_plans_once();
    const std::size_t threads = connections();
    copy(); // made before the first timed call
    if (threads == 1) {
        timed(state, [&] { return read(copy()); });
        return;
    }
    pooled();
    timed_at_once(state, threads, [&] { return read(pooled()); });
}

void BM_SongsPage(benchmark::State& state) {
    const auto ordering = static_cast<catalog::ListOrdering::Value>(state.range(0));
    const std::int64_t offset = state.range(1);
    state.SetLabel(std::string(catalog::ListOrdering(ordering).text()) + " offset " +
                   std::to_string(offset));
    catalog::SongListQuery query;
    query.ordering = ordering;
    query.offset = offset;
    query.limit = 50;
    if (ordering == catalog::ListOrdering::ByGenre) {
        query.genre = "genre 3";
    }
    measured(state, [&](const storage::Database& db) {
        return catalog::list_songs(db, kAccount, query).size();
    });
}
BENCHMARK(BM_SongsPage)
    ->ArgsProduct({{catalog::ListOrdering::AlphabeticalByName,
                    catalog::ListOrdering::AlphabeticalByArtist,
                    catalog::ListOrdering::AlphabeticalByAlbum, catalog::ListOrdering::Newest,
                    catalog::ListOrdering::Highest, catalog::ListOrdering::Frequent,
                    catalog::ListOrdering::Recent, catalog::ListOrdering::Starred,
                    catalog::ListOrdering::Random, catalog::ListOrdering::ByYear,
                    catalog::ListOrdering::ByGenre},
                   {0}})
    ->ArgsProduct({{catalog::ListOrdering::AlphabeticalByName,
                    catalog::ListOrdering::AlphabeticalByArtist,
                    catalog::ListOrdering::AlphabeticalByAlbum, catalog::ListOrdering::Newest,
                    catalog::ListOrdering::ByYear},
                   {catalogue_size().deep_offset()}})
    ->ArgsProduct({{catalog::ListOrdering::Frequent, catalog::ListOrdering::Recent,
                    catalog::ListOrdering::Random},
                   {catalogue_size().deep_offset()}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// The song list's total (its X-Total-Count) as the first read after a play of the account: the
// count is remembered only while the tables it read stand, and a play writes the play tables,
// so this is what the songs page pays for its length after every song listened to. Each
// iteration counts one more play of a track outside the timed call, as the play writer does.
void BM_SongCountAfterAPlay(benchmark::State& state) {
    const auto ordering = static_cast<catalog::ListOrdering::Value>(state.range(0));
    state.SetLabel(std::string(catalog::ListOrdering(ordering).text()));
    catalog::SongListQuery query;
    query.ordering = ordering;
    query.limit = 50;
    std::int64_t at = kPlaysNow;
    timed(
        state,
        [&] { return static_cast<std::size_t>(catalog::count_songs(copy(), kAccount, query)); },
        [&] {
            auto conn = copy().acquire();
            conn->exec("BEGIN");
            storage::plays::count_track_play(*conn, kAccount.to_string(), id_text('c', 104729),
                                             ++at);
            conn->exec("COMMIT");
        });
}
BENCHMARK(BM_SongCountAfterAPlay)
    ->Arg(catalog::ListOrdering::Frequent)
    ->Arg(catalog::ListOrdering::Recent)
    ->Arg(catalog::ListOrdering::AlphabeticalByName)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

const char* const kSearches[] = {"t", "track", "104729", "a"};

void BM_Search(benchmark::State& state) {
    const char* text = kSearches[state.range(0)];
    state.SetLabel(text);
    measured(state, [&](const storage::Database& db) {
        const auto found = services::discovery::catalog_search(db, kAccount, text, {}, {});
        return found.songs.size() + found.albums.size() + found.artists.size();
    });
}
BENCHMARK(BM_Search)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(10);

// A search as the first read after a star elsewhere: its answer is remembered until a commit
// writes a table it read (the stars are one), so this is its cost whenever the listener or
// anyone else marked something; the matches stay kept while the index stands. Each iteration
// stars or unstars an id no list shows first, outside the timed call.
void BM_SearchAfterAStar(benchmark::State& state) {
    const char* text = kSearches[state.range(0)];
    state.SetLabel(text);
    const std::string account = kAccount.to_string();
    int writes = 0;
    timed(
        state,
        [&] {
            const auto found = services::discovery::catalog_search(copy(), kAccount, text, {}, {});
            return found.songs.size() + found.albums.size() + found.artists.size();
        },
        [&] {
            copy().acquire()->exec(
                writes++ % 2 == 0
                    ? "INSERT INTO user_star (user_id, entity_type, entity_id, starred_at) VALUES "
                      "('" +
                          account + "', 'track', 'bench-star', 1)"
                    : "DELETE FROM user_star WHERE entity_id = 'bench-star'");
        });
}
BENCHMARK(BM_SearchAfterAStar)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ArtistIndexPage(benchmark::State& state) {
    measured(state, [](const storage::Database& db) {
        return catalog::list_artists(db, kAccount, std::nullopt, 0, 50).size();
    });
}
BENCHMARK(BM_ArtistIndexPage)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_Genres(benchmark::State& state) {
    measured(state, [](const storage::Database& db) {
        return catalog::list_genres(db, {}, kAccount).size();
    });
}
BENCHMARK(BM_Genres)->Unit(benchmark::kMillisecond)->Iterations(10);

// The genre list as the first read after a commit (a play report, a scan batch): the list is
// remembered only until the next commit, so this is its cost whenever anything was written.
// Each iteration commits one row to a scratch table first, outside the timed call.
void BM_GenresAfterCommit(benchmark::State& state) {
    copy().acquire()->exec("CREATE TABLE IF NOT EXISTS bench_commit (n INTEGER)");
    timed(
        state, [] { return catalog::list_genres(copy(), {}, kAccount).size(); },
        [] { copy().acquire()->exec("INSERT INTO bench_commit (n) VALUES (1)"); });
}
BENCHMARK(BM_GenresAfterCommit)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_RandomSongs50(benchmark::State& state) {
    measured(state, [](const storage::Database& db) {
        return catalog::random_songs(db, {}, kAccount, std::nullopt, 50, {}, {}).size();
    });
}
BENCHMARK(BM_RandomSongs50)->Unit(benchmark::kMillisecond)->Iterations(10);

// The songs of a genre by the file's title (Subsonic's getSongsByGenre): a first page and one
// near the genre's end (genre 3 holds 5,000 songs).
void BM_SongsByGenre(benchmark::State& state) {
    const std::int64_t offset = state.range(0);
    state.SetLabel("offset " + std::to_string(offset));
    measured(state, [&](const storage::Database& db) {
        return catalog::songs_by_genre(db, {}, kAccount, "Genre 3", offset, 50).size();
    });
}
BENCHMARK(BM_SongsByGenre)->Arg(0)->Arg(4500)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_Favourites(benchmark::State& state) {
    measured(state, [](const storage::Database& db) {
        auto conn = db.acquire();
        return services::user_data::read_starred(*conn, kAccount).size();
    });
}
BENCHMARK(BM_Favourites)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_Statistics(benchmark::State& state) {
    // "now" is the midnight after the generated plays' last day: 7 days hold 760 of them, the
    // 30 days at 16 minutes behind UTC 3,520, "all" every one.
    struct Case {
        services::statistics::StatsPeriod period;
        std::int32_t offset_minutes;
        std::int64_t now_ms;
        const char* label;
    };
    static const Case cases[] = {
        {services::statistics::StatsPeriod::Days7, 0, kPlaysNow, "7d"},
        {services::statistics::StatsPeriod::All, 0, kPlaysNow, "all"},
        {services::statistics::StatsPeriod::Days30, -16, kPlaysNow, "30d"},
    };
    const Case& c = cases[state.range(0)];
    state.SetLabel(c.label);
    measured(state, [&](const storage::Database& db) {
        services::statistics::listening_stats(db, kAccount, c.period, c.offset_minutes, 10,
                                              c.now_ms);
        return std::size_t{1};
    });
}
BENCHMARK(BM_Statistics)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_History500(benchmark::State& state) {
    measured(state, [](const storage::Database& db) {
        auto conn = db.acquire();
        return services::user_data::read_history(*conn, kAccount, 500).size();
    });
}
BENCHMARK(BM_History500)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_Mixes(benchmark::State& state) {
    measured(state, [](const storage::Database& db) {
        return services::discovery::list_mixes(db, kAccount, {}, kPlaysNow).size();
    });
}
BENCHMARK(BM_Mixes)->Unit(benchmark::kMillisecond)->Iterations(3);

void run_each_read() {
    for (int ordering = catalog::ListOrdering::AlphabeticalByName;
         ordering <= catalog::ListOrdering::ByGenre; ++ordering) {
        catalog::SongListQuery query;
        query.ordering = static_cast<catalog::ListOrdering::Value>(ordering);
        query.genre = "genre 3";
        query.limit = 50;
        catalog::list_songs(copy(), kAccount, query);
    }
    catalog::random_songs(copy(), {}, kAccount, std::nullopt, 50, {}, {});
    catalog::songs_by_genre(copy(), {}, kAccount, "Genre 3", 0, 50);
    for (const char* text : kSearches) {
        services::discovery::catalog_search(copy(), kAccount, text, {}, {});
    }
    catalog::list_artists(copy(), kAccount, std::nullopt, 0, 50);
    catalog::list_genres(copy(), {}, kAccount);
    {
        auto conn = copy().acquire();
        services::user_data::read_starred(*conn, kAccount);
    }
    services::statistics::listening_stats(copy(), kAccount, services::statistics::StatsPeriod::All,
                                          0, 10, kPlaysNow);
    services::statistics::listening_stats(
        copy(), kAccount, services::statistics::StatsPeriod::Days30, -16, 10, kPlaysNow);
    services::discovery::list_mixes(copy(), kAccount, {}, kPlaysNow);
    {
        auto conn = copy().acquire();
        services::user_data::read_history(*conn, kAccount, 500);
    }
}

// Run by the first benchmark rather than at start-up: the copy runs the derivations, whose
// statements are themselves made at start-up.
void print_plans_once() {
    static const bool printed = [] {
        if (const char* flag = std::getenv("TW_BENCH_PLANS"); flag == nullptr || *flag != '1') {
            return false;
        }
        print_plans(copy(), run_each_read);
        return true;
    }();
    (void)printed;
}

} // namespace
