#pragma once

#include <cstdint>
#include <ctime>

namespace tarnwick::library::scan {

// A file time as Unix milliseconds (whole seconds times 1000 plus the milliseconds of the
// fraction); 0 for any time that is not after 1 January 1970.
std::int64_t unix_millis(const std::timespec& time);

} // namespace tarnwick::library::scan
