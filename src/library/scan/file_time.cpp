#include "library/scan/file_time.hpp"

#include <limits>

namespace tarnwick::library::scan {

std::int64_t unix_millis(const std::timespec& time) {
    if (time.tv_sec < 0 || (time.tv_sec == 0 && time.tv_nsec <= 0)) {
        return 0;
    }
    constexpr std::int64_t max_seconds = std::numeric_limits<std::int64_t>::max() / 1000 - 1;
    if (time.tv_sec > max_seconds) {
        return max_seconds * 1000; // a damaged time stamp; keep it ordered, not wrapped
    }
    return static_cast<std::int64_t>(time.tv_sec) * 1000 + time.tv_nsec / 1000000;
}

} // namespace tarnwick::library::scan
