#pragma once

#include <chrono>

namespace tarnwick::http::request_log {

// A request refused 503 because every worker was busy and the queue full: its finish at DEBUG,
// and one WARN line a second at most for all of them, carrying how many were shed since the
// last line, so a flood cannot fill the log (every other 5xx keeps its ERROR line).
void log_shed(std::chrono::steady_clock::time_point start);

} // namespace tarnwick::http::request_log
