// Throughput of the per-file work the scanner does first: the quick hash and the tag reading
// with its derived values, over a folder of a few thousand small audio files.
#include "core/hashing.hpp"
#include "core/tag_helpers.hpp"
#include "core/tag_reader.hpp"
#include "library/extract/chapter_guard.hpp"
#include "library/extract/extract.hpp"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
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
            benchmark::DoNotOptimize(tarnwick::core::extract::quick_hash(file));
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
            const auto tags = tarnwick::core::tags::read_file_tags(file);
            if (tags && tags->tag) {
                benchmark::DoNotOptimize(tarnwick::core::extract::container_name(tags->type));
                benchmark::DoNotOptimize(tarnwick::core::extract::tag_rating(*tags->tag));
                benchmark::DoNotOptimize(tarnwick::core::extract::initial_key_text(*tags->tag));
                benchmark::DoNotOptimize(tarnwick::core::extract::album_artist_text(*tags->tag));
                benchmark::DoNotOptimize(tarnwick::core::extract::compilation_flag(*tags->tag));
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(files.size()));
    state.SetLabel("items/s = files/s");
}
BENCHMARK(BM_TagExtraction)->Unit(benchmark::kMillisecond);

// Mixed formats for the whole extraction: the MP3s above plus FLAC, Ogg and WAV copies.
const std::vector<fs::path>& mixed_library() {
    static const std::vector<fs::path> files = [] {
        std::vector<fs::path> out;
        const auto& mp3s = library();
        if (mp3s.empty()) {
            return out;
        }
        const fs::path dir = mp3s.front().parent_path();
        for (const char* extension : {"flac", "ogg", "wav"}) {
            const fs::path seed = dir / (std::string("seed.") + extension);
            const std::string command =
                "ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=22050 -t 1 "
                "-metadata title=Bench '" +
                seed.string() + "'";
            if (std::system(command.c_str()) != 0) {
                return std::vector<fs::path>{};
            }
        }
        // Album-sized folders, as a library has them: the folder-cover lookup lists the
        // folder of every file it extracts.
        for (std::size_t i = 0; i < mp3s.size(); ++i) {
            const char* extension = i % 4 == 0   ? "mp3"
                                    : i % 4 == 1 ? "flac"
                                    : i % 4 == 2 ? "ogg"
                                                 : "wav";
            const fs::path album = dir / ("album" + std::to_string(i / 12));
            fs::create_directories(album);
            const fs::path source = i % 4 == 0 ? mp3s[i] : dir / (std::string("seed.") + extension);
            const fs::path copy = album / ("track" + std::to_string(i) + "." + extension);
            fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
            out.push_back(copy);
        }
        return out;
    }();
    return files;
}

void BM_ExtractTrack(benchmark::State& state) {
    const auto& files = mixed_library();
    if (files.empty()) {
        state.SkipWithError("could not make the audio files (is ffmpeg installed?)");
        return;
    }
    const fs::path artwork = files.front().parent_path() / "artwork";
    fs::create_directories(artwork);
    for (auto _ : state) {
        for (const auto& file : files) {
            benchmark::DoNotOptimize(tarnwick::library::extract::extract_track(file, artwork));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(files.size()));
    state.SetLabel("items/s = extractions/s, mp3/flac/ogg/wav");
}
BENCHMARK(BM_ExtractTrack)->Unit(benchmark::kMillisecond);

void BM_GuardOrdinaryMp3(benchmark::State& state) {
    const auto& files = library();
    if (files.empty()) {
        state.SkipWithError("could not make the audio files (is ffmpeg installed?)");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(tarnwick::library::extract::guard_container(files.front()));
    }
    // The guard reads its first block twice (leading zeros, then the search) and, after the
    // tag, the block that follows it: at most three reads of up to 64 KiB for a small MP3.
    state.counters["file_bytes"] = static_cast<double>(fs::file_size(files.front()));
}
BENCHMARK(BM_GuardOrdinaryMp3)->Unit(benchmark::kMicrosecond);

void BM_ExamineUnchanged(benchmark::State& state) {
    const auto& files = library();
    if (files.empty()) {
        state.SkipWithError("could not make the audio files (is ffmpeg installed?)");
        return;
    }
    const fs::path& file = files.front();
    const auto signature = tarnwick::library::extract::sidecar_signature(file);
    struct stat info {};
    ::stat(file.c_str(), &info);
    const tarnwick::library::extract::KnownTrack known{"id",
                                                       static_cast<std::int64_t>(info.st_size),
                                                       info.st_mtim.tv_sec * 1000 +
                                                           info.st_mtim.tv_nsec / 1000000,
                                                       true,
                                                       true,
                                                       signature};
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            tarnwick::library::extract::examine_file(file, file.parent_path(), known, false));
    }
}
BENCHMARK(BM_ExamineUnchanged)->Unit(benchmark::kMicrosecond);

} // namespace
