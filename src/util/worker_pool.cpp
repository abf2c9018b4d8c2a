#include "util/worker_pool.hpp"

#include <algorithm>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tarnwick::util {

namespace {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "a futex word is a plain 32-bit integer");

std::uint32_t* word_of(std::atomic<std::uint32_t>& word) {
    return reinterpret_cast<std::uint32_t*>(&word);
}

// Sleeps while the word holds `expected` (returns at once when it no longer does).
void futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t expected) {
    ::syscall(SYS_futex, word_of(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void futex_wake(std::atomic<std::uint32_t>& word) {
    ::syscall(SYS_futex, word_of(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

} // namespace

WorkerPool::WorkerPool(std::size_t threads, std::size_t queue_limit)
    : thread_count_(std::max<std::size_t>(threads, 1)), queue_limit_(queue_limit) {
    workers_.reserve(thread_count_);
    idle_.reserve(thread_count_);
    for (std::size_t i = 0; i < thread_count_; ++i) {
        workers_.push_back(std::make_unique<Worker>());
    }
    for (auto& worker : workers_) {
        worker->thread = std::thread([this, w = worker.get()] { run(*w); });
    }
}

WorkerPool::~WorkerPool() {
    stop();
}

WorkerPool::Worker* WorkerPool::take_sleeper() {
    // A thread busy with a task is not counted: its task may take seconds.
    if (idle_.empty() || tasks_.size() <= waking_) {
        return nullptr;
    }
    Worker* worker = idle_.back();
    idle_.pop_back();
    ++waking_;
    return worker;
}

void WorkerPool::wake(Worker& worker) {
    worker.woken.store(1, std::memory_order_release);
    futex_wake(worker.woken);
}

bool WorkerPool::try_post(Task task) {
    Worker* sleeper = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || tasks_.size() >= queue_limit_) {
            return false;
        }
        tasks_.push_back(std::move(task));
        sleeper = take_sleeper();
    }
    if (sleeper) {
        wake(*sleeper);
    }
    return true;
}

void WorkerPool::post(Task task) {
    {
        std::unique_lock lock(mutex_);
        if (!stopped_) {
            tasks_.push_back(std::move(task));
            Worker* sleeper = take_sleeper();
            lock.unlock();
            if (sleeper) {
                wake(*sleeper);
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
    std::vector<Worker*> sleepers;
    {
        std::lock_guard lock(mutex_);
        if (stopping_ && stopped_) {
            return;
        }
        stopping_ = true;
        sleepers.swap(idle_);
        waking_ += sleepers.size();
    }
    for (Worker* sleeper : sleepers) {
        wake(*sleeper);
    }
    for (auto& worker : workers_) {
        if (worker->thread.joinable() && worker->thread.get_id() != std::this_thread::get_id()) {
            worker->thread.join();
        } else if (worker->thread.joinable()) {
            worker->thread.detach(); // stopped from one of its own tasks
        }
    }
    std::deque<Task> left;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        left.swap(tasks_); // posted after the last thread looked
    }
    for (auto& task : left) {
        task();
    }
}

void WorkerPool::run(Worker& self) {
    std::unique_lock lock(mutex_);
    while (true) {
        if (!tasks_.empty()) {
            Task task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            task = nullptr; // drop what it holds before taking the lock again
            lock.lock();
            continue;
        }
        if (stopping_) {
            return;
        }
        // Asleep until a post (or the stop) takes this thread off the idle list and wakes it.
        // The word is cleared under the lock, before any post can find this thread idle, so a
        // wake between the unlock and the wait is never lost: the wait returns at once.
        self.woken.store(0, std::memory_order_relaxed);
        idle_.push_back(&self);
        lock.unlock();
        while (self.woken.load(std::memory_order_acquire) == 0) {
            futex_wait(self.woken, 0);
        }
        lock.lock();
        --waking_;
    }
}

} // namespace tarnwick::util
