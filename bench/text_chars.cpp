// The character counter over ASCII and over three-byte text, at a few lengths.

#include <benchmark/benchmark.h>

#include <string>

#include "util/text.hpp"

namespace {

std::string make_text(std::string_view unit, std::size_t bytes) {
    std::string out;
    while (out.size() + unit.size() <= bytes) {
        out += unit;
    }
    return out;
}

void count_chars(benchmark::State& state, std::string_view unit) {
    const std::string text = make_text(unit, static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(tarnwick::util::char_count(text));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
}

void BM_CharCountAscii(benchmark::State& state) {
    count_chars(state, "a");
}
void BM_CharCountThreeByte(benchmark::State& state) {
    count_chars(state, "\u6F22");
}

BENCHMARK(BM_CharCountAscii)->Arg(120)->Arg(2048)->Arg(65536);
BENCHMARK(BM_CharCountThreeByte)->Arg(120)->Arg(2048)->Arg(65536);

} // namespace
