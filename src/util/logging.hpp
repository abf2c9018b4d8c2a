#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// Structured logging: every event has a level, a target (the module path of the code that emits
// it, such as "tarnwick_server::storage::database"), a fixed message and named fields.
//
//     log_info("tarnwick_server", "Tarnwick Server v2 ready",
//              {{"address", address}, {"data_dir", debug_value(dir)}});
//
// Spans give events a context: a `LogSpan` lives on the stack of the thread that does the
// work (a request handler keeps its thread for the whole call) and every event emitted on that
// thread while it lives carries it.
namespace tarnwick::util {

enum class LogLevel : std::uint8_t { Trace, Debug, Info, Warn, Error };

// A field value. Text shows as written; `debug_value(text)` shows it quoted and escaped, the way a
// debug rendering of a string or path reads.
class LogValue {
public:
    using Storage = std::variant<std::string, std::int64_t, std::uint64_t, double, bool>;

    LogValue(const char* text) : storage_(std::string(text)) {}
    LogValue(std::string_view text) : storage_(std::string(text)) {}
    LogValue(std::string text) : storage_(std::move(text)) {}
    LogValue(bool flag) : storage_(flag) {}
    LogValue(int number) : storage_(static_cast<std::int64_t>(number)) {}
    LogValue(long number) : storage_(static_cast<std::int64_t>(number)) {}
    LogValue(long long number) : storage_(static_cast<std::int64_t>(number)) {}
    LogValue(unsigned number) : storage_(static_cast<std::uint64_t>(number)) {}
    LogValue(unsigned long number) : storage_(static_cast<std::uint64_t>(number)) {}
    LogValue(unsigned long long number) : storage_(static_cast<std::uint64_t>(number)) {}
    LogValue(double number) : storage_(number) {}

    const Storage& storage() const noexcept { return storage_; }
    bool is_debug() const noexcept { return debug_; }

private:
    friend LogValue debug_value(std::string_view text);
    Storage storage_;
    bool debug_ = false;
};

// A text field rendered in its debug (quoted) form.
LogValue debug_value(std::string_view text);

// The debug form itself: the text in double quotes, escaped like a string literal.
std::string log_quoted(std::string_view text);

struct LogField {
    std::string name;
    LogValue value;
};
using LogFields = std::initializer_list<LogField>;

// True when an event of this level and target would pass the installed filter.
bool log_enabled(LogLevel level, std::string_view target);

void log_event(LogLevel level, std::string_view target, std::string_view message,
               LogFields fields = {});
void log_event(LogLevel level, std::string_view target, std::string_view message,
               const std::vector<LogField>& fields);

inline void log_trace(std::string_view target, std::string_view message, LogFields fields = {}) {
    log_event(LogLevel::Trace, target, message, fields);
}
inline void log_debug(std::string_view target, std::string_view message, LogFields fields = {}) {
    log_event(LogLevel::Debug, target, message, fields);
}
inline void log_info(std::string_view target, std::string_view message, LogFields fields = {}) {
    log_event(LogLevel::Info, target, message, fields);
}
inline void log_warn(std::string_view target, std::string_view message, LogFields fields = {}) {
    log_event(LogLevel::Warn, target, message, fields);
}
inline void log_error(std::string_view target, std::string_view message, LogFields fields = {}) {
    log_event(LogLevel::Error, target, message, fields);
}

// A named context entered for as long as the object lives, on the thread that made it. Spans
// nest; they must be destroyed in the reverse order of their creation (stack objects are).
class LogSpan {
public:
    LogSpan(std::string name, std::vector<LogField> fields = {});
    ~LogSpan();
    LogSpan(const LogSpan&) = delete;
    LogSpan& operator=(const LogSpan&) = delete;

    // Adds or replaces a field after the span was entered (a request span learns its status).
    void record(std::string name, LogValue value);

private:
    std::size_t depth_;
};

// Installs the process-wide pipeline from the environment (the filter variable
// `TARNWICK_LOG`, `TARNWICK_LOG_FORMAT`, `NO_COLOR`); colour only when standard output is a
// terminal. Throws std::runtime_error naming the failure when a pipeline is already installed.
void setup_logging();

// Reinstalls the pipeline from the same environment with every line written to standard error
// instead: a command's standard output is its own output (a key, a token, a table) and nothing
// else, so that it can be redirected to a file or read by a script.
void log_lines_to_standard_error();

// Routes the core library's events (core/log.hpp) into this pipeline with their own targets,
// messages and text fields, instead of its fallback through spdlog. Start-up calls it once, right
// after setup_logging().
void route_core_log_events();

// What setup_logging() reads, for tests and for callers that install a pipeline of their own.
struct LogSettings {
    std::string filter; // directives; empty or invalid means the default filter
    bool json = false;  // one JSON object per line instead of plain text
    bool colour = true; // terminal colour codes in plain lines
};

// Where whole lines go; standard output unless replaced (tests capture lines this way). Each
// call carries one whole line, its line feed included.
using LogSink = void (*)(std::string_view line, void* context);

// Replaces the installed pipeline unconditionally (tests). A null sink writes to stdout.
void install_logging(const LogSettings& settings, LogSink sink = nullptr, void* context = nullptr);

// The settings setup_logging() would install, read from the environment through `get` (tests).
LogSettings log_settings_from(std::optional<std::string> (*get)(const char* name));

// True when the directive list parses; the pipeline falls back to the default filter otherwise.
bool valid_log_filter(std::string_view directives);

// The target under which the audio tag reader's MP4 item-list parsing reports; the default filter
// passes only its errors.
inline constexpr std::string_view mp4_item_list_target = "tarnwick_core::tags::mp4::item_list";

} // namespace tarnwick::util
