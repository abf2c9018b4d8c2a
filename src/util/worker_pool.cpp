#include "util/worker_pool.hpp"

#include <algorithm>

namespace tarnwick::util {

WorkerPool::WorkerPool(std::size_t threads, std::size_t queue_limit)
    : thread_count_(std::max<std::size_t>(threads, 1)), queue_limit_(queue_limit) {
    threads_.reserve(thread_count_);
    for (std::size_t i = 0; i < thread_count_; ++i) {
        threads_.emplace_back([this] { run(); });
    }
}

WorkerPool::~WorkerPool() {
    stop();
}

bool WorkerPool::try_post(Task task) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || tasks_.size() >= queue_limit_) {
            return false;
        }
        tasks_.push_back(std::move(task));
        wake = sleeping_ > 0;
    }
    if (wake) {
        ready_.notify_one();
    }
    return true;
}

void WorkerPool::post(Task task) {
    bool wake = false;
    {
        std::unique_lock lock(mutex_);
        if (!stopped_) {
            tasks_.push_back(std::move(task));
            wake = sleeping_ > 0;
            lock.unlock();
            if (wake) {
                ready_.notify_one();
            }
            return;
        }
    }
    task(); // the threads are gone: nobody else will run it
}

bool WorkerPool::full() const {
    std::lock_guard lock(mutex_);
    return stopping_ || tasks_.size() >= queue_limit_;
}

std::size_t WorkerPool::queued() const {
    std::lock_guard lock(mutex_);
    return tasks_.size();
}

void WorkerPool::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ && threads_.empty()) {
            return;
        }
        stopping_ = true;
    }
    ready_.notify_all();
    for (auto& thread : threads_) {
        if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) {
            thread.join();
        } else if (thread.joinable()) {
            thread.detach(); // stopped from one of its own tasks
        }
    }
    std::deque<Task> left;
    {
        std::lock_guard lock(mutex_);
        threads_.clear();
        stopped_ = true;
        left.swap(tasks_); // posted after the last thread looked
    }
    for (auto& task : left) {
        task();
    }
}

void WorkerPool::run() {
    std::unique_lock lock(mutex_);
    while (true) {
        if (tasks_.empty()) {
            if (stopping_) {
                return;
            }
            ++sleeping_;
            ready_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
            --sleeping_;
            continue;
        }
        Task task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        task();
        task = nullptr; // drop what it holds before taking the lock again
        lock.lock();
    }
}

} // namespace tarnwick::util
