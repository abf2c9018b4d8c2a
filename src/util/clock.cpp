#include "util/clock.hpp"

#include <ctime>
#include <stdexcept>

namespace tarnwick::util {

int64_t now_millis() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    if (ts.tv_sec < 0) {
        throw std::runtime_error("system time before Unix epoch");
    }
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

} // namespace tarnwick::util
