#pragma once

// A mutex that hands itself to waiters strictly in arrival order (first come, first served).
// `std::mutex` promises no order, so a steady stream of lockers could starve one of them.
//
//     util::FifoMutex mutex;
//     util::FifoMutex::Guard guard = mutex.lock(); // released when the guard is dropped
//
// The guard is owned: it is movable, keeps the mutex alive through a shared handle, and may be
// moved to (and released on) another thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace tarnwick::util {

class FifoMutex {
    struct State;

public:
    class Guard {
    public:
        Guard() = default;
        Guard(Guard&& other) noexcept = default;
        Guard& operator=(Guard&& other) noexcept;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard();

        // True while this guard holds the mutex.
        bool owns_lock() const noexcept { return state_ != nullptr; }
        // Releases early; nothing happens when the guard holds nothing.
        void unlock() noexcept;

    private:
        friend class FifoMutex;
        explicit Guard(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

    FifoMutex();

    // Waits, without a time-out, until every earlier caller has had and released the mutex.
    Guard lock();
    // Waits in arrival order until the deadline; an empty guard when the mutex did not come free
    // before it (the caller's place in the queue is given up).
    Guard try_lock_until(std::chrono::steady_clock::time_point deadline);
    // Takes the mutex only when it is free and nobody is queued.
    Guard try_lock();

    // The number of callers queued or holding the mutex (tests and diagnostics).
    std::uint64_t waiting() const;
    // True while the thread asking is the one that took the mutex (the guard moved to another
    // thread still counts for the one that took it). For callers' contracts (TW_ASSERT).
    bool held_by_this_thread() const;

private:
    std::shared_ptr<State> state_;
};

} // namespace tarnwick::util
