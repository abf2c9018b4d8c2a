#pragma once

// A fixed set of threads running queued tasks in arrival order, with a bounded queue.
//
//     util::WorkerPool pool(8, 64);        // 8 threads, at most 64 tasks waiting
//     if (!pool.try_post(task)) { ... }    // full: refuse the work instead of queueing it
//     pool.post(task);                     // a continuation of admitted work: never refused
//
// A task that throws is logged nowhere and ends nothing: tasks catch their own errors. `stop`
// lets the queued tasks finish and joins the threads; it is called by the owner (and by the
// destructor), so no thread outlives the pool.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnwick::util {

class WorkerPool {
public:
    using Task = std::function<void()>;

    // `queue_limit` bounds the tasks waiting for a thread (tasks running are not counted).
    WorkerPool(std::size_t threads, std::size_t queue_limit);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues the task unless the queue is full or the pool is stopping; false then.
    bool try_post(Task task);
    // Queues the task whatever the queue holds (work already admitted that must go on); runs
    // it on the calling thread once the pool has stopped.
    void post(Task task);
    // True when `try_post` would refuse now.
    bool full() const;

    // Finishes the queued tasks, then joins. Safe to call more than once.
    void stop();

    std::size_t thread_count() const noexcept { return thread_count_; }
    std::size_t queue_limit() const noexcept { return queue_limit_; }
    // Tasks waiting for a thread right now (tests and diagnostics).
    std::size_t queued() const;

private:
    void run();

    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Task> tasks_;
    std::vector<std::thread> threads_;
    std::size_t thread_count_;
    std::size_t queue_limit_;
    // Threads asleep on `ready_`: a post wakes one only when one is asleep, so a busy pool
    // takes new work without a wake-up round trip.
    std::size_t sleeping_ = 0;
    bool stopping_ = false;
    bool stopped_ = false;
};

} // namespace tarnwick::util
