#include "util/semaphore.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace tarnwick::util {

struct Semaphore::State {
    std::mutex mutex;
    std::condition_variable freed;
    std::size_t available = 0;
};

Semaphore::Semaphore(std::size_t permits)
    : state_(std::make_shared<State>()), capacity_(std::min(permits, max_permits)) {
    state_->available = capacity_;
}

Semaphore::Permit& Semaphore::Permit::operator=(Permit&& other) noexcept {
    if (this != &other) {
        release();
        state_ = std::move(other.state_);
    }
    return *this;
}

Semaphore::Permit::~Permit() {
    release();
}

void Semaphore::Permit::release() noexcept {
    if (!state_) {
        return;
    }
    {
        std::lock_guard lock(state_->mutex);
        ++state_->available;
    }
    state_->freed.notify_one();
    state_.reset();
}

Semaphore::Permit Semaphore::acquire() {
    std::unique_lock lock(state_->mutex);
    state_->freed.wait(lock, [&] { return state_->available > 0; });
    --state_->available;
    return Permit(state_);
}

std::optional<Semaphore::Permit> Semaphore::try_acquire() {
    std::lock_guard lock(state_->mutex);
    if (state_->available == 0) {
        return std::nullopt;
    }
    --state_->available;
    return Permit(state_);
}

std::optional<std::vector<Semaphore::Permit>> Semaphore::try_acquire(std::size_t count) {
    std::vector<Permit> permits;
    permits.reserve(count);
    std::lock_guard lock(state_->mutex);
    if (state_->available < count) {
        return std::nullopt;
    }
    state_->available -= count;
    for (std::size_t i = 0; i < count; ++i) {
        permits.push_back(Permit(state_));
    }
    return permits;
}

std::optional<Semaphore::Permit>
Semaphore::try_acquire_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(state_->mutex);
    if (!state_->freed.wait_until(lock, deadline, [&] { return state_->available > 0; })) {
        return std::nullopt;
    }
    --state_->available;
    return Permit(state_);
}

std::size_t Semaphore::available() const {
    std::lock_guard lock(state_->mutex);
    return state_->available;
}

} // namespace tarnwick::util
