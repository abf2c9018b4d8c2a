// The process-wide structured log pipeline: a filter of target-prefix directives, plain or JSON
// lines, spans kept per thread, and a bridge that forwards spdlog's default logger into it.
#include "util/logging.hpp"

#include "util/escape.hpp"

#include "core/log.hpp"

#include <poll.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace tarnwick::util {
namespace {

struct SpanFrame {
    std::string name;
    std::vector<LogField> fields;
};
thread_local std::vector<SpanFrame> t_spans;

struct Directive {
    std::string target; // empty for the bare level
    int level;          // index into LogLevel, 5 for "off"
};

struct Pipeline {
    std::vector<Directive> directives;
    int bare_level = static_cast<int>(LogLevel::Info);
    bool json = false;
    bool colour = true;
    LogSink sink = nullptr;
    void* context = nullptr;
    // The most verbose level any target passes (set when installed): events below it are
    // refused without looking at the directives.
    int most_verbose = 0;
};

std::mutex g_mutex; // guards the pipeline's replacement and every write
// The installed pipeline. Every event and level check reads it with one atomic load and no lock:
// request threads check levels all the time and must not queue on one another to do it. A
// pipeline is never changed once installed, and one that was replaced is kept rather than freed,
// since another thread may still be writing through it; replacements are few (start-up, a
// command's switch to standard error, tests).
std::atomic<const Pipeline*> g_pipeline{nullptr};
std::atomic<bool> g_setup_done{false};

Pipeline default_pipeline();
int most_verbose(const Pipeline& pipeline);

// Every pipeline ever installed; built on first use and never destroyed, so that events emitted
// during other files' static destruction still find theirs.
std::vector<std::unique_ptr<const Pipeline>>& installed_pipelines() {
    static auto* pipelines = new std::vector<std::unique_ptr<const Pipeline>>();
    return *pipelines;
}

// With g_mutex held.
void publish(Pipeline pipeline) {
    pipeline.most_verbose = most_verbose(pipeline);
    auto& pipelines = installed_pipelines();
    pipelines.push_back(std::make_unique<const Pipeline>(std::move(pipeline)));
    g_pipeline.store(pipelines.back().get(), std::memory_order_release);
}

const Pipeline& current() {
    if (const Pipeline* pipeline = g_pipeline.load(std::memory_order_acquire)) {
        return *pipeline;
    }
    std::lock_guard lock(g_mutex);
    if (g_pipeline.load(std::memory_order_relaxed) == nullptr) {
        publish(default_pipeline());
    }
    return *g_pipeline.load(std::memory_order_relaxed);
}

std::optional<int> parse_level(std::string_view text) {
    std::string lowered(text);
    for (auto& c : lowered) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    static const char* names[] = {"trace", "debug", "info", "warn", "error", "off"};
    for (int i = 0; i < 6; ++i) {
        if (lowered == names[i]) {
            return i;
        }
    }
    return std::nullopt;
}

bool valid_target(std::string_view target) {
    if (target.empty()) {
        return false;
    }
    for (char c : target) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == ':' || c == '-' || c == '.';
        if (!ok) {
            return false;
        }
    }
    return true;
}

