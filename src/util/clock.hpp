#pragma once

#include <cstdint>

namespace tarnwick::util {

// The current wall-clock time in Unix milliseconds (UTC): the one source of "now" for every
// stored timestamp. Not monotonic; a clock before 1970 throws "system time before Unix epoch".
int64_t now_millis();

} // namespace tarnwick::util
