#pragma once

#include <chrono>

namespace tarnwick::http {

// Why a request was refused 503 before its handler ran.
enum class Shed {
    Workers,    // every worker was busy and the queue full
    BodyBudget, // its body did not fit the memory held for request bodies in time
    Spool,      // its body did not fit the spool folder's budget
    Sockets,    // its WebSocket would pass the sockets' share of the connections
};

// A request shed: its finish at DEBUG, and one WARN line a second at most for all of them of
// one reason, carrying how many were shed since the last line, so a flood cannot fill the log
// (every other 5xx keeps its ERROR line).
void log_shed(std::chrono::steady_clock::time_point start, Shed reason = Shed::Workers);

} // namespace tarnwick::http
