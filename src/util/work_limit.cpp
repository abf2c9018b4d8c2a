#include "util/work_limit.hpp"

namespace tarnwick::util {

namespace {

thread_local WorkLimit current_limit;
thread_local bool has_limit = false;

} // namespace

WorkLimitScope::WorkLimitScope(WorkLimit limit) noexcept
    : previous_(current_limit), had_previous_(has_limit) {
    current_limit = limit;
    has_limit = true;
}

WorkLimitScope::~WorkLimitScope() {
    current_limit = previous_;
    has_limit = had_previous_;
}

bool work_limit_reached() noexcept {
    if (!has_limit) {
        return false;
    }
    if (current_limit.settled != nullptr &&
        current_limit.settled->load(std::memory_order_relaxed)) {
        return true;
    }
    return current_limit.deadline && std::chrono::steady_clock::now() >= *current_limit.deadline;
}

} // namespace tarnwick::util
