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
//     logging::info("tarnwick_server", "Tarnwick Server v2 ready",
//                   {{"address", address}, {"data_dir", logging::debug(dir)}});
//
// Spans give events a context: a `logging::Span` lives on the stack of the thread that does the
// work (a request handler keeps its thread for the whole call) and every event emitted on that
// thread while it lives carries it.
namespace tarnwick::util::logging {

enum class Level : std::uint8_t { Trace, Debug, Info, Warn, Error };

// A field value. Text shows as written; `debug(text)` shows it quoted and escaped, the way a
// debug rendering of a string or path reads.
class Value {
public:
    using Storage = std::variant<std::string, std::int64_t, std::uint64_t, double, bool>;

    Value(const char* text) : storage_(std::string(text)) {}
    Value(std::string_view text) : storage_(std::string(text)) {}
    Value(std::string text) : storage_(std::move(text)) {}
    Value(bool flag) : storage_(flag) {}
    Value(int number) : storage_(static_cast<std::int64_t>(number)) {}
    Value(long number) : storage_(static_cast<std::int64_t>(number)) {}
    Value(long long number) : storage_(static_cast<std::int64_t>(number)) {}
    Value(unsigned number) : storage_(static_cast<std::uint64_t>(number)) {}
    Value(unsigned long number) : storage_(static_cast<std::uint64_t>(number)) {}
    Value(unsigned long long number) : storage_(static_cast<std::uint64_t>(number)) {}
    Value(double number) : storage_(number) {}

    const Storage& storage() const noexcept { return storage_; }
    bool is_debug() const noexcept { return debug_; }

private:
    friend Value debug(std::string_view text);
    Storage storage_;
    bool debug_ = false;
};

// A text field rendered in its debug (quoted) form.
Value debug(std::string_view text);

// The debug form itself: the text in double quotes, escaped like a string literal.
std::string quoted(std::string_view text);

struct Field {
    std::string name;
    Value value;
};
using Fields = std::initializer_list<Field>;

// True when an event of this level and target would pass the installed filter.
bool enabled(Level level, std::string_view target);

void emit(Level level, std::string_view target, std::string_view message, Fields fields = {});
void emit(Level level, std::string_view target, std::string_view message,
          const std::vector<Field>& fields);

inline void trace(std::string_view target, std::string_view message, Fields fields = {}) {
    emit(Level::Trace, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message, Fields fields = {}) {
    emit(Level::Debug, target, message, fields);
}
inline void info(std::string_view target, std::string_view message, Fields fields = {}) {
    emit(Level::Info, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, Fields fields = {}) {
    emit(Level::Warn, target, message, fields);
}
inline void error(std::string_view target, std::string_view message, Fields fields = {}) {
    emit(Level::Error, target, message, fields);
}

// A named context entered for as long as the object lives, on the thread that made it. Spans
// nest; they must be destroyed in the reverse order of their creation (stack objects are).
class Span {
public:
    Span(std::string name, std::vector<Field> fields = {});
    ~Span();
    Span(const Span&) = delete;
    Span& operator=(const Span&) = delete;

    // Adds or replaces a field after the span was entered (a request span learns its status).
    void record(std::string name, Value value);

private:
    std::size_t depth_;
};

// Installs the process-wide pipeline from the environment (the filter variable
// `TARNWICK_LOG`, `TARNWICK_LOG_FORMAT`, `NO_COLOR`); colour only when standard output is a
// terminal. Throws std::runtime_error naming the failure when a pipeline is already installed.
void setup();

// Reinstalls the pipeline from the same environment with every line written to standard error
// instead: a command's standard output is its own output (a key, a token, a table) and nothing
// else, so that it can be redirected to a file or read by a script.
void lines_to_standard_error();

// Routes the core library's events (core/log.hpp) into this pipeline with their own targets,
// messages and text fields, instead of its fallback through spdlog. Start-up calls it once, right
// after setup().
void route_core_events();

// What setup() reads, for tests and for callers that install a pipeline of their own.
struct Settings {
    std::string filter; // directives; empty or invalid means the default filter
    bool json = false;  // one JSON object per line instead of plain text
    bool colour = true; // terminal colour codes in plain lines
};

// Where whole lines go; standard output unless replaced (tests capture lines this way). Each
// call carries one whole line, its line feed included.
using Sink = void (*)(std::string_view line, void* context);

// Replaces the installed pipeline unconditionally (tests). A null sink writes to stdout.
void install(const Settings& settings, Sink sink = nullptr, void* context = nullptr);

// The settings setup() would install, read from the environment through `get` (tests).
Settings settings_from(std::optional<std::string> (*get)(const char* name));

// True when the directive list parses; the pipeline falls back to the default filter otherwise.
bool valid_filter(std::string_view directives);

// The target under which the audio tag reader's MP4 item-list parsing reports; the default filter
// passes only its errors.
inline constexpr std::string_view mp4_item_list_target = "tarnwick_core::tags::mp4::item_list";

} // namespace tarnwick::util::logging
