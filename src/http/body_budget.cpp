#include "http/body_budget.hpp"

#include <algorithm>
#include <list>
#include <mutex>
#include <utility>
#include <vector>

namespace tarnwick::http {

struct BodyBudget::State : std::enable_shared_from_this<BodyBudget::State> {
    struct Waiter {
        std::uint64_t ticket;
        std::uint64_t bytes;
        std::function<void(Hold)> grant;
    };

    explicit State(std::uint64_t bytes) : capacity(std::max<std::uint64_t>(bytes, 1)) {}

    // A hold of bytes already counted in `used`.
    Hold hold(std::uint64_t bytes) {
        struct Taken {
            Taken(std::shared_ptr<State> owner, std::uint64_t count)
                : state(std::move(owner)), bytes(count) {}
            Taken(const Taken&) = delete;
            Taken& operator=(const Taken&) = delete;
            ~Taken() { state->give_back(bytes); }
            std::shared_ptr<State> state;
            std::uint64_t bytes;
        };
        return std::make_shared<const Taken>(shared_from_this(), bytes);
    }

    void give_back(std::uint64_t bytes) {
        std::vector<std::pair<std::function<void(Hold)>, std::uint64_t>> granted;
        {
            std::lock_guard lock(mutex);
            used -= bytes;
            // In arrival order: a large body at the head is not passed by smaller ones behind
            // it, which would otherwise keep it waiting for good under a steady stream.
            while (!waiters.empty() && used + waiters.front().bytes <= capacity) {
                auto& front = waiters.front();
                used += front.bytes;
                granted.emplace_back(std::move(front.grant), front.bytes);
                waiters.pop_front();
            }
        }
        for (auto& [grant, taken] : granted) {
            grant(hold(taken));
        }
    }

    const std::uint64_t capacity;
    std::mutex mutex;
    std::uint64_t used = 0;
    std::uint64_t next_ticket = 1;
    std::list<Waiter> waiters;
};

BodyBudget::BodyBudget(std::uint64_t bytes) : state_(std::make_shared<State>(bytes)) {}

BodyBudget::~BodyBudget() = default;

std::uint64_t BodyBudget::capacity() const noexcept {
    return state_->capacity;
}

std::uint64_t BodyBudget::in_use() const {
    std::lock_guard lock(state_->mutex);
    return state_->used;
}

BodyBudget::Hold BodyBudget::try_take(std::uint64_t bytes) {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->waiters.empty() || bytes > state_->capacity - state_->used) {
            return nullptr;
        }
        state_->used += bytes;
    }
    return state_->hold(bytes);
}

std::uint64_t BodyBudget::wait(std::uint64_t bytes, std::function<void(Hold)> grant) {
    std::uint64_t ticket = 0;
    {
        std::lock_guard lock(state_->mutex);
        ticket = state_->next_ticket++;
        if (state_->waiters.empty() && bytes <= state_->capacity - state_->used) {
            state_->used += bytes;
        } else {
            state_->waiters.push_back({ticket, bytes, std::move(grant)});
            return ticket;
        }
    }
    grant(state_->hold(bytes)); // room came between the caller's try and its wait
    return ticket;
}

bool BodyBudget::withdraw(std::uint64_t ticket) {
    std::vector<std::pair<std::function<void(Hold)>, std::uint64_t>> granted;
    bool found = false;
    {
        std::lock_guard lock(state_->mutex);
        const auto it = std::find_if(state_->waiters.begin(), state_->waiters.end(),
                                     [&](const State::Waiter& w) { return w.ticket == ticket; });
        if (it == state_->waiters.end()) {
            return false;
        }
        found = true;
        const bool was_front = it == state_->waiters.begin();
        state_->waiters.erase(it);
        // The waiter that held the head of the line may have kept smaller ones behind it.
        while (was_front && !state_->waiters.empty() &&
               state_->used + state_->waiters.front().bytes <= state_->capacity) {
            auto& front = state_->waiters.front();
            state_->used += front.bytes;
            granted.emplace_back(std::move(front.grant), front.bytes);
            state_->waiters.pop_front();
        }
    }
    for (auto& [grant, taken] : granted) {
        grant(state_->hold(taken));
    }
    return found;
}

} // namespace tarnwick::http
