#include "media/transcode_state.hpp"

#include "util/logging.hpp"

#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace tarnwick::media {

namespace {
constexpr std::string_view tasks_log_target = "tarnwick_server::media::transcode";
} // namespace

struct TranscodeTasks::State {
    struct Task {
        std::thread thread;
        bool finished = false;
    };

    State() : stop_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~State() {
        if (stop_fd >= 0) {
            ::close(stop_fd);
        }
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    void reap_finished(std::unique_lock<std::mutex>& lock);

    std::mutex mutex;
    std::list<Task> tasks;
    // The task whose thread stopped the owner: its slot stays until the state goes.
    std::list<Task> orphans;
    bool stopping = false;
    const int stop_fd;
};

TranscodeTasks::TranscodeTasks() : state_(std::make_shared<State>()) {}

TranscodeTasks::~TranscodeTasks() {
    stop();
}

int TranscodeTasks::stop_fd() const noexcept {
    return state_->stop_fd;
}

void TranscodeTasks::State::reap_finished(std::unique_lock<std::mutex>& lock) {
    std::list<Task> done;
    for (auto it = tasks.begin(); it != tasks.end();) {
        auto next = std::next(it);
        if (it->finished) {
            done.splice(done.end(), tasks, it);
        }
        it = next;
    }
    lock.unlock();
    for (auto& task : done) {
        task.thread.join(); // it has left its body; this only collects the thread
    }
    lock.lock();
}

bool TranscodeTasks::run(std::function<void()> task) {
    auto& state = *state_;
    std::unique_lock lock(state.mutex);
    state.reap_finished(lock);
    if (state.stopping || state.stop_fd < 0) {
        return false;
    }
    auto& slot = state.tasks.emplace_back();
    try {
        slot.thread = std::thread([shared = state_, &slot, task = std::move(task)]() mutable {
            try {
                task();
            } catch (const std::exception& e) {
                // Tasks answer their own failures; one that escapes is a fault worth a line.
                util::log_warn(tasks_log_target, "a transcode task failed with what it let escape",
                               {{"error", e.what()}});
            } catch (...) {
                util::log_warn(tasks_log_target, "a transcode task failed with what it let escape",
                               {{"error", "not a standard exception"}});
            }
            task = nullptr; // what the task held goes before the thread counts as finished
            std::lock_guard done(shared->mutex);
            slot.finished = true;
        });
    } catch (const std::system_error&) {
        state.tasks.pop_back();
        return false;
    }
    return true;
}

bool TranscodeTasks::stopping() const {
    std::lock_guard lock(state_->mutex);
    return state_->stopping;
}

void TranscodeTasks::stop() noexcept {
    auto& state = *state_;
    std::list<State::Task> all;
    {
        std::lock_guard lock(state.mutex);
        if (!state.stopping && state.stop_fd >= 0) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto n = ::write(state.stop_fd, &one, sizeof one);
        }
        state.stopping = true;
        all.splice(all.end(), state.tasks);
    }
    for (auto it = all.begin(); it != all.end();) {
        auto next = std::next(it);
        if (it->thread.joinable() && it->thread.get_id() == std::this_thread::get_id()) {
            // A task that dropped the last handle of its owner cannot join itself: its slot
            // moves to the state it holds, where it marks itself finished on its way out.
            it->thread.detach();
            std::lock_guard lock(state.mutex);
            state.orphans.splice(state.orphans.end(), all, it);
        } else if (it->thread.joinable()) {
            it->thread.join();
        }
        it = next;
    }
}

KeyLock::~KeyLock() {
    release();
}

void KeyLock::release() noexcept {
    if (locks_) {
        locks_->release(key_);
        locks_.reset();
    }
}

KeyLock KeyLocks::acquire(std::string_view key) {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return !held_.contains(key); });
    held_.emplace(key);
    return KeyLock(shared_from_this(), std::string(key));
}

std::optional<KeyLock> KeyLocks::try_acquire(std::string_view key) {
    std::lock_guard lock(mutex_);
    if (held_.contains(key)) {
        return std::nullopt;
    }
    held_.emplace(key);
    return KeyLock(shared_from_this(), std::string(key));
}

bool KeyLocks::held(std::string_view key) const {
    std::lock_guard lock(mutex_);
    return held_.contains(key);
}

void KeyLocks::release(const std::string& key) noexcept {
    {
        std::lock_guard lock(mutex_);
        if (const auto it = held_.find(key); it != held_.end()) {
            held_.erase(it);
        }
    }
    freed_.notify_all();
}

void LastUsed::record(const std::filesystem::path& path) {
    const auto now = std::filesystem::file_time_type::clock::now();
    std::lock_guard lock(mutex_);
    times_[path] = now;
}

std::optional<std::filesystem::file_time_type>
LastUsed::get(const std::filesystem::path& path) const {
    std::lock_guard lock(mutex_);
    const auto it = times_.find(path);
    if (it == times_.end()) {
        return std::nullopt;
    }
    return it->second;
}

void LastUsed::forget(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    times_.erase(path);
}

} // namespace tarnwick::media
