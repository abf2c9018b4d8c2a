// The benchmarks' main: Google Benchmark's own, with each file's steps before the benchmarks
// (`bench::BeforeBenchmarks`) run first, in the order the files listed them.

#include "../before_benchmarks.hpp"

#include <benchmark/benchmark.h>

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    for (auto* step : tarnwick::bench::before_benchmarks()) {
        step();
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
