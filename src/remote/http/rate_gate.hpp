#pragma once

// The pacing of requests to one outside service: callers reserve successive slots one interval
// apart and sleep until theirs.
//
//     RateGate gate(std::chrono::milliseconds(500));
//     if (!wait_turn(gate, stop)) return; // stopped while waiting
//     send_one_request();

#include <chrono>
#include <mutex>
#include <stop_token>

namespace tarnwick::remote::http {

class RateGate {
public:
    using Clock = std::chrono::steady_clock;

    // Open at once: the first slot is the moment of construction.
    explicit RateGate(Clock::duration interval) : next_(Clock::now()), interval_(interval) {}
    RateGate(const RateGate&) = delete;
    RateGate& operator=(const RateGate&) = delete;

    // Takes the later of the next allowed instant and now as the caller's slot and moves the
    // next allowed instant one interval past it. The lock covers only this arithmetic.
    Clock::time_point reserve();

    Clock::duration interval() const noexcept { return interval_; }

private:
    std::mutex lock_;
    Clock::time_point next_;
    Clock::duration interval_;
};

// One second divided by the rate, in whole nanoseconds; one second for a rate of 0 or 1.
std::chrono::nanoseconds interval_for_rate(unsigned rate_per_sec) noexcept;

// Reserves a slot and sleeps until it. A caller stopped while it sleeps has used its slot all
// the same (later callers are not moved forward) and gets false.
bool wait_turn(RateGate& gate, const std::stop_token& stop = {});

} // namespace tarnwick::remote::http
