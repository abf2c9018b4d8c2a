#include "util/cores.hpp"

#include <algorithm>
#include <thread>

#include <sched.h>

namespace tarnwick::util {

std::size_t usable_cores() noexcept {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) {
            return static_cast<std::size_t>(count);
        }
    }
    return std::max(1U, std::thread::hardware_concurrency());
}

} // namespace tarnwick::util
