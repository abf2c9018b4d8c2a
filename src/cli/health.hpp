#pragma once

#include "config/config.hpp"

#include <chrono>
#include <optional>
#include <string>

// `tarnwick-server health`: asks the server at the configured address whether it is ready.
// Silent on success; one StartError line otherwise. Also the small GET that the laptop probe
// shares with it.
namespace tarnwick::cli {

// The outcome of one GET with a whole-request time-out.
struct HealthGetResult {
    enum class Outcome { Answered, TimedOut, Failed } outcome = Outcome::Failed;
    long status = 0;
    std::string body;
    std::string error; // Failed: the innermost cause (the system error when there is one)
};

HealthGetResult health_get(const std::string& url, std::chrono::milliseconds timeout);

// The address with an unspecified IP replaced by the loopback address of its family.
config::SocketAddress loopback_for(const config::SocketAddress& address);

// "http://" + address (IPv6 in brackets) + path.
std::string url_of(const config::SocketAddress& address, std::string_view path);

// "503 Service Unavailable": the status with its canonical reason phrase, when it has one.
std::string status_text(long status);

// The health command. Throws StartError with one of the four failure texts.
void run_health(const config::Config& config);

} // namespace tarnwick::cli
