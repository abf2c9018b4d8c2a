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
//
// Waking a sleeping thread costs a system call on the posting thread and a switch on the woken
// one, so a post wakes one only when the tasks waiting outnumber the threads already woken for
// them and not yet at the queue; a thread that finishes a task takes the next one without
// sleeping. The sleepers are woken last-asleep first, so the same few threads stay warm while
// the rest sleep.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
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
    // One thread and the word it sleeps on (0: asleep or going to sleep, 1: woken).
    struct Worker {
        std::atomic<std::uint32_t> woken{0};
        std::thread thread;
    };

    void run(Worker& self);
    // With `mutex_` held: the sleeper to wake for the tasks now queued, taken off the idle
    // list, or null when enough threads are on their way to the queue already.
    Worker* take_sleeper();
    static void wake(Worker& worker);

    mutable std::mutex mutex_;
    std::deque<Task> tasks_;
    std::vector<std::unique_ptr<Worker>> workers_;
    // Asleep (or about to be), the last to sleep at the back.
    std::vector<Worker*> idle_;
    // Threads woken that have not yet taken the lock.
    std::size_t waking_ = 0;
    std::size_t thread_count_;
    std::size_t queue_limit_;
    bool stopping_ = false;
    bool stopped_ = false;
};

} // namespace tarnwick::util