std::string_view trim_ascii(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// Parses "info,tarnwick_server::http=debug"; nothing when any directive is invalid.
std::optional<Pipeline> parse_filter(std::string_view text) {
    Pipeline pipeline;
    pipeline.bare_level = 5; // nothing passes unless a directive lets it
    bool any = false;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto comma = text.find(',', start);
        std::string_view item =
            trim_ascii(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
        if (!item.empty()) {
            any = true;
            const auto eq = item.find('=');
            if (eq == std::string_view::npos) {
                if (auto level = parse_level(item)) {
                    pipeline.bare_level = *level;
                } else if (valid_target(item)) {
                    pipeline.directives.push_back({std::string(item), 0});
                } else {
                    return std::nullopt;
                }
            } else {
                auto target = item.substr(0, eq);
                auto level = parse_level(item.substr(eq + 1));
                if (!level || !valid_target(target)) {
                    return std::nullopt;
                }
                pipeline.directives.push_back({std::string(target), *level});
            }
        }
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    if (!any) {
        return std::nullopt;
    }
    return pipeline;
}

Pipeline default_pipeline() {
    Pipeline pipeline;
    pipeline.bare_level = static_cast<int>(LogLevel::Info);
    pipeline.directives.push_back({std::string(mp4_item_list_target), 4});
    return pipeline;
}

int level_for(const Pipeline& pipeline, std::string_view target) {
    const Directive* best = nullptr;
    for (const auto& directive : pipeline.directives) {
        if (target.substr(0, directive.target.size()) == directive.target &&
            (best == nullptr || directive.target.size() > best->target.size())) {
            best = &directive;
        }
    }
    return best ? best->level : pipeline.bare_level;
}

int most_verbose(const Pipeline& pipeline) {
    int level = pipeline.bare_level;
    for (const auto& directive : pipeline.directives) {
        level = std::min(level, directive.level);
    }
    return level;
}

std::string timestamp() {
    const auto now = std::chrono::system_clock::now();
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    const std::time_t secs = static_cast<std::time_t>(micros / 1000000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<long long>(micros % 1000000));
    return buffer;
}

std::string number_text(double v) {
    if (!std::isfinite(v)) {
        return std::isnan(v) ? "NaN" : (v > 0 ? "inf" : "-inf");
    }
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.17g", v);
    // The shortest text that reads back the same.
    for (int precision = 1; precision <= 17; ++precision) {
        char shorter[32];
        std::snprintf(shorter, sizeof shorter, "%.*g", precision, v);
        if (std::strtod(shorter, nullptr) == v) {
            return shorter;
        }
    }
    return buffer;
}

std::string plain_value(const LogValue& value) {
    return std::visit(
        [&](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) {
                // Every value is escaped: a file name holding a line feed must not forge a log
                // line.
                return value.is_debug() ? debug_quoted(v) : escape_controls(v);
            } else if constexpr (std::is_same_v<T, bool>) {
                return v ? "true" : "false";
            } else if constexpr (std::is_same_v<T, double>) {
                return number_text(v);
            } else {
                return std::to_string(v);
            }
        },
        value.storage());
}

void json_string(std::string& out, std::string_view text) {
    append_json_string(out, text);
}

void json_value(std::string& out, const LogValue& value) {
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) {
                // A debug value keeps its quotes inside the JSON string, as the plain line
                // shows it.
                json_string(out, value.is_debug() ? debug_quoted(v) : v);
            } else if constexpr (std::is_same_v<T, bool>) {
                out += v ? "true" : "false";
            } else if constexpr (std::is_same_v<T, double>) {
                if (std::isfinite(v)) {
                    out += number_text(v);
                } else {
                    json_string(out, number_text(v));
                }
            } else {
                out += std::to_string(v);
            }
        },
        value.storage());
}

void json_fields(std::string& out, const std::vector<LogField>& fields) {
    for (const auto& field : fields) {
        out += ',';
        json_string(out, field.name);
        out += ':';
        json_value(out, field.value);
    }
}

void json_span(std::string& out, const SpanFrame& span) {
    out += "{\"name\":";
    json_string(out, span.name);
    json_fields(out, span.fields);
    out += '}';
}

