#pragma once

// A queue of owned jobs that workers take until it closes: closing refuses later jobs and drops
// the waiting ones, each outside the lock, so whatever a job's destruction wakes or releases
// never runs under it.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>

namespace tarnwick::util {

template <class Job>
class JobQueue {
public:
    // False when closed; the job is then dropped at once.
    bool push(std::unique_ptr<Job> job) {
        {
            std::lock_guard guard(mutex_);
            if (!closed_) {
                jobs_.push_back(std::move(job));
            }
        }
        if (job) {
            return false; // dropped here, outside the lock
        }
        ready_.notify_one();
        return true;
    }

    // The next job, or nothing once `stop` is requested or the queue is closed.
    std::unique_ptr<Job> pop(const std::stop_token& stop) {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, stop, [&] { return closed_ || !jobs_.empty(); });
        if (stop.stop_requested() || closed_ || jobs_.empty()) {
            return nullptr;
        }
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        return job;
    }

    void close() noexcept {
        std::deque<std::unique_ptr<Job>> dropped;
        {
            std::lock_guard guard(mutex_);
            closed_ = true;
            dropped.swap(jobs_);
        }
        ready_.notify_all();
        // `dropped` goes here, outside the lock.
    }

    std::size_t size() const {
        std::lock_guard guard(mutex_);
        return jobs_.size();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable_any ready_;
    std::deque<std::unique_ptr<Job>> jobs_;
    bool closed_ = false;
};

} // namespace tarnwick::util
