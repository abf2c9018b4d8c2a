// Catalogue write throughput: applying generated files 25 per transaction (first apply and
// re-apply) at 10,000 and 100,000 files, the post-scan derivations over 100,000 tracks (in one
// transaction, and beside the writers as a scan's closing runs them), and
// boot's track search-index agreement check over 200,000 tracks, and a batch's held rows written
// in their multi-row inserts (the binding of their values, into a table without indexes).
//
// The apply counters `first_tenth_per_s` and `last_tenth_per_s` are the rates over the first and
// the last tenth of the files: they stay close when the cost of an apply does not grow with the
// library.

#include "catalog/apply.hpp"
#include "catalog/derivations.hpp"
#include "catalog/held_rows.hpp"
#include "catalog/search_index.hpp"
#include "storage/database.hpp"
#include "support.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

namespace {

using namespace tarnwick;
using Clock = std::chrono::steady_clock;

constexpr std::size_t chunk = 25;
const util::Uuid library = *util::Uuid::parse("11111111-1111-4111-8111-111111111111");

// The folder of the benchmark databases, removed when the program ends.
std::filesystem::path bench_dir() {
    static const bench::BenchDir dir("tw-bench-catalog-");
    return dir.path;
}

storage::Database open_fresh(const std::string& name) {
    const auto file = bench_dir() / (name + ".db");
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::filesystem::remove(file.string() + suffix);
    }
    storage::PoolOptions options;
    options.path = file;
    storage::Database db(
        std::make_shared<storage::Pool>(options),
        config::PidSpec::parse("musicbrainz_albumid|albumartistid,album,albumversion,releasedate",
                               false),
        config::PidSpec::parse("musicbrainz_trackid|albumid,discnumber,tracknumber,title", true),
        config::PidSpec::parse("albumartistid", false));
    db.migrate();
    db.acquire()->exec(
        "INSERT INTO account (id, username, password_hash, role, created_at, updated_at) VALUES "
        "('00000000-0000-4000-8000-000000000001', 'ann', 'x', 'admin', 0, 0);"
        "INSERT INTO library (id, owner_user_id, name, root_path, visibility, created_at, "
        "updated_at) VALUES ('11111111-1111-4111-8111-111111111111', "
        "'00000000-0000-4000-8000-000000000001', 'Music', '/music', 'private', 0, 0);");
    return db;
}

std::string hex64(std::size_t n, char tag) {
    std::string out(64, '0');
    out[0] = tag;
    const std::string digits = std::to_string(n);
    out.replace(64 - digits.size(), digits.size(), digits);
    return out;
}

// A library of albums of 12 tracks by one of 2,000 album artists (on a tenth of the albums every
// track has a guest beside the album artist), with composers, a performer now and then, and
// genres from a small set.
catalog::ExtractedTrack generated(std::size_t n) {
    static const char* genres[] = {"Rock",       "Pop",     "Jazz; Blues", "Folk",
                                   "Electronic", "Hip Hop", "Classical",   "Soul; Funk"};
    const std::size_t album = n / 12;
    const std::size_t artist = album % 2000;
    catalog::ExtractedTrack t;
    t.relative_path = "Artist " + std::to_string(artist) + "/Album " + std::to_string(album) + "/" +
                      std::to_string(n % 12 + 1) + ".flac";
    t.file_size = 30'000'000;
    t.file_modified_at = 1'700'000'000'000;
    t.quick_hash = hex64(n, 'a');
    t.full_hash = hex64(n, 'b');
    t.lyrics_hash = hex64(0, 'c');
    t.title = "Song " + std::to_string(n);
    t.album_title = "Album " + std::to_string(album);
    t.album_artist = "Artist " + std::to_string(artist);
    t.artist =
        artist % 10 == 0 ? *t.album_artist + " / Guest " + std::to_string(n % 50) : *t.album_artist;
    t.year = static_cast<std::int64_t>(1960 + album % 60);
    t.track_number = static_cast<std::int64_t>(n % 12 + 1);
    t.disc_number = 1;
    t.duration_ms = 200'000;
    t.genre = genres[album % 8];
    t.role_credits = {
        {storage::catalog::CreditRole::Composer, {"Writer " + std::to_string(n % 700)}}};
    if (n % 5 == 0) {
        t.performers = {{"Guitar", "Player " + std::to_string(n % 300)}};
    }
    t.sort_album = "Album " + std::to_string(album);
    return t;
}

struct Library {
    storage::Database db;
    std::vector<util::Uuid> ids; // track ids in record order
};

std::map<std::size_t, Library>& built() {
    static std::map<std::size_t, Library> libraries;
    return libraries;
}

// Applies every record, 25 per transaction; answers the seconds spent on each tenth.
std::vector<double> apply_all(const storage::Database& db, std::size_t count,
                              std::vector<util::Uuid>* ids) {
    const auto rules = catalog::PidRules::of(db);
    std::vector<double> tenths(10, 0.0);
    for (std::size_t start = 0; start < count; start += chunk) {
        const auto began = Clock::now();
        auto guard = storage::write_lock(db);
        auto tx = storage::begin_immediate(db);
        const auto decisions = catalog::load_credit_decisions(*tx, library);
        const std::size_t end = std::min(count, start + chunk);
        for (std::size_t i = start; i < end; ++i) {
            catalog::ApplyItem item{generated(i), std::nullopt, false, std::nullopt};
            if (!ids->empty()) {
                item.matched_track_id = (*ids)[i];
            }
            catalog::apply_catalog_track_in_transaction(*tx,
                                                        {.library_id = library,
                                                         .rules = rules,
                                                         .decisions = decisions,
                                                         .now = static_cast<std::int64_t>(1000 + i),
                                                         .item = item});
        }
        tx.commit();
        tenths[start * 10 / count] += std::chrono::duration<double>(Clock::now() - began).count();
    }
    return tenths;
}

