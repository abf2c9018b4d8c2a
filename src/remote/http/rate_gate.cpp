#include "remote/http/rate_gate.hpp"

#include <condition_variable>

namespace tarnwick::remote::http {

RateGate::Clock::time_point RateGate::reserve() {
    std::lock_guard guard(lock_);
    const auto now = Clock::now();
    const auto slot = next_ > now ? next_ : now;
    next_ = slot + interval_;
    return slot;
}

std::chrono::nanoseconds interval_for_rate(unsigned rate_per_sec) noexcept {
    if (rate_per_sec < 2) {
        return std::chrono::seconds(1);
    }
    return std::chrono::nanoseconds(1000000000LL / rate_per_sec);
}

bool wait_turn(RateGate& gate, const std::stop_token& stop) {
    const auto slot = gate.reserve();
    if (slot <= RateGate::Clock::now()) {
        return !stop.stop_requested();
    }
    std::mutex mutex;
    std::condition_variable_any sleeper;
    std::unique_lock lock(mutex);
    // Wakes only for the stop: the predicate is false until then.
    sleeper.wait_until(lock, stop, slot, [] { return false; });
    return !stop.stop_requested();
}

} // namespace tarnwick::remote::http
