#pragma once

// The loop of the periodic background tasks: one pass at once, then one at fixed points a period
// apart, until the owner asks the task to stop.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace tarnwick::util {

// Runs `pass` now and then at fixed points `period` apart from the end of the first pass; a pass
// that outlasts periods is followed by the missed ones at once. Returns as soon as `stop` is
// requested during a wait, and before the next pass when it was requested during one.
template <class Pass>
void run_every(std::stop_token stop, std::chrono::steady_clock::duration period, Pass&& pass) {
    std::mutex mutex;
    std::condition_variable_any woken;
    pass();
    auto next = std::chrono::steady_clock::now() + period;
    while (!stop.stop_requested()) {
        {
            std::unique_lock lock(mutex);
            woken.wait_until(lock, stop, next, [] { return false; });
        }
        if (stop.stop_requested()) {
            return;
        }
        pass();
        next += period;
    }
}

} // namespace tarnwick::util
