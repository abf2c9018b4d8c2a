// The scan's file-system side: the discovery walk over a generated library of 100,000 entries
// in 5,000 folders with 200 ignore files (entries per second), and music-video discovery for
// 10,000 tracks with 1,000 videos, on a first scan and on a scan where every link is current.
//
// TW_WALK_TREE=DIR generates the walk's tree in DIR and keeps it (bench/walk_syscalls.sh counts
// the walk's system calls on it); otherwise a temporary folder is used and removed.
#include "library/scan/clip_discovery.hpp"
#include "library/scan/discovery.hpp"
#include "library/scan/link_roots.hpp"
#include "util/logging.hpp"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using namespace tarnwick;

constexpr int top_folders = 50;
constexpr int albums_per_top = 99;   // 50 + 50 * 99 = 5,000 folders
constexpr int files_per_folder = 19; // 5,000 * 19 = 95,000 files, ignore files among them
constexpr int ignore_files = 200;    // one at the root, 199 in album folders
constexpr std::int64_t entries = 100000;

struct FolderCleanup {
    fs::path dir;
    bool keep = false;
    ~FolderCleanup() {
        if (!keep) {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    }
};

void touch(const fs::path& path, const std::string& bytes = {}) {
    std::ofstream(path, std::ios::binary) << bytes;
}

fs::path generate_tree() {
    const char* wanted = std::getenv("TW_WALK_TREE");
    const fs::path dir = wanted ? fs::path(wanted) : fs::temp_directory_path() / "tw-bench-walk";
    static FolderCleanup cleanup{dir, wanted != nullptr};
    if (fs::exists(dir / ".complete")) {
        return dir;
    }
    fs::remove_all(dir);
    fs::create_directories(dir);
    touch(dir / ".tarnwickignore", "*.tmp\n/Podcasts\n");
    int ignores_left = ignore_files - 1;
    for (int t = 0; t < top_folders; ++t) {
        const fs::path top = dir / ("Artist " + std::to_string(t));
        fs::create_directory(top);
        for (int f = 0; f < files_per_folder - 1; ++f) {
            touch(top / ("Single " + std::to_string(f) + ".mp3"));
        }
        touch(top / "artist.jpg");
        for (int a = 0; a < albums_per_top; ++a) {
            const fs::path album = top / ("Album " + std::to_string(a));
            fs::create_directory(album);
            int files = files_per_folder;
            if (ignores_left > 0 && (t * albums_per_top + a) % 24 == 0) {
                touch(album / ".tarnwickignore", "*.cue\n*.log\n!keep.cue\nscans/\n");
                --ignores_left;
                --files;
            }
            for (int f = 0; f < files - 3; ++f) {
                touch(album / (std::to_string(f + 1) + " Track.flac"));
            }
            touch(album / "cover.jpg");
            touch(album / "album.cue");
            touch(album / "rip.log");
        }
    }
    // Below the root: 5,000 folders and 95,000 files; the root's ignore file is one more.
    touch(dir / ".complete");
    return dir;
}

void BM_WalkLibrary(benchmark::State& state) {
    util::install_logging(util::LogSettings{"error", false, false});
    const fs::path root = generate_tree();
    library::scan::WalkInput input;
    input.root = *library::scan::canonical_path(root.native());
    std::size_t audio = 0;
    for (auto _ : state) {
        const auto outcome = library::scan::walk_library(input, std::nullopt);
        audio = outcome.audio_files.size();
        benchmark::DoNotOptimize(audio);
    }
    state.counters["audio_files"] = static_cast<double>(audio);
    state.SetItemsProcessed(state.iterations() * entries);
}
BENCHMARK(BM_WalkLibrary)->Unit(benchmark::kMillisecond)->UseRealTime();

// 10,000 tracks in 1,000 folders; each folder holds one video named like its first track.
struct ClipLibrary {
    fs::path dir;
    library::scan::ClipDiscoveryInput input;
    library::scan::KnownClipTracks unlinked;
    library::scan::KnownClipTracks linked;
};

const ClipLibrary& clip_library() {
    static const ClipLibrary library = [] {
        ClipLibrary lib;
        lib.dir = fs::temp_directory_path() / "tw-bench-clips";
        static FolderCleanup cleanup{lib.dir};
        fs::remove_all(lib.dir);
        const std::string webm = std::string("\x1A\x45\xDF\xA3", 4) + std::string(60, '\0');
        for (int folder = 0; folder < 1000; ++folder) {
            const std::string name = "F" + std::to_string(folder);
            fs::create_directories(lib.dir / name);
            const std::string video = name + "/t0.webm";
            touch(lib.dir / video, webm);
            lib.input.video_files.push_back({(lib.dir / video).native(), video});
            struct stat info {};
            ::stat((lib.dir / video).c_str(), &info);
            for (int t = 0; t < 10; ++t) {
                const std::string track = name + "/t" + std::to_string(t) + ".flac";
                lib.input.audio_files.push_back({(lib.dir / track).native(), track});
                const auto id = util::Uuid::v4();
                lib.unlinked.emplace(track, library::scan::KnownClipTrack{id, std::nullopt});
                std::optional<library::scan::ClipLink> link;
                if (t == 0) {
                    link = library::scan::ClipLink{
                        video, "webm", library::scan::ClipOrigin::Sibling, info.st_size,
                        info.st_mtim.tv_sec * 1000 + info.st_mtim.tv_nsec / 1000000};
                }
                lib.linked.emplace(track, library::scan::KnownClipTrack{id, link});
            }
        }
        return lib;
    }();
    return library;
}

void BM_ClipDiscoveryFirstScan(benchmark::State& state) {
    const ClipLibrary& lib = clip_library();
    for (auto _ : state) {
        auto changes = library::scan::discover_clips(lib.input, lib.unlinked);
        benchmark::DoNotOptimize(changes);
        if (changes.size() != 1000) {
            state.SkipWithError("every folder's first track should get its video");
        }
    }
}
BENCHMARK(BM_ClipDiscoveryFirstScan)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ClipDiscoveryLinksCurrent(benchmark::State& state) {
    const ClipLibrary& lib = clip_library();
    for (auto _ : state) {
        auto changes = library::scan::discover_clips(lib.input, lib.linked);
        benchmark::DoNotOptimize(changes);
        if (!changes.empty()) {
            state.SkipWithError("current links should stay as they are");
        }
    }
}
BENCHMARK(BM_ClipDiscoveryLinksCurrent)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
