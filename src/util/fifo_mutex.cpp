#include "util/fifo_mutex.hpp"

#include <set>
#include <thread>

namespace tarnwick::util {

// Ticket lock: each caller draws the next ticket and waits until the ticket being served is
// its own. Waiters wake on one shared condition variable and re-check; correctness never
// depends on which waiter the library wakes. A waiter that gives up leaves its ticket in
// `abandoned`, and the turn passes over it.
struct FifoMutex::State {
    std::mutex mutex;
    std::condition_variable turn;
    std::uint64_t next_ticket = 0;
    std::uint64_t now_serving = 0;
    std::set<std::uint64_t> abandoned;
    std::thread::id holder; // the thread that took the mutex; none while it is free

    // Under `mutex`: the holder is done; serve the next ticket still waiting.
    void advance() {
        holder = std::thread::id();
        ++now_serving;
        while (!abandoned.empty() && *abandoned.begin() == now_serving) {
            abandoned.erase(abandoned.begin());
            ++now_serving;
        }
    }
};

FifoMutex::FifoMutex() : state_(std::make_shared<State>()) {}

FifoMutex::Guard FifoMutex::lock() {
    std::unique_lock lock(state_->mutex);
    const std::uint64_t ticket = state_->next_ticket++;
    state_->turn.wait(lock, [&] { return state_->now_serving == ticket; });
    state_->holder = std::this_thread::get_id();
    return Guard(state_);
}

FifoMutex::Guard FifoMutex::try_lock_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(state_->mutex);
    const std::uint64_t ticket = state_->next_ticket++;
    if (state_->turn.wait_until(lock, deadline, [&] { return state_->now_serving == ticket; })) {
        state_->holder = std::this_thread::get_id();
        return Guard(state_);
    }
    state_->abandoned.insert(ticket);
    return Guard();
}

FifoMutex::Guard FifoMutex::try_lock() {
    std::lock_guard lock(state_->mutex);
    if (state_->next_ticket != state_->now_serving) {
        return Guard();
    }
    ++state_->next_ticket;
    state_->holder = std::this_thread::get_id();
    return Guard(state_);
}

std::uint64_t FifoMutex::waiting() const {
    std::lock_guard lock(state_->mutex);
    return state_->next_ticket - state_->now_serving - state_->abandoned.size();
}

bool FifoMutex::held_by_this_thread() const {
    std::lock_guard lock(state_->mutex);
    return state_->holder == std::this_thread::get_id();
}

FifoMutex::Guard& FifoMutex::Guard::operator=(Guard&& other) noexcept {
    if (this != &other) {
        unlock();
        state_ = std::move(other.state_);
    }
    return *this;
}

FifoMutex::Guard::~Guard() {
    unlock();
}

void FifoMutex::Guard::unlock() noexcept {
    if (!state_) {
        return;
    }
    {
        std::lock_guard lock(state_->mutex);
        state_->advance();
    }
    state_->turn.notify_all();
    state_.reset();
}

} // namespace tarnwick::util
