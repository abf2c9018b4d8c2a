#pragma once

// A bounded broadcast channel with lagging receivers.
//
//     auto sender = util::Broadcast<Record>::create(128);
//     auto receiver = sender->subscribe();          // sees what is sent from now on
//     sender->send(record);                         // never blocks; drops with no receiver
//     auto next = receiver.recv_for(std::chrono::seconds(30));
//     receiver.on_ready([] { /* wake an event loop */ });
//
// The sender keeps the last `capacity` values in a ring. A receiver that falls more than
// `capacity` values behind loses the oldest ones it has not read (its `lagged` count says how
// many) instead of holding the sender back. Closing the sender ends the stream once each
// receiver has read what is still buffered. A receiver may wait on its own thread or register a
// notify callback, run after every send and at the close, so an event stream driven by an event
// loop needs no thread of its own. The callback runs on the sender's thread: keep it short.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tarnwick::util {

template <typename T>
class Broadcast {
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<T> ring;         // the newest `capacity` values
        std::uint64_t next_seq = 0; // sequence number of the next value sent
        std::size_t capacity = 1;
        std::size_t receivers = 0;
        bool closed = false;
        std::uint64_t next_hook = 0;
        std::vector<std::pair<std::uint64_t, std::function<void()>>> hooks;

        std::uint64_t first_seq() const { return next_seq - ring.size(); }
    };

public:
    class Receiver {
    public:
        Receiver() = default;
        Receiver(Receiver&& other) noexcept
            : shared_(std::move(other.shared_)), seq_(other.seq_), lagged_(other.lagged_),
              hook_(other.hook_) {
            other.hook_ = 0;
        }
        Receiver& operator=(Receiver&& other) noexcept {
            if (this != &other) {
                detach();
                shared_ = std::move(other.shared_);
                seq_ = other.seq_;
                lagged_ = other.lagged_;
                hook_ = other.hook_;
                other.hook_ = 0;
            }
            return *this;
        }
        Receiver(const Receiver&) = delete;
        Receiver& operator=(const Receiver&) = delete;
        ~Receiver() { detach(); }

        // The next value without waiting; nothing when none is buffered (or the stream ended:
        // see `ended`).
        std::optional<T> try_recv() {
            if (!shared_) {
                return std::nullopt;
            }
            std::lock_guard lock(shared_->mutex);
            return take_locked();
        }
        // Waits until a value comes, the stream ends (nothing) or the deadline passes (nothing).
        std::optional<T> recv_until(std::chrono::steady_clock::time_point deadline) {
            if (!shared_) {
                return std::nullopt;
            }
            std::unique_lock lock(shared_->mutex);
            shared_->changed.wait_until(
                lock, deadline, [&] { return seq_ < shared_->next_seq || shared_->closed; });
            return take_locked();
        }
        std::optional<T> recv_for(std::chrono::steady_clock::duration timeout) {
            return recv_until(std::chrono::steady_clock::now() + timeout);
        }
        // True once the sender closed and every buffered value was read.
        bool ended() const {
            if (!shared_) {
                return true;
            }
            std::lock_guard lock(shared_->mutex);
            return shared_->closed && seq_ >= shared_->next_seq;
        }
        // Values lost so far because this receiver fell behind.
        std::uint64_t lagged() const noexcept { return lagged_; }
        // Runs `notify` after every send and at the close; replaces an earlier callback.
        void on_ready(std::function<void()> notify) {
            if (!shared_) {
                return;
            }
            std::lock_guard lock(shared_->mutex);
            remove_hook_locked();
            hook_ = ++shared_->next_hook;
            shared_->hooks.emplace_back(hook_, std::move(notify));
        }

    private:
        friend class Broadcast;
        Receiver(std::shared_ptr<Shared> shared, std::uint64_t seq)
            : shared_(std::move(shared)), seq_(seq) {}

        std::optional<T> take_locked() {
            if (seq_ < shared_->first_seq()) {
                lagged_ += shared_->first_seq() - seq_;
                seq_ = shared_->first_seq();
            }
            if (seq_ >= shared_->next_seq) {
                return std::nullopt;
            }
            T value = shared_->ring[seq_ - shared_->first_seq()];
            ++seq_;
            return value;
        }
        void remove_hook_locked() {
            if (hook_ == 0) {
                return;
            }
            auto& hooks = shared_->hooks;
            std::erase_if(hooks, [&](const auto& entry) { return entry.first == hook_; });
            hook_ = 0;
        }
        void detach() {
            if (!shared_) {
                return;
            }
            // Held past the lock: when this receiver has the last reference, the state (and the
            // mutex the lock releases) goes only after the lock does.
            const std::shared_ptr<Shared> keep = shared_;
            std::lock_guard lock(shared_->mutex);
            remove_hook_locked();
            --shared_->receivers;
            shared_.reset();
        }

        std::shared_ptr<Shared> shared_;
        std::uint64_t seq_ = 0;
        std::uint64_t lagged_ = 0;
        std::uint64_t hook_ = 0;
    };

    static std::shared_ptr<Broadcast> create(std::size_t capacity) {
        return std::shared_ptr<Broadcast>(new Broadcast(capacity));
    }
    ~Broadcast() { close(); }
    Broadcast(const Broadcast&) = delete;
    Broadcast& operator=(const Broadcast&) = delete;

    // A receiver positioned after the last value sent; an ended one when the channel is closed.
    Receiver subscribe() {
        std::lock_guard lock(shared_->mutex);
        ++shared_->receivers;
        return Receiver(shared_, shared_->next_seq);
    }
    // Puts the value into the ring (dropping the oldest when full) and wakes the receivers.
    // With no receiver, or after the close, the value is dropped. Never blocks on a receiver.
    bool send(T value) {
        std::vector<std::function<void()>> hooks;
        {
            std::lock_guard lock(shared_->mutex);
            if (shared_->closed || shared_->receivers == 0) {
                return false;
            }
            if (shared_->ring.size() == shared_->capacity) {
                shared_->ring.pop_front();
            }
            shared_->ring.push_back(std::move(value));
            ++shared_->next_seq;
            hooks = collect_hooks_locked();
        }
        shared_->changed.notify_all();
        run(hooks);
        return true;
    }
    // Ends the stream; receivers still read what is buffered. Safe to call more than once.
    void close() {
        std::vector<std::function<void()>> hooks;
        {
            std::lock_guard lock(shared_->mutex);
            if (shared_->closed) {
                return;
            }
            shared_->closed = true;
            hooks = collect_hooks_locked();
        }
        shared_->changed.notify_all();
        run(hooks);
    }
    std::size_t receiver_count() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->receivers;
    }

private:
    explicit Broadcast(std::size_t capacity) : shared_(std::make_shared<Shared>()) {
        shared_->capacity = capacity == 0 ? 1 : capacity;
    }
    std::vector<std::function<void()>> collect_hooks_locked() {
        std::vector<std::function<void()>> hooks;
        hooks.reserve(shared_->hooks.size());
        for (const auto& entry : shared_->hooks) {
            hooks.push_back(entry.second);
        }
        return hooks;
    }
    static void run(const std::vector<std::function<void()>>& hooks) {
        for (const auto& hook : hooks) {
            hook();
        }
    }

    std::shared_ptr<Shared> shared_;
};

} // namespace tarnwick::util
