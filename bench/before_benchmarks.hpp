#pragma once

#include <vector>

namespace tarnwick::bench {

// What a benchmark file runs once before its benchmarks when a setting asks for it (printed
// plans, a kept copy, a profile): listed by a static of the file, run by the benchmarks' main
// (bench/main/bench_main.cpp) once every file's statics exist. Run from the static itself, a
// catalogue generated there (none made yet) met statements of other files not yet made and died
// with "bad parameter or other API misuse".
inline std::vector<void (*)()>& before_benchmarks() {
    static std::vector<void (*)()> steps;
    return steps;
}
struct BeforeBenchmarks {
    explicit BeforeBenchmarks(void (*step)()) { before_benchmarks().push_back(step); }
};

} // namespace tarnwick::bench
