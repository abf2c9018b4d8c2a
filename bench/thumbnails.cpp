// The thumbnail maker on the covers a scan stores: a 300 x 300 JPEG (the scan benchmark's cover)
// and a 1400 x 1400 JPEG (a typical shop cover), each run making both sizes of a cover not seen
// before. The CPU column is the whole process's (libvips may run helper threads), so it is what
// a scan pays beside its own threads. BM_ThumbnailQueue drives the queue with three workers, as
// the server runs it, over 60 distinct covers and reports the process CPU per cover.
// Like the server, this binary allocates through jemalloc, and the thumbnail work through its own
// arena (core/image_arena.hpp); libvips' many zeroed buffers cost very differently under glibc's
// malloc or jemalloc's default arenas, so compare only runs of the same allocator.
#include "core/thumbnails.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <stop_token>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>
#include <vips/vips8>

namespace {

namespace fs = std::filesystem;
using namespace tarnwick;

// A cover with some detail (a gradient with noise), so the encoder has real work.
std::string make_cover(int size, int seed) {
    static const bool started = VIPS_INIT("bench") == 0;
    (void)started;
    vips::VImage x = vips::VImage::xyz(size, size);
    vips::VImage noise =
        vips::VImage::gaussnoise(size, size, vips::VImage::option()->set("seed", seed));
    vips::VImage r = (x.extract_band(0) * 255.0 / size + noise * 0.2);
    vips::VImage g = (x.extract_band(1) * 255.0 / size);
    vips::VImage b = (noise * 2.0 + seed % 200);
    vips::VImage rgb = r.bandjoin(g).bandjoin(b).cast(VIPS_FORMAT_UCHAR);
    rgb = rgb.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    void* buffer = nullptr;
    std::size_t length = 0;
    rgb.write_to_buffer(".jpg", &buffer, &length, vips::VImage::option()->set("Q", 90));
    std::string bytes(static_cast<const char*>(buffer), length);
    g_free(buffer);
    return bytes;
}

struct Folder {
    fs::path dir = fs::temp_directory_path() / ("tw-bench-thumbs-" + std::to_string(::getpid()));
    Folder() { fs::create_directories(dir); }
    ~Folder() { fs::remove_all(dir); }
};

fs::path store(const Folder& folder, const std::string& name, const std::string& bytes) {
    const fs::path path = folder.dir / (name + ".jpg");
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

void BM_Thumbnails(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    Folder folder;
    const std::string bytes = make_cover(size, 7);
    const fs::path image = store(folder, "cover", bytes);
    long run = 0;
    for (auto _ : state) {
        const std::string hash = "h" + std::to_string(run++);
        core::artwork::run_thumbnail_job(image, folder.dir, hash);
        state.PauseTiming();
        fs::remove(core::artwork::thumbnail_path(folder.dir, hash, 64));
        fs::remove(core::artwork::thumbnail_path(folder.dir, hash, 128));
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Thumbnails)
    ->Arg(300)
    ->Arg(1400)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

void BM_ThumbnailQueue(benchmark::State& state) {
    constexpr int covers = 60;
    Folder folder;
    std::vector<fs::path> images;
    for (int i = 0; i < covers; ++i) {
        images.push_back(store(folder, "c" + std::to_string(i), make_cover(300, i)));
    }
    std::vector<std::jthread> workers;
    for (int i = 0; i < 3; ++i) {
        workers.emplace_back([](std::stop_token stop) { core::artwork::thumbnails::work(stop); });
    }
    long round = 0;
    for (auto _ : state) {
        for (int i = 0; i < covers; ++i) {
            core::artwork::thumbnails::schedule(
                images[i], folder.dir, "r" + std::to_string(round) + "c" + std::to_string(i));
        }
        core::artwork::thumbnails::wait_idle();
        ++round;
    }
    state.counters["covers"] = benchmark::Counter(static_cast<double>(covers) * state.iterations(),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ThumbnailQueue)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
