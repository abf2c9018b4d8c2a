#include "media/transcode_state.hpp"

#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace tarnwick::media::transcode {

TranscodeTasks::TranscodeTasks() : stop_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TranscodeTasks::~TranscodeTasks() {
    stop();
    if (stop_fd_ >= 0) {
        ::close(stop_fd_);
    }
}

void TranscodeTasks::reap_finished(std::unique_lock<std::mutex>& lock) {
    std::list<Task> done;
    for (auto it = tasks_.begin(); it != tasks_.end();) {
        auto next = std::next(it);
        if (it->finished) {
            done.splice(done.end(), tasks_, it);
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
    std::unique_lock lock(mutex_);
    reap_finished(lock);
    if (stopping_ || stop_fd_ < 0) {
        return false;
    }
    auto& slot = tasks_.emplace_back();
    try {
        slot.thread = std::thread([this, &slot, task = std::move(task)]() mutable {
            try {
                task();
            } catch (...) {
                // Tasks handle their own failures; nothing may escape a thread.
            }
            task = nullptr; // what the task held goes before the thread counts as finished
            std::lock_guard done(mutex_);
            slot.finished = true;
        });
    } catch (const std::system_error&) {
        tasks_.pop_back();
        return false;
    }
    return true;
}

bool TranscodeTasks::stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
}

void TranscodeTasks::stop() noexcept {
    std::list<Task> all;
    {
        std::lock_guard lock(mutex_);
        if (!stopping_ && stop_fd_ >= 0) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto n = ::write(stop_fd_, &one, sizeof one);
        }
        stopping_ = true;
        all.splice(all.end(), tasks_);
    }
    for (auto& task : all) {
        if (!task.thread.joinable()) {
            continue;
        }
        if (task.thread.get_id() == std::this_thread::get_id()) {
            task.thread.detach(); // a task that dropped the last handle of its owner
        } else {
            task.thread.join();
        }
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

} // namespace tarnwick::transcode
