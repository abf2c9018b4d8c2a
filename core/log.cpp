#include "core/log.hpp"

#include <atomic>
#include <spdlog/spdlog.h>

namespace tarnwick::core::log {
namespace {

std::atomic<Sink> installed{nullptr};

void default_sink(const Event& event) {
    std::string line(event.message);
    for (const auto& [name, value] : event.fields) {
        line += ' ';
        line += name;
        line += '=';
        line += value;
    }
    if (event.level == Level::Warn) {
        spdlog::warn("{}: {}", event.target, line);
    } else {
        spdlog::debug("{}: {}", event.target, line);
    }
}

} // namespace

void set_sink(Sink sink) {
    installed.store(sink);
}

void emit(Level level, std::string_view target, std::string_view message,
          const std::vector<std::pair<std::string, std::string>>& fields) {
    const Event event{level, target, message, fields};
    Sink sink = installed.load();
    (sink ? sink : default_sink)(event);
}

} // namespace tarnwick::core::log
