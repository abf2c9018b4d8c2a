#include "util/worker_pool.hpp"

#include <algorithm>
#include <system_error>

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

// One thread and the word it sleeps on (0: asleep or going to sleep, 1: woken).
struct Worker {
    std::atomic<std::uint32_t> woken{0};
    std::thread thread;
};

} // namespace

struct WorkerPool::State : std::enable_shared_from_this<State> {
    State(std::size_t threads, std::size_t queue_limit) : queue_limit(queue_limit) {
        workers.reserve(threads);
        idle.reserve(threads);
        for (std::size_t i = 0; i < threads; ++i) {
            workers.push_back(std::make_unique<Worker>());
        }
    }

    void run(Worker& self);
    // With `mutex` held: the sleeper to wake for the tasks now queued, taken off the idle
    // list, or null when enough threads are on their way to the queue already (or one was
    // started for them).
    Worker* take_sleeper();
    // With `mutex` held: starts the next thread, counted as on its way to the queue. False
    // when every thread runs already, the pool is stopping, or the system has no thread to
    // give (the task then waits for a thread that runs).
    bool start_thread();
    static void wake(Worker& worker);

    mutable std::mutex mutex;
    std::deque<Task> tasks;
    // Every thread the pool may run; the first `started` have one.
    std::vector<std::unique_ptr<Worker>> workers;
    std::size_t started = 0;
    // Asleep (or about to be), the last to sleep at the back.
    std::vector<Worker*> idle;
    // Threads woken (or started) that have not yet taken the lock.
    std::size_t waking = 0;
    const std::size_t queue_limit;
    bool stopping = false;
    bool stopped = false;
};

WorkerPool::WorkerPool(std::size_t threads, std::size_t queue_limit)
    : thread_count_(std::max<std::size_t>(threads, 1)), queue_limit_(queue_limit) {
    state_ = std::make_shared<State>(thread_count_, queue_limit_);
    // One thread at once, the others as the work first needs them: a pool sized for a burst
    // (the request workers are several times the cores) would otherwise start, and make its
    // allocator set up, threads that an idle or small server never uses.
    std::lock_guard lock(state_->mutex);
    if (!state_->start_thread()) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "a worker thread could not be started");
    }
}

WorkerPool::~WorkerPool() {
    stop();
}

Worker* WorkerPool::State::take_sleeper() {
    // A thread busy with a task is not counted: its task may take seconds.
    if (tasks.size() <= waking) {
        return nullptr;
    }
    if (idle.empty()) {
        start_thread();
        return nullptr;
    }
    Worker* worker = idle.back();
    idle.pop_back();
    ++waking;
    return worker;
}

bool WorkerPool::State::start_thread() {
    if (stopping || started == workers.size()) {
        return false;
    }
    Worker& worker = *workers[started];
    try {
        worker.thread = std::thread([state = shared_from_this(), w = &worker] { state->run(*w); });
    } catch (const std::system_error&) {
        return false;
    }
    ++started;
    ++waking;
    return true;
}

void WorkerPool::State::wake(Worker& worker) {
    worker.woken.store(1, std::memory_order_release);
    futex_wake(worker.woken);
}

bool WorkerPool::try_post(Task task) {
    Worker* sleeper = nullptr;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping || state_->tasks.size() >= queue_limit_) {
            return false;
        }
        state_->tasks.push_back(std::move(task));
        sleeper = state_->take_sleeper();
    }
    if (sleeper) {
        State::wake(*sleeper);
    }
    return true;
}

void WorkerPool::post(Task task) {
    {
        std::unique_lock lock(state_->mutex);
        if (!state_->stopped) {
            state_->tasks.push_back(std::move(task));
            Worker* sleeper = state_->take_sleeper();
            lock.unlock();
            if (sleeper) {
                State::wake(*sleeper);
            }
            return;
        }
    }
    task(); // the threads are gone: nobody else will run it
}

bool WorkerPool::full() const {
    std::lock_guard lock(state_->mutex);
    return state_->stopping || state_->tasks.size() >= queue_limit_;
}

std::size_t WorkerPool::started_threads() const {
    std::lock_guard lock(state_->mutex);
    return state_->started;
}

std::size_t WorkerPool::queued() const {
    std::lock_guard lock(state_->mutex);
    return state_->tasks.size();
}

void WorkerPool::stop() {
    State& state = *state_;
    std::vector<Worker*> sleepers;
    {
        std::lock_guard lock(state.mutex);
        if (state.stopping && state.stopped) {
            return;
        }
        state.stopping = true;
        sleepers.swap(state.idle);
        state.waking += sleepers.size();
    }
    for (Worker* sleeper : sleepers) {
        State::wake(*sleeper);
    }
    for (auto& worker : state.workers) {
        if (worker->thread.joinable() && worker->thread.get_id() != std::this_thread::get_id()) {
            worker->thread.join();
        } else if (worker->thread.joinable()) {
            // Stopped from one of its own tasks: the thread cannot join itself. It holds the
            // state, and leaves its loop (seeing `stopping`) once the task returns.
            worker->thread.detach();
        }
    }
    std::deque<Task> left;
    {
        std::lock_guard lock(state.mutex);
        state.stopped = true;
        left.swap(state.tasks); // posted after the last thread looked
    }
    for (auto& task : left) {
        task();
    }
}

void WorkerPool::State::run(Worker& self) {
    std::unique_lock lock(mutex);
    --waking; // started on its way to the queue
    while (true) {
        if (!tasks.empty()) {
            Task task = std::move(tasks.front());
            tasks.pop_front();
            lock.unlock();
            task();
            task = nullptr; // drop what it holds before taking the lock again
            lock.lock();
            continue;
        }
        if (stopping) {
            return;
        }
        // Asleep until a post (or the stop) takes this thread off the idle list and wakes it.
        // The word is cleared under the lock, before any post can find this thread idle, so a
        // wake between the unlock and the wait is never lost: the wait returns at once.
        self.woken.store(0, std::memory_order_relaxed);
        idle.push_back(&self);
        lock.unlock();
        while (self.woken.load(std::memory_order_acquire) == 0) {
            futex_wait(self.woken, 0);
        }
        lock.lock();
        --waking;
    }
}

} // namespace tarnwick::util