const char* level_name(LogLevel level) {
    static const char* names[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR"};
    return names[static_cast<int>(level)];
}

const char* level_colour(LogLevel level) {
    static const char* codes[] = {"\x1b[35m", "\x1b[34m", "\x1b[32m", "\x1b[33m", "\x1b[31m"};
    return codes[static_cast<int>(level)];
}

std::string plain_line(const Pipeline& p, LogLevel level, std::string_view target,
                       std::string_view message, const std::vector<LogField>& fields) {
    const bool c = p.colour;
    auto dim = [&](const std::string& text) { return c ? "\x1b[2m" + text + "\x1b[0m" : text; };
    auto field_text = [&](const LogField& field) {
        return (c ? "\x1b[3m" + field.name + "\x1b[0m\x1b[2m=\x1b[0m" : field.name + "=") +
               plain_value(field.value);
    };
    std::string line = dim(timestamp()) + " ";
    std::string name = level_name(level);
    if (name.size() < 5) {
        name.insert(0, 5 - name.size(), ' ');
    }
    line += c ? std::string(level_colour(level)) + name + "\x1b[0m" : name;
    line += ' ';
    if (!t_spans.empty()) {
        for (const auto& span : t_spans) {
            line += c ? "\x1b[1m" + span.name + "\x1b[0m" : span.name;
            if (!span.fields.empty()) {
                line += c ? "\x1b[1m{\x1b[0m" : "{";
                for (std::size_t i = 0; i < span.fields.size(); ++i) {
                    if (i > 0) {
                        line += ' ';
                    }
                    line += field_text(span.fields[i]);
                }
                line += c ? "\x1b[1m}\x1b[0m" : "}";
            }
            line += dim(":");
        }
        line += ' ';
    }
    line += dim(std::string(target) + ":") + " ";
    line += message;
    for (const auto& field : fields) {
        line += ' ' + field_text(field);
    }
    line += '\n';
    return line;
}

std::string json_line(LogLevel level, std::string_view target, std::string_view message,
                      const std::vector<LogField>& fields) {
    std::string line = "{\"timestamp\":";
    json_string(line, timestamp());
    line += ",\"level\":";
    json_string(line, level_name(level));
    line += ",\"fields\":{\"message\":";
    json_string(line, message);
    json_fields(line, fields);
    line += "},\"target\":";
    json_string(line, target);
    if (!t_spans.empty()) {
        line += ",\"span\":";
        json_span(line, t_spans.back());
        line += ",\"spans\":[";
        for (std::size_t i = 0; i < t_spans.size(); ++i) {
            if (i > 0) {
                line += ',';
            }
            json_span(line, t_spans[i]);
        }
        line += ']';
    }
    line += "}\n";
    return line;
}

// Lines for standard output go out at once while the output takes them; when it does not (a
// terminal or a pipe that stopped reading), they wait here for the one thread that writes
// them, which that output stalls alone, never a thread serving a request. The queue is
// bounded: past it a line is dropped and counted, and one warning says how many went once the
// output takes lines again. It is made on first use and never destroyed (events may come during
// other files' static destruction); at exit it writes what waits, for a few seconds at most,
// and lines that come after that are written directly.
class StdoutQueue {
public:
    static constexpr std::size_t max_bytes = 8u << 20;
    static constexpr std::size_t direct_bytes = 4096; // what a pipe takes whole when it has room

    static StdoutQueue& instance() {
        static auto* queue = [] {
            auto* made = new StdoutQueue();
            std::atexit([] { instance().finish(); });
            return made;
        }();
        return *queue;
    }

    void push(const std::string& line) {
        {
            std::lock_guard lock(mutex_);
            if (!finished_) {
                // Nothing waits and nothing is being written: the line goes out at once when the
                // output takes it without blocking, so a line is there when its event is over.
                if (lines_.empty() && !writing_ && dropped_ == 0 && line.size() <= direct_bytes &&
                    output_ready()) {
                    write_out(line);
                    return;
                }
                if (bytes_ + line.size() > max_bytes) {
                    ++dropped_;
                    return;
                }
                bytes_ += line.size();
                lines_.push_back(line);
                if (!writer_.joinable()) {
                    writer_ = std::thread([this] { run(); });
                }
                wake_.notify_one();
                return;
            }
        }
        write_out(line); // after exit began: nothing drains the queue any more
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait(lock, [&] { return !lines_.empty() || stopping_ || dropped_ > 0; });
            if (lines_.empty() && dropped_ == 0 && stopping_) {
                break;
            }
            std::deque<std::string> batch;
            batch.swap(lines_);
            const auto dropped = std::exchange(dropped_, 0);
            bytes_ = 0;
            writing_ = true;
            lock.unlock();
            for (const auto& line : batch) {
                std::fwrite(line.data(), 1, line.size(), stdout);
            }
            std::fflush(stdout);
            lock.lock();
            writing_ = false;
            lock.unlock();
            if (dropped > 0) {
                // Through the pipeline, so it has the line's format; it joins the queue.
                log_event(LogLevel::Warn, "tarnwick_server::logging",
                          "log lines were dropped: standard output did not take them in time",
                          {{"dropped", static_cast<std::int64_t>(dropped)}});
            }
            lock.lock();
            if (lines_.empty()) {
                drained_.notify_all();
            }
        }
        drained_.notify_all();
    }

    void finish() {
        std::unique_lock lock(mutex_);
        if (!writer_.joinable()) {
            finished_ = true;
            return;
        }
        stopping_ = true;
        wake_.notify_one();
        // An output that never takes the lines must not hold the exit.
        const bool drained = drained_.wait_for(lock, std::chrono::seconds(5),
                                               [&] { return lines_.empty() && dropped_ == 0; });
        finished_ = true;
        lock.unlock();
        if (drained) {
            writer_.join();
        } else {
            writer_.detach(); // blocked in a write the process's exit ends
        }
    }

    // Whether standard output takes a line now: a file always does, a pipe or a terminal when
    // it has room (a line of at most `direct_bytes` then goes in whole without blocking).
    static bool output_ready() {
        pollfd ready{STDOUT_FILENO, POLLOUT, 0};
        return ::poll(&ready, 1, 0) == 1 && (ready.revents & POLLOUT) != 0 &&
               (ready.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
    }

    static void write_out(const std::string& line) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable drained_;
    std::deque<std::string> lines_;
    std::size_t bytes_ = 0;
    std::uint64_t dropped_ = 0;
    bool stopping_ = false;
    bool finished_ = false;
    bool writing_ = false; // the writer thread is writing a batch
    std::thread writer_;
};

void write_line(const Pipeline& pipeline, const std::string& line) {
    if (pipeline.sink == nullptr) {
        StdoutQueue::instance().push(line);
        return;
    }
    std::lock_guard lock(g_mutex);
    pipeline.sink(line, pipeline.context);
}

// Forwards spdlog's default logger into this pipeline, under the logger's name as target.
class BridgeSink final : public spdlog::sinks::base_sink<std::mutex> {
protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        LogLevel level = LogLevel::Info;
        switch (msg.level) {
        case spdlog::level::trace:
            level = LogLevel::Trace;
            break;
        case spdlog::level::debug:
            level = LogLevel::Debug;
            break;
        case spdlog::level::info:
            level = LogLevel::Info;
            break;
        case spdlog::level::warn:
            level = LogLevel::Warn;
            break;
        default:
            level = LogLevel::Error;
            break;
        }
        const std::string_view name(msg.logger_name.data(), msg.logger_name.size());
        log_event(level, name.empty() ? "spdlog" : name,
                  std::string_view(msg.payload.data(), msg.payload.size()));
    }
    void flush_() override {}
};

