// The library watcher: filing changes in the pending set and taking the due ones (1,000
// libraries of 64 folders), watching a library of 10,000 files in 1,000 folders (time and
// descriptors), and a burst of 10,000 files in 1,000 folders written into a watched library:
// items per second through notifier, queue and note, and the scan_job rows the running watcher
// makes of it (expected: one).
#include "library/watch/watcher.hpp"
#include "support.hpp"
#include "util/logging.hpp"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace tarnwick;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int folders = 1000;
constexpr int files_per_folder = 10;
const util::Uuid library = *util::Uuid::parse("11111111-1111-4111-8111-111111111111");

using bench::BenchDir;

void write_tree(const fs::path& root) {
    for (int f = 0; f < folders; ++f) {
        const auto folder = root / ("artist " + std::to_string(f / 10)) / std::to_string(f);
        fs::create_directories(folder);
        for (int n = 0; n < files_per_folder; ++n) {
            std::ofstream(folder / (std::to_string(n) + ".flac"), std::ios::binary) << "fLaC";
        }
    }
}

std::vector<util::Uuid> library_ids(int count) {
    std::vector<util::Uuid> ids;
    for (int i = 0; i < count; ++i) {
        ids.push_back(util::Uuid::v4());
    }
    return ids;
}

void BM_NoteFolder(benchmark::State& state) {
    const auto ids = library_ids(1000);
    std::vector<std::string> names;
    for (int f = 0; f < 64; ++f) {
        names.push_back("Artist " + std::to_string(f) + "/Album");
    }
    library::watch::PendingChangeSet pending(10s);
    const auto now = Clock::now();
    std::size_t i = 0;
    for (auto _ : state) {
        pending.note_pending_change(ids[i % ids.size()], names[(i / ids.size()) % 64], now);
        ++i;
    }
    state.counters["entries"] = static_cast<double>(pending.size());
}
BENCHMARK(BM_NoteFolder);

void BM_TakeDueNothingDue(benchmark::State& state) {
    library::watch::PendingChangeSet pending(10s);
    const auto now = Clock::now();
    for (const auto& id : library_ids(1000)) {
        for (int f = 0; f < 64; ++f) {
            pending.note_pending_change(id, "Artist " + std::to_string(f) + "/Album", now);
        }
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            pending.take_due(now + 1s, [](const util::Uuid&) { return false; }));
    }
    state.counters["entries"] = static_cast<double>(pending.size());
}
BENCHMARK(BM_TakeDueNothingDue);

void BM_WatchTenThousandFiles(benchmark::State& state) {
    const BenchDir dir("tw-bench-watch-");
    const auto root = dir.path / "music";
    write_tree(root);
    std::size_t descriptors = 0;
    for (auto _ : state) {
        library::watch::InotifyNotifier notifier([](library::watch::NotifierItem) {});
        const auto start = Clock::now();
        notifier.watch(root, true);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        descriptors = notifier.descriptor_count();
    }
    state.counters["descriptors"] = static_cast<double>(descriptors);
}
BENCHMARK(BM_WatchTenThousandFiles)->Unit(benchmark::kMillisecond)->UseManualTime();

// Notifier, queue and note as the task runs them, without the loop's timers.
void BM_BurstItemsPerSecond(benchmark::State& state) {
    const BenchDir dir("tw-bench-watch-");
    const auto root = dir.path / "music";
    fs::create_directories(root);
    library::watch::WatchSets sets;
    sets.watched[library] = storage::rows::LibraryRoot{library, "Music", root};
    sets.scoped.insert(library);
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<library::watch::NotifierItem> queue;
    library::watch::InotifyNotifier notifier([&](library::watch::NotifierItem item) {
        {
            std::lock_guard lock(mutex);
            queue.push_back(std::move(item));
        }
        ready.notify_one();
    });
    notifier.watch(root, true);
    library::watch::PendingChangeSet pending(1s);
    std::size_t items = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        write_tree(root);
        auto last = start;
        for (;;) {
            std::unique_lock lock(mutex);
            if (!ready.wait_for(lock, 1s, [&] { return !queue.empty(); })) {
                break; // a second without items: the burst is over
            }
            auto item = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            library::watch::note_item(item, sets, pending, Clock::now());
            ++items;
            last = Clock::now();
        }
        seconds = std::chrono::duration<double>(last - start).count();
    }
    state.counters["items"] = static_cast<double>(items);
    state.counters["items_per_s"] = static_cast<double>(items) / seconds;
    state.counters["whole_library"] = pending.find(library)->folders ? 0 : 1;
}
BENCHMARK(BM_BurstItemsPerSecond)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The running watcher: one scan_job row for the whole burst.
void BM_BurstScanRows(benchmark::State& state) {
    util::install_logging(util::LogSettings{"off", false, false});
    const BenchDir dir("tw-bench-watch-");
    const auto root = dir.path / "music";
    fs::create_directories(root);
    auto db = bench::library_database(dir.path / "tarnwick.db", root);
    auto handle = std::make_shared<library::scan::ScannerHandle>(db, dir.path / "artwork", 2);
    std::int64_t rows = 0;
    for (auto _ : state) {
        std::jthread task([handle](std::stop_token stop) {
            library::watch::run_watcher(std::move(stop), handle, 1s);
        });
        std::this_thread::sleep_for(1s); // its first refresh watches the library
        write_tree(root);
        std::this_thread::sleep_for(5s); // quiet for the delay, then a settle tick
        task.request_stop();
        task.join();
        handle->wait_idle_until(Clock::now() + 1h);
        rows = db->acquire()
                   ->prepare("SELECT COUNT(*) FROM scan_job WHERE trigger = 'watch'")
                   .scalar_int()
                   .value_or(-1);
    }
    state.counters["scan_job_rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_BurstScanRows)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
