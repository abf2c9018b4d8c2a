// Minimal pipeline: plain lines at INFO and above. Filters, JSON lines and colours are filled in
// by the logging set-up work; the interface in logging.hpp is fixed.
#include "util/logging.hpp"

#include <chrono>
#include <cstdio>
#include <mutex>

namespace tarnwick::logging {
namespace {

struct SpanFrame {
    std::string name;
    std::vector<Field> fields;
};
thread_local std::vector<SpanFrame> t_spans;

std::mutex g_write_mutex;

std::string render_value(const Value& value) {
    return std::visit(
        [&](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) {
                return value.is_debug() ? "\"" + v + "\"" : v;
            } else if constexpr (std::is_same_v<T, bool>) {
                return v ? "true" : "false";
            } else {
                return std::to_string(v);
            }
        },
        value.storage());
}

} // namespace

Value debug(std::string_view text) {
    Value value{std::string(text)};
    value.debug_ = true;
    return value;
}

bool enabled(Level level, std::string_view) { return level >= Level::Info; }

void emit(Level level, std::string_view target, std::string_view message, Fields fields) {
    emit(level, target, message, std::vector<Field>(fields));
}

void emit(Level level, std::string_view target, std::string_view message,
          const std::vector<Field>& fields) {
    if (!enabled(level, target)) {
        return;
    }
    static const char* names[] = {"TRACE", "DEBUG", " INFO", " WARN", "ERROR"};
    std::string line = names[static_cast<int>(level)];
    line += ' ';
    for (const auto& span : t_spans) {
        line += span.name;
        line += ':';
    }
    line.append(target).append(": ").append(message);
    for (const auto& field : fields) {
        line += ' ' + field.name + '=' + render_value(field.value);
    }
    line += '\n';
    std::lock_guard lock(g_write_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

Span::Span(std::string name, std::vector<Field> fields) : depth_(t_spans.size()) {
    t_spans.push_back({std::move(name), std::move(fields)});
}

Span::~Span() { t_spans.resize(depth_); }

void Span::record(std::string name, Value value) {
    auto& frame = t_spans.at(depth_);
    for (auto& field : frame.fields) {
        if (field.name == name) {
            field.value = std::move(value);
            return;
        }
    }
    frame.fields.push_back({std::move(name), std::move(value)});
}

void setup() {}

void install(const Settings&, Sink, void*) {}

} // namespace tarnwick::logging
