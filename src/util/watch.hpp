#pragma once

// A watched value cell: one value that senders write and watchers wait on.
//
//     auto [sender, watcher] = util::watch_channel(false);
//     sender.send(true);                       // every waiting watcher wakes
//     watcher.wait_changed(deadline);          // true: a new value or the cell closed
//
// Every write advances a version; a watcher remembers the version it last saw and wakes once
// it differs. The cell counts its live watchers and senders; when the last sender goes the
// cell closes, which wakes every watcher too. Wake-ups happen after the value's lock is
// released, so a woken watcher never waits on the writer.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <type_traits>
#include <utility>

namespace tarnwick::util {

template <typename T>
class WatchCell {
public:
    explicit WatchCell(T value) : value_(std::move(value)) {}

    T get() const {
        std::shared_lock lock(value_lock_);
        return value_;
    }
    std::uint64_t version() const noexcept { return version_.load(std::memory_order_acquire); }
    bool closed() const noexcept { return closed_.load(std::memory_order_acquire); }
    std::size_t watcher_count() const noexcept { return watchers_.load(std::memory_order_acquire); }

    // Changes the value under the write lock, advances the version, then wakes the watchers.
    // A change that returns false declines: nothing advances and nobody wakes.
    template <typename Change>
    void modify(Change&& change) {
        {
            std::unique_lock lock(value_lock_);
            if constexpr (std::is_same_v<decltype(change(value_)), bool>) {
                if (!change(value_)) {
                    return;
                }
            } else {
                change(value_);
            }
            version_.fetch_add(1, std::memory_order_acq_rel);
        }
        wake();
    }

    // Waits until the version differs from `seen` or the cell closes, at most until
    // `deadline`; true unless the deadline came first.
    template <typename Clock, typename Duration>
    bool wait_changed(std::uint64_t seen, std::chrono::time_point<Clock, Duration> deadline) const {
        std::unique_lock lock(wait_mutex_);
        return woken_.wait_until(lock, deadline, [&] { return version() != seen || closed(); });
    }

    // The bookkeeping of the handles below.
    void add_watcher() noexcept { watchers_.fetch_add(1, std::memory_order_acq_rel); }
    void drop_watcher() noexcept { watchers_.fetch_sub(1, std::memory_order_acq_rel); }
    void add_sender() noexcept { senders_.fetch_add(1, std::memory_order_acq_rel); }
    void drop_sender() noexcept {
        if (senders_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            closed_.store(true, std::memory_order_release);
            wake();
        }
    }

    void wake() const noexcept {
        // Taking the waiters' mutex orders this wake after a waiter's predicate check.
        { std::lock_guard guard(wait_mutex_); }
        woken_.notify_all();
    }

private:
    mutable std::shared_mutex value_lock_;
    T value_;
    std::atomic<std::uint64_t> version_{0};
    std::atomic<std::size_t> watchers_{0};
    std::atomic<std::size_t> senders_{0};
    std::atomic<bool> closed_{false};
    mutable std::mutex wait_mutex_;
    mutable std::condition_variable woken_;
};

// A watcher handle: shares the cell and remembers the version it last saw. Copies are new
// watchers.
template <typename T>
class Watcher {
public:
    Watcher() = default;
    explicit Watcher(std::shared_ptr<WatchCell<T>> cell) : cell_(std::move(cell)) {
        if (cell_) {
            cell_->add_watcher();
            seen_ = cell_->version();
        }
    }
    Watcher(const Watcher& other) : Watcher(other.cell_) {}
    Watcher(Watcher&& other) noexcept : cell_(std::move(other.cell_)), seen_(other.seen_) {}
    Watcher& operator=(Watcher other) noexcept {
        std::swap(cell_, other.cell_);
        std::swap(seen_, other.seen_);
        return *this;
    }
    ~Watcher() { reset(); }

    void reset() noexcept {
        if (cell_) {
            cell_->drop_watcher();
            cell_.reset();
        }
    }
    explicit operator bool() const noexcept { return static_cast<bool>(cell_); }

    T get() const { return cell_->get(); }
    bool closed() const noexcept { return cell_->closed(); }

    // Waits for a value newer than the one last seen, or the close, at most until `deadline`.
    // True when something happened before the deadline; the new version counts as seen.
    template <typename Clock, typename Duration>
    bool wait_changed(std::chrono::time_point<Clock, Duration> deadline) {
        const bool happened = cell_->wait_changed(seen_, deadline);
        seen_ = cell_->version();
        return happened;
    }

    const std::shared_ptr<WatchCell<T>>& cell() const noexcept { return cell_; }

private:
    std::shared_ptr<WatchCell<T>> cell_;
    std::uint64_t seen_ = 0;
};

// A sending handle: move-only; the last one to go closes the cell.
template <typename T>
class WatchSender {
public:
    WatchSender() = default;
    explicit WatchSender(std::shared_ptr<WatchCell<T>> cell) : cell_(std::move(cell)) {
        if (cell_) {
            cell_->add_sender();
        }
    }
    WatchSender(WatchSender&& other) noexcept : cell_(std::move(other.cell_)) {}
    WatchSender& operator=(WatchSender&& other) noexcept {
        if (this != &other) {
            reset();
            cell_ = std::move(other.cell_);
        }
        return *this;
    }
    WatchSender(const WatchSender&) = delete;
    WatchSender& operator=(const WatchSender&) = delete;
    ~WatchSender() { reset(); }

    void reset() noexcept {
        if (cell_) {
            cell_->drop_sender();
            cell_.reset();
        }
    }

    void send(T value) {
        cell_->modify([&](T& slot) { slot = std::move(value); });
    }
    // Writes only when a watcher is alive; false (nothing written, nobody woken) otherwise.
    bool send_if_watched(T value) {
        if (cell_->watcher_count() == 0) {
            return false;
        }
        send(std::move(value));
        return true;
    }
    Watcher<T> subscribe() const { return Watcher<T>(cell_); }
    const std::shared_ptr<WatchCell<T>>& cell() const noexcept { return cell_; }

private:
    std::shared_ptr<WatchCell<T>> cell_;
};

template <typename T>
std::pair<WatchSender<T>, Watcher<T>> watch_channel(T initial) {
    auto cell = std::make_shared<WatchCell<T>>(std::move(initial));
    WatchSender<T> sender(cell);
    Watcher<T> watcher(cell);
    return {std::move(sender), std::move(watcher)};
}

} // namespace tarnwick::util
