#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The one JSON reader of the program: a cursor over one buffer that reads values byte by byte
// and stops at the first fault with the exact refusal text ("expected `,` or `}` at line 1
// column 9"). The fitting of values to declared types (fit.hpp) and every other reader of JSON
// text sit on it.
namespace tarnwick::json {

// Why a request's body or query was refused; the status and the answer text follow from it.
enum class FailureKind : std::uint8_t {
    UnsupportedBodyType, // 415
    BodyTooLarge,        // 413
    BodyUnreadable,      // 400
    MalformedJson,       // 400: the text is not well-formed JSON
    UnfitJson,           // 422: well-formed JSON that does not fit the declared type
    MalformedQuery,      // 400
};

class DecodeError : public std::exception {
public:
    DecodeError(FailureKind kind, std::string message);

    FailureKind kind() const noexcept { return kind_; }
    // The message without the kind's prefix ("missing field `name` at line 1 column 2").
    const std::string& message() const noexcept { return message_; }
    int status() const noexcept;
    // The whole plain-text answer: the kind's prefix, ": ", the message.
    const std::string& body() const noexcept { return body_; }
    const char* what() const noexcept override { return body_.c_str(); }

private:
    FailureKind kind_;
    std::string message_;
    std::string body_;
};

// The answer text of a kind with its message ("Failed to deserialize query string: ...").
std::string failure_text(FailureKind kind, std::string_view message);

// The deepest nesting of arrays and objects a reader accepts (the outermost is level 1).
inline constexpr int max_depth = 127;

// One step of the path to a value: a member name or an array index.
struct PathStep {
    std::string_view name;
    std::size_t index = 0;
    bool is_index = false;
};

// A number as written: its text, and whether it has neither fraction nor exponent.
struct NumberText {
    std::string_view text;
    bool integer = true;
};

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    // Skips space, tab, line feed and carriage return (nothing else; a byte-order mark is not
    // white space) and returns the next byte without taking it, or nothing at the end.
    std::optional<char> peek_significant();
    bool at_end() const noexcept { return pos_ >= text_.size(); }
    void advance() noexcept { ++pos_; }

    // Reads a string at its opening quote, escapes decoded; bytes that are not UTF-8 fail.
    std::string read_string();
    // Reads a number's text; the syntax only, no range.
    NumberText read_number();
    // The value of a number read by `read_number`; beyond the double range fails.
    double number_value(const NumberText& number) const;
    // Reads `null`, `true` or `false` at its first byte.
    void read_literal(std::string_view literal);
    // Reads and drops one value of any kind at `depth` levels of nesting already open.
    void skip_value(int depth);
    // Reads one value of any kind like `skip_value` and answers its text exactly as written.
    std::string_view read_raw_value(int depth);

    // Enters one more level of nesting at the opening byte; fails past `max_depth`.
    void enter(int& depth);

    // Describes the value at the cursor for an "invalid type" message ("integer `1`", "map"),
    // reading it when it is a scalar.
    std::string describe_found();

    // Opens an array or object at its first byte (one more level of nesting): false when it
    // closes at once (the closing byte taken), true when a first element or member follows.
    bool open(int& depth, char close);
    // The ':' after a member name.
    void read_colon();

    // The separator between elements of an array or members of an object: true when another
    // one follows, false at the closing byte (taken). `close` is ']' or '}'.
    bool next_in(char close);

    // Failures. A syntax failure is `MalformedJson`, a data failure `UnfitJson`; both carry the
    // path of the value being read and the position.
    [[noreturn]] void syntax_at_next(std::string_view message) const; // at the byte ahead
    [[noreturn]] void syntax_here(std::string_view message) const;    // after the bytes read
    [[noreturn]] void data_error(std::string_view message) const;
    // A data failure of a whole record: the path of the record, not of its member.
    [[noreturn]] void record_error(std::string_view message, std::size_t path_length) const;

    std::vector<PathStep>& path() noexcept { return path_; }

private:
    [[noreturn]] void fail(FailureKind kind, std::string_view message, std::size_t consumed,
                           std::size_t path_length) const;
    void read_escape(std::string& out);
    unsigned read_hex4();

    std::string_view text_;
    std::size_t pos_ = 0;
    std::vector<PathStep> path_;
};

// Formats a path as the messages show it: "offers[0].size_bytes", "" for the whole body.
std::string path_text(const std::vector<PathStep>& path, std::size_t length);

// A JSON value other than the integers written the way the response writer writes it:
// "1024.0", "1999.5".
std::string float_text(double value);

// Reads a JSON array of strings (white space around allowed); nothing otherwise, with the
// reader's message (position included) in `error`.
std::optional<std::vector<std::string>> read_string_array(std::string_view text,
                                                          std::string* error = nullptr);

} // namespace tarnwick::json
