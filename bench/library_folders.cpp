// Library folders on a generated library: 110,000 available tracks, 5,000 folders (a chain 16
// deep and 4,984 root folders) and 100,000 placements, 20 per folder; 10,000 tracks unfiled.
//
// - the whole tree (one query, correlated counts through `track_placement_folder`);
// - the depth walk from the deepest folder of the chain and from a root folder;
// - a move to the root of the chain's top (the height walk over 16 levels) and of a leaf;
// - a page of 500 unfiled tracks with their relations (a fixed number of statements);
// - placing 500 ids into a folder (four statements under the write lock), alternating between
//   two folders so that every run moves every row.
//
// The library is generated with SQL into a temporary folder on each run.

#include "services/library/library_folders.hpp"
#include "bench_catalogue.hpp"
#include "services/library/folder_store.hpp"
#include "support.hpp"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace tarnwick;
using util::Uuid;

const Uuid kAccount = *Uuid::parse("00000000-0000-4000-8000-000000000001");
const Uuid kLibrary = *Uuid::parse("11111111-1111-4111-8111-111111111111");

// Over the account and library of `bench::library_database`.
constexpr const char* kGenerate = R"SQL(
BEGIN;
INSERT INTO library_member (library_id, user_id, role, created_at)
  VALUES ('11111111-1111-4111-8111-111111111111', '00000000-0000-4000-8000-000000000001',
          'owner', 1);
WITH RECURSIVE s(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM s WHERE n < 15)
INSERT INTO library_folder (id, library_id, parent_id, name, name_key, created_by, created_at,
                            updated_at)
  SELECT printf('c0000000-0000-4000-8000-%012x', n), '11111111-1111-4111-8111-111111111111',
         CASE n WHEN 0 THEN NULL ELSE printf('c0000000-0000-4000-8000-%012x', n - 1) END,
         'Level ' || n, 'level ' || n, 'x', 1, 1 FROM s;
WITH RECURSIVE s(n) AS (SELECT 16 UNION ALL SELECT n + 1 FROM s WHERE n < 4999)
INSERT INTO library_folder (id, library_id, parent_id, name, name_key, created_by, created_at,
                            updated_at)
  SELECT printf('c0000000-0000-4000-8000-%012x', n), '11111111-1111-4111-8111-111111111111',
         NULL, 'Folder ' || n, 'folder ' || n, 'x', 1, 1 FROM s;
WITH RECURSIVE s(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM s WHERE n < 109999)
INSERT INTO track (id, library_id, relative_path, file_size, file_modified_at, quick_hash,
                   full_hash, title, album_title, artist_display, track_number, duration_ms,
                   is_available, created_at, updated_at)
  SELECT printf('b0000000-0000-4000-8000-%012x', n), '11111111-1111-4111-8111-111111111111',
         'dir/' || n || '.flac', 1, 1, printf('%064x', n), printf('%064x', n), 'Title ' || n,
         'Album ' || (n % 10000), 'Artist ' || (n % 5000), n % 20, 60000, 1, 1, 1 FROM s;
INSERT INTO track_placement (track_id, library_id, folder_id, placed_by, placed_at)
  SELECT id, library_id, printf('c0000000-0000-4000-8000-%012x', (rowid - 1) % 5000), 'x', 1
  FROM track WHERE rowid <= 100000;
COMMIT;
)SQL";

Uuid folder(long n) {
    return bench::id_of('c', n);
}

struct Fixture {
    Fixture() : dir("tw-bench-folders-") {
        db = bench::library_database(dir.path / "tarnwick.db", dir.path / "music");
        db->acquire()->exec(kGenerate);
    }
    bench::BenchDir dir;
    std::shared_ptr<storage::Database> db;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_FolderTree(benchmark::State& state) {
    auto& f = fixture();
    std::size_t folders = 0;
    for (auto _ : state) {
        folders = services::library::folder_tree(*f.db, kAccount, kLibrary).folders.size();
    }
    state.counters["folders"] = static_cast<double>(folders);
}
BENCHMARK(BM_FolderTree)->Unit(benchmark::kMillisecond);

// Arg: the folder (15: the deepest of the chain, 100: a root folder).
void BM_FolderDepth(benchmark::State& state) {
    auto& f = fixture();
    const Uuid id = folder(static_cast<long>(state.range(0)));
    auto conn = f.db->acquire();
    std::int64_t depth = 0;
    for (auto _ : state) {
        depth = services::library::folder_depth(*conn, id);
    }
    state.counters["depth"] = static_cast<double>(depth);
}
BENCHMARK(BM_FolderDepth)->Arg(15)->Arg(100)->Unit(benchmark::kMicrosecond);

// Arg: the folder moved to the root (0: the chain's top, 16 levels high; 100: a leaf).
void BM_MoveToRoot(benchmark::State& state) {
    auto& f = fixture();
    const Uuid id = folder(static_cast<long>(state.range(0)));
    json::FolderPatch patch;
    patch.parent_id.state = json::PatchValue<Uuid>::State::Null;
    for (auto _ : state) {
        benchmark::DoNotOptimize(services::library::update_folder(*f.db, kAccount, id, patch));
    }
}
BENCHMARK(BM_MoveToRoot)->Arg(0)->Arg(100)->Unit(benchmark::kMicrosecond);

void BM_UnfiledPageOf500(benchmark::State& state) {
    auto& f = fixture();
    std::size_t songs = 0;
    for (auto _ : state) {
        songs = services::library::folder_tracks(*f.db, kAccount, kLibrary, std::nullopt, 0, 500)
                    .size();
    }
    state.counters["songs"] = static_cast<double>(songs);
}
BENCHMARK(BM_UnfiledPageOf500)->Unit(benchmark::kMillisecond);

void BM_Place500(benchmark::State& state) {
    auto& f = fixture();
    std::vector<Uuid> ids;
    for (long n = 0; n < 500; ++n) {
        ids.push_back(bench::id_of('b', n * 200));
    }
    const Uuid targets[] = {folder(200), folder(201)};
    std::size_t turn = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            services::library::place_tracks(*f.db, kAccount, kLibrary, ids, targets[turn++ % 2]));
    }
}
BENCHMARK(BM_Place500)->Unit(benchmark::kMillisecond);

} // namespace
