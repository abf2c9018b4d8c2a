#pragma once

// Up to a fixed number of threads running queued tasks in arrival order, with a bounded queue.
// One thread starts with the pool; the others start when a task finds every running thread
// busy, and then stay.
//
//     util::WorkerPool pool(8, 64);        // up to 8 threads, at most 64 tasks waiting
//     if (!pool.try_post(task)) { ... }    // full: refuse the work instead of queueing it
//     pool.post(task);                     // a continuation of admitted work: never refused
//
// A task that throws is logged nowhere and ends nothing: tasks catch their own errors. `stop`
// lets the queued tasks finish and joins the threads; it is called by the owner (and by the
// destructor), so no thread outlives the pool, except the one thread whose own task stopped
// it: that one ends as soon as its task returns.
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

    // The most threads the pool runs (not how many have started).
    std::size_t thread_count() const noexcept { return thread_count_; }
    // Threads started so far (tests and diagnostics).
    std::size_t started_threads() const;
    std::size_t queue_limit() const noexcept { return queue_limit_; }
    // Tasks waiting for a thread right now (tests and diagnostics).
    std::size_t queued() const;

private:
    // Everything the threads use. Each thread holds it too, so a pool stopped (or destroyed)
    // from one of its own tasks leaves that thread a live queue and lock to finish with.
    struct State;

    std::shared_ptr<State> state_;
    std::size_t thread_count_;
    std::size_t queue_limit_;
};

} // namespace tarnwick::util