void report(benchmark::State& state, std::size_t count, const std::vector<double>& tenths) {
    double total = 0;
    for (double t : tenths) {
        total += t;
    }
    const double tenth = static_cast<double>(count) / 10.0;
    state.counters["applies_per_s"] = static_cast<double>(count) / total;
    state.counters["first_tenth_per_s"] = tenth / tenths.front();
    state.counters["last_tenth_per_s"] = tenth / tenths.back();
}

void BM_FirstApply(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        Library lib{open_fresh("apply-" + std::to_string(count)), {}};
        std::vector<util::Uuid> none;
        report(state, count, apply_all(lib.db, count, &none));
        auto connection = lib.db.acquire();
        auto stmt = connection->prepare("SELECT id FROM track ORDER BY rowid");
        for (storage::Row row : stmt.rows()) {
            lib.ids.push_back(*util::Uuid::parse(row.text(0)));
        }
        built().insert_or_assign(count, std::move(lib));
    }
}
BENCHMARK(BM_FirstApply)->Arg(10'000)->Arg(100'000)->Iterations(1)->Unit(benchmark::kSecond);

void BM_Reapply(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    auto& lib = built().at(count);
    for (auto _ : state) {
        report(state, count, apply_all(lib.db, count, &lib.ids));
    }
}
BENCHMARK(BM_Reapply)->Arg(10'000)->Arg(100'000)->Iterations(1)->Unit(benchmark::kSecond);

void BM_Derivations(benchmark::State& state) {
    auto& lib = built().at(100'000);
    for (auto _ : state) {
        auto guard = storage::write_lock(lib.db);
        auto tx = storage::begin_immediate(lib.db);
        catalog::consolidate_sort_names(*tx, library);
        catalog::rederive_library(*tx, library);
        tx.commit();
    }
}
BENCHMARK(BM_Derivations)->Iterations(3)->Unit(benchmark::kMillisecond);

// The same derivation as a scan's closing runs it, beside the writers: its parts counted
// without the write lock, then each written in a transaction of its own (nothing to write here,
// as above: the counts and the comparisons are the cost).
void BM_DerivationsBesideWriters(benchmark::State& state) {
    auto& lib = built().at(100'000);
    for (auto _ : state) {
        const std::int64_t owed = [&] {
            auto connection = lib.db.acquire();
            return catalog::owed_derivations(*connection, library);
        }();
        catalog::rederive_beside_writers(lib.db, library, owed);
    }
}
BENCHMARK(BM_DerivationsBesideWriters)->Iterations(3)->Unit(benchmark::kMillisecond);

// 200,000 tracks and their full-text rows, written straight by SQL (no apply needed to check).
void BM_TrackFtsCheck(benchmark::State& state) {
    auto db = open_fresh("fts-200k");
    db.acquire()->exec(
        "BEGIN;"
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 199999) "
        "INSERT INTO track (id, library_id, relative_path, file_size, file_modified_at, "
        "quick_hash, full_hash, title, duration_ms, created_at, updated_at) SELECT "
        "printf('%08x-0000-4000-8000-%012x', i, i), '11111111-1111-4111-8111-111111111111', "
        "'f' || i, 1, 0, printf('%064d', i), printf('%064d', i), 'Song ' || i, 1, 0, 0 FROM n;"
        "INSERT INTO track_fts (rowid, track_id, library_id, title, album, artists, genres) "
        "SELECT rowid, id, library_id, title, NULL, 'Artist', NULL FROM track;"
        "COMMIT;");
    bool agrees = false;
    for (auto _ : state) {
        auto connection = db.acquire();
        agrees = catalog::track_fts_agrees(*connection);
    }
    state.counters["agrees"] = agrees ? 1 : 0;
}
BENCHMARK(BM_TrackFtsCheck)->Iterations(5)->Unit(benchmark::kMillisecond);

// 4,096 rows shaped as a batch's participants (three ids, a role, a sub-role, a position and a
// sort name) held and written a batch at a time; `ns_per_row` is the hold and the write.
void BM_HeldRowsWrite(benchmark::State& state) {
    auto db = open_fresh("held-rows");
    auto guard = storage::write_lock(db);
    auto tx = storage::begin_immediate(db);
    (*tx).exec("CREATE TEMP TABLE held (a TEXT, b TEXT, c TEXT, role TEXT, sub_role TEXT, "
               "position INTEGER, sort_name TEXT)");
    constexpr std::int64_t rows = 4096;
    std::vector<std::string> ids;
    for (std::int64_t i = 0; i < rows; ++i) {
        ids.push_back(util::Uuid::v4().to_string());
    }
    const std::string library_id = library.to_string();
    const auto began = Clock::now();
    for (auto _ : state) {
        catalog::HeldRows held("INSERT INTO held (a, b, c, role, sub_role, position, sort_name)",
                               7);
        for (std::int64_t i = 0; i < rows; ++i) {
            held.add(ids[static_cast<std::size_t>(i)], ids[static_cast<std::size_t>(rows - 1 - i)],
                     library_id, "artist", "", i % 2, "Artist, The Name Of");
        }
        held.write(*tx);
        (*tx).exec("DELETE FROM temp.held");
    }
    const auto ns = std::chrono::duration<double, std::nano>(Clock::now() - began).count();
    state.counters["ns_per_row"] =
        ns / static_cast<double>(rows * static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_HeldRowsWrite)->Iterations(50)->Unit(benchmark::kMillisecond);

} // namespace
