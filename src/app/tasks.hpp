#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick::app {

// The background services of a serving process. Each runs its loop on a thread of its own that
// this list owns; they are started in their fixed order and stopped in the reverse order (a stop
// request, then a join), before the application state they use is dropped.
class TaskList {
public:
    TaskList() = default;
    ~TaskList() { stop_all(); }
    TaskList(const TaskList&) = delete;
    TaskList& operator=(const TaskList&) = delete;

    // Starts `body` on a new thread. The body returns once its stop token is stopped; an
    // exception escaping it is logged and ends that task alone. Throws StartError when no
    // thread can be had.
    void start(std::string name, std::function<void(std::stop_token)> body);

    // Asks every task to stop and waits for each, the last started first. Idempotent.
    void stop_all() noexcept;

    std::size_t size() const noexcept { return tasks_.size(); }

private:
    struct Task {
        std::string name;
        std::jthread thread;
    };
    std::vector<Task> tasks_;
};

} // namespace tarnwick::app
