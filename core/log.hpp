#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The core library logs a few events (failed artwork writes, failed thumbnails, unreadable DSD
// tags). It cannot use the server's logger, so it hands each event to a sink that the server
// installs at start-up; until then events go to spdlog's default logger.
namespace tarnwick::core::log {

enum class Level { Debug, Warn };

struct Event {
    Level level;
    std::string_view target;
    std::string_view message;
    const std::vector<std::pair<std::string, std::string>>& fields;
};

using Sink = void (*)(const Event& event);

// Replaces the sink for the whole process; null restores the default. Thread-safe.
void set_sink(Sink sink);

void emit(Level level, std::string_view target, std::string_view message,
          const std::vector<std::pair<std::string, std::string>>& fields);

} // namespace tarnwick::core::log
