#pragma once

#include <cstdint>
#include <functional>
#include <memory>

// The one budget of the process for request bodies held in memory. Each route's body limit
// bounds one request; the budget bounds them all together, so a crowd of large uploads at once
// waits its turn instead of taking the memory of the machine. A body's bytes are taken from it
// before the body is read and given back when the request that holds them ends.
namespace tarnwick::http {

class BodyBudget {
public:
    // `bytes` in all (at least 1).
    explicit BodyBudget(std::uint64_t bytes);
    ~BodyBudget();
    BodyBudget(const BodyBudget&) = delete;
    BodyBudget& operator=(const BodyBudget&) = delete;

    // Bytes of the budget held by one request; dropping the last copy gives them back (on any
    // thread, also after the budget itself is gone).
    using Hold = std::shared_ptr<const void>;

    std::uint64_t capacity() const noexcept;
    std::uint64_t in_use() const;

    // The bytes now, when they fit and nobody waits for the budget already; else nothing.
    Hold try_take(std::uint64_t bytes);
    // Queues a wait for the bytes (first come, first served): `grant` runs once they fit, on
    // the thread that gave back what made room (or this one), outside the budget's lock.
    // Returns the ticket that withdraws the wait. `bytes` must not pass the capacity.
    std::uint64_t wait(std::uint64_t bytes, std::function<void(Hold)> grant);
    // Withdraws a waiting request: false when its grant was made already (it runs or ran).
    bool withdraw(std::uint64_t ticket);

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace tarnwick::http