void install_bridge(int verbose_level) {
    auto logger = std::make_shared<spdlog::logger>("", std::make_shared<BridgeSink>());
    static const spdlog::level::level_enum levels[] = {spdlog::level::trace, spdlog::level::debug,
                                                       spdlog::level::info,  spdlog::level::warn,
                                                       spdlog::level::err,   spdlog::level::off};
    logger->set_level(levels[std::clamp(verbose_level, 0, 5)]);
    spdlog::set_default_logger(std::move(logger));
}

} // namespace

std::string log_quoted(std::string_view text) {
    return debug_quoted(text);
}

LogValue debug_value(std::string_view text) {
    LogValue value{std::string(text)};
    value.debug_ = true;
    return value;
}

bool log_enabled(LogLevel level, std::string_view target) {
    const Pipeline& pipeline = current();
    return static_cast<int>(level) >= pipeline.most_verbose &&
           static_cast<int>(level) >= level_for(pipeline, target);
}

void log_event(LogLevel level, std::string_view target, std::string_view message,
               LogFields fields) {
    log_event(level, target, message, std::vector<LogField>(fields));
}

void log_event(LogLevel level, std::string_view target, std::string_view message,
               const std::vector<LogField>& fields) {
    const Pipeline& pipeline = current();
    if (static_cast<int>(level) < pipeline.most_verbose ||
        static_cast<int>(level) < level_for(pipeline, target)) {
        return;
    }
    const std::string line = pipeline.json ? json_line(level, target, message, fields)
                                           : plain_line(pipeline, level, target, message, fields);
    write_line(pipeline, line);
}

