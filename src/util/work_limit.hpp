#pragma once

// The limit of the work one thread does for one request: the request's deadline and the flag
// that says its answer is settled (a 408 went out, the connection closed). The server sets it
// around a handler's run; the database layer reads it while a statement runs, so that work
// nobody waits for any more stops instead of holding a core and a connection.
//
//     util::WorkLimitScope scope({request.context.deadline, done.get()});
//     ... // statements on this thread are interrupted once the limit is reached

#include <atomic>
#include <chrono>
#include <optional>

namespace tarnwick::util {

struct WorkLimit {
    std::optional<std::chrono::steady_clock::time_point> deadline;
    // True once the answer is settled; none: only the deadline counts.
    const std::atomic<bool>* settled = nullptr;
};

// Sets the current thread's limit for its lifetime and restores the one before it.
class WorkLimitScope {
public:
    explicit WorkLimitScope(WorkLimit limit) noexcept;
    ~WorkLimitScope();
    WorkLimitScope(const WorkLimitScope&) = delete;
    WorkLimitScope& operator=(const WorkLimitScope&) = delete;

private:
    WorkLimit previous_;
    bool had_previous_;
};

// True when the current thread works under a limit that is reached (deadline passed or answer
// settled); false with no limit.
bool work_limit_reached() noexcept;

} // namespace tarnwick::util
