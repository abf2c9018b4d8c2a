#pragma once

// A counting semaphore whose waiters can give up at a deadline, with owned permits that return
// themselves when dropped.
//
//     util::Semaphore gate(4);
//     if (auto permit = gate.try_acquire_for(std::chrono::seconds(10))) { ... }
//
// Permit counts beyond `max_permits` are clamped to it, so a count derived from configuration
// (a limit plus one, say) can never overflow.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace tarnwick::util {

class Semaphore {
    struct State;

public:
    static constexpr std::size_t max_permits = static_cast<std::size_t>(-1) >> 3;

    explicit Semaphore(std::size_t permits);

    class Permit {
    public:
        Permit() = default;
        Permit(Permit&&) noexcept = default;
        Permit& operator=(Permit&& other) noexcept;
        Permit(const Permit&) = delete;
        Permit& operator=(const Permit&) = delete;
        ~Permit();

        bool held() const noexcept { return state_ != nullptr; }
        void release() noexcept;

    private:
        friend class Semaphore;
        explicit Permit(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

    // Waits as long as it takes.
    Permit acquire();
    // Nothing when no permit is free right now.
    std::optional<Permit> try_acquire();
    // `count` permits taken at once, or none when fewer are free right now.
    std::optional<std::vector<Permit>> try_acquire(std::size_t count);
    // Nothing when no permit became free before the deadline.
    std::optional<Permit> try_acquire_until(std::chrono::steady_clock::time_point deadline);
    std::optional<Permit> try_acquire_for(std::chrono::steady_clock::duration timeout) {
        return try_acquire_until(std::chrono::steady_clock::now() + timeout);
    }

    std::size_t available() const;
    std::size_t capacity() const noexcept { return capacity_; }

private:
    std::shared_ptr<State> state_;
    std::size_t capacity_;
};

} // namespace tarnwick::util
