#include "app/tasks.hpp"

#include "util/logging.hpp"
#include "util/start_error.hpp"

#include <system_error>

namespace tarnwick::app {
namespace {

constexpr std::string_view tasks_log_target = "tarnwick_server::app::tasks";

} // namespace

void TaskList::start(std::string name, std::function<void(std::stop_token)> body) {
    try {
        std::jthread thread([name, body = std::move(body)](std::stop_token stop) {
            try {
                body(std::move(stop));
            } catch (const std::exception& error) {
                util::log_error(tasks_log_target, "background task failed",
                                {{"task", name}, {"error", error.what()}});
            }
        });
        tasks_.push_back(Task{std::move(name), std::move(thread)});
    } catch (const std::system_error& error) {
        throw util::StartError("could not start the background task " + name, {error.what()});
    }
}

void TaskList::stop_all() noexcept {
    // One at a time, the last started first: a task may rely on those started before it.
    while (!tasks_.empty()) {
        tasks_.back().thread.request_stop();
        if (tasks_.back().thread.joinable()) {
            tasks_.back().thread.join();
        }
        tasks_.pop_back();
    }
}

} // namespace tarnwick::app
