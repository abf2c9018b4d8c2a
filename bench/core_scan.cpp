// Throughput of the per-file work the scanner does first: the quick hash and the tag reading
// with its derived values, over a folder of a few thousand small audio files.
#include "core/hashing.hpp"
#include "core/tag_helpers.hpp"
#include "core/tag_reader.hpp"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
constexpr int file_count = 3000;

// Removes the generated folder when the benchmark process ends.
struct FolderCleanup {
    fs::path dir;
    ~FolderCleanup() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// Made once per process: one small MP3 from ffmpeg, copied with a different title in each copy
// (the title bytes are patched in place, so every file has its own content and hash).
const std::vector<fs::path>& library() {
    static const std::vector<fs::path> files = [] {
        std::vector<fs::path> out;
        const fs::path dir = fs::temp_directory_path() / "tw-bench-core-scan";
        fs::remove_all(dir);
        fs::create_directories(dir);
        static FolderCleanup cleanup{dir};
        const fs::path seed = dir / "seed.mp3";
        const std::string command =
            "ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=22050 -t 1 "
            "-b:a 64k -metadata title=TITLE_0000 -metadata artist=Bench -metadata "
            "album_artist=Various -metadata TKEY=Am '" +
            seed.string() + "'";
        if (std::system(command.c_str()) != 0) {
            return out;
        }
        std::ifstream in(seed, std::ios::binary);
        std::string bytes(std::istreambuf_iterator<char>(in), {});
        const std::size_t title = bytes.find("TITLE_0000");
        for (int i = 0; i < file_count; ++i) {
            char digits[8];
            std::snprintf(digits, sizeof digits, "%04d", i % 10000);
            if (title != std::string::npos) {
                bytes.replace(title + 6, 4, digits);
            }
            const fs::path path = dir / ("track" + std::to_string(i) + ".mp3");
            std::ofstream(path, std::ios::binary)
                .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            out.push_back(path);
        }
        return out;
    }();
    return files;
}

void BM_QuickHash(benchmark::State& state) {
    const auto& files = library();
    if (files.empty()) {
        state.SkipWithError("could not make the audio files (is ffmpeg installed?)");
        return;
    }
    for (auto _ : state) {
        for (const auto& file : files) {
            benchmark::DoNotOptimize(tarnwick::extract::quick_hash(file));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(files.size()));
    state.SetLabel("items/s = files/s");
}
BENCHMARK(BM_QuickHash)->Unit(benchmark::kMillisecond);

void BM_TagExtraction(benchmark::State& state) {
    const auto& files = library();
    if (files.empty()) {
        state.SkipWithError("could not make the audio files (is ffmpeg installed?)");
        return;
    }
    for (auto _ : state) {
        for (const auto& file : files) {
            const auto tags = tarnwick::tags::read_file_tags(file);
            if (tags && tags->tag) {
                benchmark::DoNotOptimize(tarnwick::extract::container_name(tags->type));
                benchmark::DoNotOptimize(tarnwick::extract::tag_rating(*tags->tag));
                benchmark::DoNotOptimize(tarnwick::extract::initial_key_text(*tags->tag));
                benchmark::DoNotOptimize(tarnwick::extract::album_artist_text(*tags->tag));
                benchmark::DoNotOptimize(tarnwick::extract::compilation_flag(*tags->tag));
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(files.size()));
    state.SetLabel("items/s = files/s");
}
BENCHMARK(BM_TagExtraction)->Unit(benchmark::kMillisecond);

} // namespace