LogSpan::LogSpan(std::string name, std::vector<LogField> fields) : depth_(t_spans.size()) {
    t_spans.push_back({std::move(name), std::move(fields)});
}

LogSpan::~LogSpan() {
    t_spans.resize(depth_);
}

void LogSpan::record(std::string name, LogValue value) {
    auto& frame = t_spans.at(depth_);
    for (auto& field : frame.fields) {
        if (field.name == name) {
            field.value = std::move(value);
            return;
        }
    }
    frame.fields.push_back({std::move(name), std::move(value)});
}

bool valid_log_filter(std::string_view directives) {
    return parse_filter(directives).has_value();
}

LogSettings log_settings_from(std::optional<std::string> (*get)(const char* name)) {
    LogSettings settings;
    settings.filter = get("TARNWICK_LOG").value_or("");
    settings.json = get("TARNWICK_LOG_FORMAT").value_or("") == "json";
    settings.colour = get("NO_COLOR").value_or("").empty();
    return settings;
}

void install_logging(const LogSettings& settings, LogSink sink, void* context) {
    Pipeline pipeline = default_pipeline();
    if (auto parsed = parse_filter(settings.filter)) {
        pipeline = std::move(*parsed);
    }
    pipeline.json = settings.json;
    pipeline.colour = settings.colour && !settings.json;
    pipeline.sink = sink;
    pipeline.context = context;
    const int verbose = most_verbose(pipeline);
    {
        std::lock_guard lock(g_mutex);
        publish(std::move(pipeline));
    }
    install_bridge(verbose);
}

void route_core_log_events() {
    core::log::set_sink([](const core::log::Event& event) {
        std::vector<LogField> fields;
        fields.reserve(event.fields.size());
        for (const auto& [name, value] : event.fields) {
            fields.push_back({name, LogValue(value)});
        }
        log_event(event.level == core::log::Level::Warn ? LogLevel::Warn : LogLevel::Debug,
                  event.target, event.message, fields);
    });
}

namespace {

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

void to_standard_error(std::string_view line, void*) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

} // namespace

void setup_logging() {
    if (g_setup_done.exchange(true)) {
        throw std::runtime_error("a global default log pipeline has already been installed");
    }
    LogSettings settings = log_settings_from(environment);
    // Colour codes are for a person at a terminal; a file or a pipe gets plain lines.
    settings.colour = settings.colour && ::isatty(STDOUT_FILENO) == 1;
    install_logging(settings);
}

void log_lines_to_standard_error() {
    LogSettings settings = log_settings_from(environment);
    settings.colour = settings.colour && ::isatty(STDERR_FILENO) == 1;
    install_logging(settings, to_standard_error);
}

} // namespace tarnwick::util
