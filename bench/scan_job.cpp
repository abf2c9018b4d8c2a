// Scans through the scanner handle: a first scan and a no-change rescan of a generated library
// of 10,000 small WAV files in 100 folders, in files per second, the rescan's time as a share of
// the first scan's, and how long another writer waits for the write lock during the first scan
// (the scan's longest and mean hold of it per step, as the rest of the server sees it).
#include "library/scan/scanner.hpp"
#include "storage/database.hpp"
#include "support.hpp"
#include "util/logging.hpp"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace tarnwick;
using Clock = std::chrono::steady_clock;

constexpr int folders = 100;
constexpr int files_per_folder = 100;
const util::Uuid library = *util::Uuid::parse("11111111-1111-4111-8111-111111111111");

using bench::BenchDir;

void put_le(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    }
}

// A mono 8 kHz 16-bit WAV whose samples carry the file's number, so every file differs.
std::string wav(std::uint32_t number) {
    std::string pcm;
    for (std::uint32_t i = 0; i < 400; ++i) {
        put_le(pcm, (number * 7919u + i * 31u) & 0x7fffu, 2);
    }
    std::string out = "RIFF";
    put_le(out, static_cast<std::uint32_t>(36 + pcm.size()), 4);
    out += "WAVEfmt ";
    put_le(out, 16, 4);
    put_le(out, 1, 2);
    put_le(out, 1, 2);
    put_le(out, 8000, 4);
    put_le(out, 16000, 4);
    put_le(out, 2, 2);
    put_le(out, 16, 2);
    out += "data";
    put_le(out, static_cast<std::uint32_t>(pcm.size()), 4);
    return out + pcm;
}

void BM_ScanTenThousandFiles(benchmark::State& state) {
    util::install_logging(util::LogSettings{"off", false, false});
    const BenchDir dir("tw-bench-scan-");
    const auto root = dir.path / "music";
    for (int f = 0; f < folders; ++f) {
        const auto folder = root / ("album " + std::to_string(f));
        fs::create_directories(folder);
        for (int n = 0; n < files_per_folder; ++n) {
            std::ofstream(folder / (std::to_string(n) + ".wav"), std::ios::binary)
                << wav(static_cast<std::uint32_t>(f * files_per_folder + n));
        }
    }
    auto db = bench::library_database(dir.path / "tarnwick.db", root);
    library::scan::ScannerHandle handle(db, dir.path / "artwork",
                                        std::max(1u, std::thread::hardware_concurrency()));
    const storage::rows::LibraryRoot target{library, "Music", root};
    const auto timed_scan = [&] {
        const auto start = Clock::now();
        library::scan::queue_scan(handle, target, "manual", std::nullopt);
        handle.wait_idle_until(Clock::now() + std::chrono::hours(1));
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    // Another writer taking the lock again and again while the first scan runs.
    struct Waits {
        double longest_ms = 0;
        double total_ms = 0;
        std::uint64_t count = 0;
    } waits;
    std::atomic<bool> probing{false};
    const auto probe = [&] {
        while (probing) {
            const auto start = Clock::now();
            { auto guard = storage::write_lock(*db); }
            const double ms =
                std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            waits.longest_ms = std::max(waits.longest_ms, ms);
            waits.total_ms += ms;
            ++waits.count;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    double full = 0;
    double rescan = 0;
    for (auto _ : state) {
        probing = true;
        std::thread prober(probe);
        full = timed_scan();
        probing = false;
        prober.join();
        rescan = timed_scan();
    }
    const double files = folders * files_per_folder;
    state.counters["full_files_per_s"] = files / full;
    state.counters["rescan_files_per_s"] = files / rescan;
    state.counters["rescan_share"] = rescan / full;
    state.counters["lock_wait_max_ms"] = waits.longest_ms;
    state.counters["lock_wait_mean_ms"] = waits.count ? waits.total_ms / waits.count : 0;
}
BENCHMARK(BM_ScanTenThousandFiles)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
