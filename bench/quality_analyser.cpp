// The spectral analyser over an hour of 44.1 kHz stereo PCM held in memory: seconds of audio
// analysed per second of wall time (goal: at least 2,000), allocations per analysis frame
// (goal: none) and the memory one run takes.

#include "counted_allocations.hpp"

#include "quality/analyser.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using namespace tarnwick;

constexpr double kRate = 44100;
constexpr std::size_t kChannels = 2;
constexpr std::size_t kSeconds = 3600;

// One minute of pink-ish noise, repeated to make the hour (memory stays at a minute's worth).
const std::vector<std::uint8_t>& minute_of_pcm() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::mt19937 random(11);
        std::normal_distribution<double> normal(0, 0.1);
        const std::size_t frames = static_cast<std::size_t>(kRate) * 60;
        std::vector<std::uint8_t> out(frames * kChannels * 4);
        double state = 0;
        for (std::size_t i = 0; i < frames * kChannels; ++i) {
            state = 0.97 * state + normal(random);
            const auto s =
                static_cast<std::int32_t>(std::clamp(state, -1.0, 0.99) * 2147483647.0) & ~0xFFFF;
            const auto raw = static_cast<std::uint32_t>(s);
            for (int b = 0; b < 4; ++b) {
                out[i * 4 + b] = static_cast<std::uint8_t>(raw >> (8 * b));
            }
        }
        return out;
    }();
    return bytes;
}

void BM_AnalyseHour(benchmark::State& state) {
    const auto& minute = minute_of_pcm();
    std::size_t per_frame_allocations = 0;
    std::size_t run_bytes = 0;
    for (auto _ : state) {
        quality::PcmFeed feed(kRate, kChannels);
        const std::size_t before = allocations.load();
        for (std::size_t m = 0; m < kSeconds / 60; ++m) {
            // Blocks of the decoder's read size, as the pipe hands them over.
            for (std::size_t at = 0; at < minute.size(); at += 65536) {
                feed.feed(std::span(minute).subspan(
                    at, std::min<std::size_t>(65536, minute.size() - at)));
            }
        }
        per_frame_allocations = allocations.load() - before;
        auto analysis = std::move(feed).finish();
        run_bytes = analysis.analyser.buffer_bytes();
        benchmark::DoNotOptimize(quality::finish_measurement(std::move(analysis), false));
    }
    state.counters["audio_seconds_per_second"] =
        benchmark::Counter(static_cast<double>(kSeconds) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    state.counters["allocations_while_feeding"] = static_cast<double>(per_frame_allocations);
    state.counters["run_bytes"] = static_cast<double>(run_bytes);
}
BENCHMARK(BM_AnalyseHour)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

} // namespace
