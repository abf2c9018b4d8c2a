#pragma once

#include <cstddef>

namespace tarnwick::util {

// The cores this process may run on (its CPU affinity, as `taskset` or a container's CPU set
// leaves it), at least 1. Threads sized from every core of the machine would outnumber the
// cores they share and spend their time switching and waking one another.
std::size_t usable_cores() noexcept;

} // namespace tarnwick::util
