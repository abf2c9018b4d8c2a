#include "json/reader.hpp"

#include <cmath>
#include <cstdlib>

#include "util/text.hpp"
#include "json/writer.hpp"

namespace tarnwick::json {

DecodeError::DecodeError(FailureKind kind, std::string message)
    : kind_(kind), message_(std::move(message)), body_(failure_text(kind_, message_)) {}

int DecodeError::status() const noexcept {
    switch (kind_) {
    case FailureKind::UnsupportedBodyType:
        return 415;
    case FailureKind::BodyTooLarge:
        return 413;
    case FailureKind::UnfitJson:
        return 422;
    case FailureKind::BodyUnreadable:
    case FailureKind::MalformedJson:
    case FailureKind::MalformedQuery:
        break;
    }
    return 400;
}

std::string failure_text(FailureKind kind, std::string_view message) {
    std::string_view prefix;
    switch (kind) {
    case FailureKind::UnsupportedBodyType:
        return "Expected request with `Content-Type: application/json`";
    case FailureKind::BodyTooLarge:
    case FailureKind::BodyUnreadable:
        prefix = "Failed to buffer the request body";
        break;
    case FailureKind::MalformedJson:
        prefix = "Failed to parse the request body as JSON";
        break;
    case FailureKind::UnfitJson:
        prefix = "Failed to deserialize the JSON body into the target type";
        break;
    case FailureKind::MalformedQuery:
        prefix = "Failed to deserialize query string";
        break;
    }
    std::string out(prefix);
    out += ": ";
    out += message;
    return out;
}

std::string path_text(const std::vector<PathStep>& path, std::size_t length) {
    std::string out;
    for (std::size_t i = 0; i < length && i < path.size(); ++i) {
        const PathStep& step = path[i];
        if (step.is_index) {
            out += '[';
            out += std::to_string(step.index);
            out += ']';
        } else {
            if (!out.empty()) {
                out += '.';
            }
            out += step.name;
        }
    }
    return out;
}

std::string float_text(double value) {
    std::string out;
    write_f64(out, value);
    return out;
}

namespace {

bool is_ws(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

double Reader::number_value(const NumberText& number) const {
    // strtod rounds correctly and reports overflow as infinity; an underflow is a tiny or zero
    // value, which JSON allows.
    const std::string copy(number.text);
    const double value = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(value)) {
        syntax_here("number out of range");
    }
    return value;
}

std::optional<char> Reader::peek_significant() {
    while (pos_ < text_.size() && is_ws(text_[pos_])) {
        ++pos_;
    }
    if (pos_ >= text_.size()) {
        return std::nullopt;
    }
    return text_[pos_];
}

void Reader::fail(FailureKind kind, std::string_view message, std::size_t consumed,
                  std::size_t path_length) const {
    std::size_t line = 1;
    std::size_t line_start = 0;
    const std::size_t end = std::min(consumed, text_.size());
    for (std::size_t i = 0; i < end; ++i) {
        if (text_[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    std::string out = path_text(path_, path_length);
    if (!out.empty()) {
        out += ": ";
    }
    out += message;
    out += " at line ";
    out += std::to_string(line);
    out += " column ";
    out += std::to_string(end - line_start);
    throw DecodeError(kind, std::move(out));
}

void Reader::syntax_at_next(std::string_view message) const {
    fail(FailureKind::MalformedJson, message, pos_ + 1, path_.size());
}

void Reader::syntax_here(std::string_view message) const {
    fail(FailureKind::MalformedJson, message, pos_, path_.size());
}

void Reader::data_error(std::string_view message) const {
    fail(FailureKind::UnfitJson, message, pos_, path_.size());
}

void Reader::record_error(std::string_view message, std::size_t path_length) const {
    fail(FailureKind::UnfitJson, message, pos_, path_length);
}

unsigned Reader::read_hex4() {
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
        if (pos_ >= text_.size()) {
            syntax_here("EOF while parsing a string");
        }
        const int v = util::hex_value(text_[pos_]);
        if (v < 0) {
            syntax_at_next("invalid escape");
        }
        ++pos_;
        value = value * 16 + static_cast<unsigned>(v);
    }
    return value;
}

void Reader::read_escape(std::string& out) {
    // At the byte after the backslash.
    if (pos_ >= text_.size()) {
        syntax_here("EOF while parsing a string");
    }
    const char e = text_[pos_++];
    switch (e) {
    case '"':
        out += '"';
        return;
    case '\\':
        out += '\\';
        return;
    case '/':
        out += '/';
        return;
    case 'b':
        out += '\b';
        return;
    case 'f':
        out += '\f';
        return;
    case 'n':
        out += '\n';
        return;
    case 'r':
        out += '\r';
        return;
    case 't':
        out += '\t';
        return;
    case 'u':
        break;
    default:
        syntax_here("invalid escape");
    }
    const unsigned unit = read_hex4();
    char32_t cp = unit;
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
        syntax_here("lone leading surrogate in hex escape");
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        if (pos_ >= text_.size()) {
            syntax_here("EOF while parsing a string");
        }
        if (text_[pos_] != '\\') {
            syntax_at_next("unexpected end of hex escape");
        }
        ++pos_;
        if (pos_ >= text_.size()) {
            syntax_here("EOF while parsing a string");
        }
        if (text_[pos_] != 'u') {
            syntax_at_next("unexpected end of hex escape");
        }
        ++pos_;
        const unsigned low = read_hex4();
        if (low < 0xDC00 || low > 0xDFFF) {
            syntax_here("lone leading surrogate in hex escape");
        }
        cp = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    util::append_utf8(out, cp);
}

std::string Reader::read_string() {
    ++pos_; // the opening quote
    std::string out;
    std::size_t run = pos_;
    auto flush = [&] {
        const std::string_view bytes = text_.substr(run, pos_ - run);
        if (!util::is_valid_utf8(bytes)) {
            // Text that is not UTF-8 is never handed on.
            syntax_here("invalid unicode code point");
        }
        out += bytes;
    };
    while (true) {
        if (pos_ >= text_.size()) {
            syntax_here("EOF while parsing a string");
        }
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') {
            flush();
            ++pos_;
            return out;
        }
        if (c == '\\') {
            flush();
            ++pos_;
            read_escape(out);
            run = pos_;
            continue;
        }
        if (c < 0x20) {
            syntax_at_next("control character (\\u0000-\\u001F) found while parsing a string");
        }
        ++pos_;
    }
}

NumberText Reader::read_number() {
    const std::size_t start = pos_;
    NumberText number;
    if (text_[pos_] == '-') {
        ++pos_;
        if (pos_ >= text_.size()) {
            syntax_here("EOF while parsing a value");
        }
    }
    auto digits = [&] {
        if (pos_ >= text_.size()) {
            syntax_here("EOF while parsing a value");
        }
        if (!is_digit(text_[pos_])) {
            syntax_at_next("invalid number");
        }
        while (pos_ < text_.size() && is_digit(text_[pos_])) {
            ++pos_;
        }
    };
    if (text_[pos_] == '0') {
        ++pos_;
        if (pos_ < text_.size() && is_digit(text_[pos_])) {
            syntax_at_next("invalid number");
        }
    } else {
        digits();
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
        number.integer = false;
        ++pos_;
        digits();
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        number.integer = false;
        ++pos_;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) {
            ++pos_;
        }
        digits();
    }
    number.text = text_.substr(start, pos_ - start);
    return number;
}

void Reader::read_literal(std::string_view literal) {
    ++pos_; // the first byte was checked by the caller
    for (std::size_t i = 1; i < literal.size(); ++i) {
        if (pos_ >= text_.size()) {
            syntax_here("EOF while parsing a value");
        }
        if (text_[pos_] != literal[i]) {
            syntax_at_next("expected ident");
        }
        ++pos_;
    }
}

void Reader::enter(int& depth) {
    if (depth + 1 > max_depth) {
        syntax_at_next("recursion limit exceeded");
    }
    ++depth;
}

bool Reader::open(int& depth, char close) {
    enter(depth);
    ++pos_;
    const auto first = peek_significant();
    if (!first) {
        syntax_here(close == ']' ? "EOF while parsing a list" : "EOF while parsing an object");
    }
    if (*first == close) {
        ++pos_;
        return false;
    }
    return true;
}

void Reader::read_colon() {
    const auto colon = peek_significant();
    if (!colon) {
        syntax_here("EOF while parsing an object");
    }
    if (*colon != ':') {
        syntax_at_next("expected `:`");
    }
    ++pos_;
}

bool Reader::next_in(char close) {
    const auto c = peek_significant();
    if (!c) {
        syntax_here(close == ']' ? "EOF while parsing a list" : "EOF while parsing an object");
    }
    if (*c == close) {
        ++pos_;
        return false;
    }
    if (*c != ',') {
        syntax_at_next(close == ']' ? "expected `,` or `]`" : "expected `,` or `}`");
    }
    ++pos_;
    const auto after = peek_significant();
    if (after && *after == close) {
        syntax_at_next("trailing comma");
    }
    return true;
}

std::string_view Reader::read_raw_value(int depth) {
    peek_significant();
    const std::size_t start = pos_;
    skip_value(depth);
    return text_.substr(start, pos_ - start);
}

void Reader::skip_value(int depth) {
    const auto c = peek_significant();
    if (!c) {
        syntax_here("EOF while parsing a value");
    }
    switch (*c) {
    case '"':
        read_string();
        return;
    case 'n':
        read_literal("null");
        return;
    case 't':
        read_literal("true");
        return;
    case 'f':
        read_literal("false");
        return;
    case '[': {
        if (!open(depth, ']')) {
            return;
        }
        do {
            skip_value(depth);
        } while (next_in(']'));
        return;
    }
    case '{': {
        if (!open(depth, '}')) {
            return;
        }
        do {
            const auto key = peek_significant();
            if (!key) {
                syntax_here("EOF while parsing an object");
            }
            if (*key != '"') {
                syntax_at_next("key must be a string");
            }
            read_string();
            read_colon();
            skip_value(depth);
        } while (next_in('}'));
        return;
    }
    default:
        if (*c == '-' || is_digit(*c)) {
            read_number();
            return;
        }
        syntax_at_next("expected value");
    }
}

std::string Reader::describe_found() {
    const auto c = peek_significant();
    if (!c) {
        syntax_here("EOF while parsing a value");
    }
    switch (*c) {
    case '"':
        return "string " + util::debug_quoted(read_string());
    case 'n':
        read_literal("null");
        return "null";
    case 't':
        read_literal("true");
        return "boolean `true`";
    case 'f':
        read_literal("false");
        return "boolean `false`";
    case '[':
        return "sequence";
    case '{':
        return "map";
    default:
        break;
    }
    if (*c != '-' && !is_digit(*c)) {
        syntax_at_next("expected value");
    }
    const NumberText number = read_number();
    if (number.integer) {
        return "integer `" + std::string(number.text) + "`";
    }
    return "floating point `" + float_text(number_value(number)) + "`";
}

std::optional<std::vector<std::string>> read_string_array(std::string_view text,
                                                          std::string* error) {
    Reader reader(text);
    std::vector<std::string> out;
    try {
        const auto c = reader.peek_significant();
        if (!c) {
            reader.syntax_here("EOF while parsing a value");
        }
        if (*c != '[') {
            reader.data_error("invalid type: " + reader.describe_found() + ", expected a sequence");
        }
        int depth = 0;
        if (reader.open(depth, ']')) {
            do {
                const auto e = reader.peek_significant();
                if (!e) {
                    reader.syntax_here("EOF while parsing a value");
                }
                if (*e != '"') {
                    reader.data_error("invalid type: " + reader.describe_found() +
                                      ", expected a string");
                }
                out.push_back(reader.read_string());
            } while (reader.next_in(']'));
        }
        if (reader.peek_significant()) {
            reader.syntax_at_next("trailing characters");
        }
    } catch (const DecodeError& e) {
        if (error) {
            *error = e.message();
        }
        return std::nullopt;
    }
    return out;
}

} // namespace tarnwick::json
