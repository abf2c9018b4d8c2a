#pragma once

#include <cstddef>
#include <thread>
#include <vector>

namespace tarnwick::util {

// Runs `work` on `count` threads at once, the calling thread being one of them, then `finish`
// (which must make the others' `work` return, such as closing their queue), then joins them.
// `finish` runs and the threads are joined whatever happens, also when the caller's `work` or
// starting a thread throws: no thread is left joinable to end the process.
template <class Work, class Finish>
void run_workers(std::size_t count, const Work& work, Finish&& finish) {
    std::vector<std::jthread> others; // joined last, after `finish` has let them go
    struct Finishing {
        Finish& finish;
        ~Finishing() { finish(); }
    } finishing{finish};
    for (std::size_t i = 1; i < count; ++i) {
        others.emplace_back(work);
    }
    work();
}

} // namespace tarnwick::util
