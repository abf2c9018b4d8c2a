#include "config/config_values.hpp"

#include "util/text.hpp"

#include <limits>

namespace tarnwick::config {
namespace {

struct IntFailure {
    IntError error;
};

[[noreturn]] void fail_int(std::string_view name, IntError error) {
    throw ConfigError("invalid " + std::string(name) + ": " + int_error_text(error));
}

[[noreturn]] void fail_zero(std::string_view name) {
    throw ConfigError("invalid " + std::string(name) + ": must be greater than zero");
}

} // namespace

const char* int_error_text(IntError error) noexcept {
    switch (error) {
    case IntError::Empty:
        return "cannot parse integer from empty string";
    case IntError::InvalidDigit:
        return "invalid digit found in string";
    case IntError::PosOverflow:
        return "number too large to fit in target type";
    case IntError::NegOverflow:
        return "number too small to fit in target type";
    }
    return "";
}

std::uint64_t parse_unsigned(std::string_view text, std::uint64_t max) {
    if (text.empty()) {
        throw IntFailure{IntError::Empty};
    }
    if (text.size() == 1 && (text[0] == '+' || text[0] == '-')) {
        throw IntFailure{IntError::InvalidDigit};
    }
    if (text[0] == '+') {
        text.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            throw IntFailure{IntError::InvalidDigit};
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (max - digit) / 10) {
            throw IntFailure{IntError::PosOverflow};
        }
        value = value * 10 + digit;
    }
    return value;
}

std::int64_t parse_signed(std::string_view text) {
    if (text.empty()) {
        throw IntFailure{IntError::Empty};
    }
    if (text.size() == 1 && (text[0] == '+' || text[0] == '-')) {
        throw IntFailure{IntError::InvalidDigit};
    }
    bool negative = false;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    std::int64_t value = 0;
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    for (char c : text) {
        if (c < '0' || c > '9') {
            throw IntFailure{IntError::InvalidDigit};
        }
        const int digit = c - '0';
        if (negative) {
            if (value < (min + digit) / 10) {
                throw IntFailure{IntError::NegOverflow};
            }
            value = value * 10 - digit;
        } else {
            if (value > (max - digit) / 10) {
                throw IntFailure{IntError::PosOverflow};
            }
            value = value * 10 + digit;
        }
    }
    return value;
}

std::optional<std::string> Reader::raw(std::string_view name) const {
    return env_.get(name);
}

std::optional<std::string> Reader::text(std::string_view name) const {
    auto value = raw(name);
    if (value && !util::is_valid_utf8(*value)) {
        return std::nullopt;
    }
    return value;
}

namespace {

// A whole number from 1 to `max`: the given text read, or the fallback when nothing was given.
std::uint64_t positive(std::string_view name, const std::optional<std::string>& given,
                       std::uint64_t fallback, std::uint64_t max) {
    std::uint64_t value = fallback;
    if (given) {
        try {
            value = parse_unsigned(*given, max);
        } catch (const IntFailure& failure) {
            fail_int(name, failure.error);
        }
    }
    if (value == 0) {
        fail_zero(name);
    }
    return value;
}

} // namespace

std::uint64_t Reader::n64(std::string_view name, std::uint64_t fallback) const {
    return positive(name, text(name), fallback, std::numeric_limits<std::uint64_t>::max());
}

std::uint32_t Reader::n32(std::string_view name, std::uint32_t fallback) const {
    return static_cast<std::uint32_t>(
        positive(name, text(name), fallback, std::numeric_limits<std::uint32_t>::max()));
}

std::int64_t Reader::p64(std::string_view name, std::int64_t fallback) const {
    std::int64_t value = fallback;
    if (auto given = text(name)) {
        try {
            value = parse_signed(*given);
        } catch (const IntFailure& failure) {
            fail_int(name, failure.error);
        }
    }
    if (value <= 0) {
        fail_zero(name);
    }
    return value;
}

std::uint64_t Reader::u64(std::string_view name, std::uint64_t fallback) const {
    if (auto given = text(name)) {
        try {
            return parse_unsigned(*given, std::numeric_limits<std::uint64_t>::max());
        } catch (const IntFailure& failure) {
            fail_int(name, failure.error);
        }
    }
    return fallback;
}

namespace {

[[noreturn]] void fail_range(std::string_view name, std::uint64_t value, std::uint64_t min,
                             std::uint64_t max, bool off) {
    throw ConfigError("invalid " + std::string(name) + ": expected " + (off ? "0 (off) or " : "") +
                      "a number of seconds from " + std::to_string(min) + " to " +
                      std::to_string(max) + ", found " + std::to_string(value));
}

} // namespace

std::uint64_t Reader::seconds(std::string_view name, std::uint64_t fallback, std::uint64_t min,
                              std::uint64_t max) const {
    const std::uint64_t value = n64(name, fallback);
    if (value < min || value > max) {
        fail_range(name, value, min, max, false);
    }
    return value;
}

std::uint64_t Reader::seconds_or_off(std::string_view name, std::uint64_t fallback,
                                     std::uint64_t min, std::uint64_t max) const {
    const std::uint64_t value = u64(name, fallback);
    if (value != 0 && (value < min || value > max)) {
        fail_range(name, value, min, max, true);
    }
    return value;
}

bool Reader::flag(std::string_view name, bool fallback) const {
    auto given = text(name);
    if (!given) {
        return fallback;
    }
    const std::string value = core::ascii::to_lower(trim(*given));
    if (value.empty()) {
        return fallback;
    }
    if (value == "1" || value == "true" || value == "yes" || value == "on") {
        return true;
    }
    if (value == "0" || value == "false" || value == "no" || value == "off") {
        return false;
    }
    throw ConfigError("invalid " + std::string(name) + ": expected a boolean, found " +
                      util::debug_quoted(value));
}

std::optional<std::string> Reader::optional_text(std::string_view name) const {
    auto given = text(name);
    return given ? util::trimmed_non_empty(*given) : std::nullopt;
}

std::string_view trim(std::string_view value) {
    return util::trim(value);
}

std::vector<std::string> comma_list(std::string_view value) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const auto comma = value.find(',', start);
        auto item =
            trim(value.substr(start, comma == std::string_view::npos ? comma : comma - start));
        if (!item.empty()) {
            out.emplace_back(item);
        }
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    return out;
}

std::optional<std::string_view> next_list_item(std::string_view& rest) {
    auto separator = [](char32_t c) { return c == ',' || util::is_white_space(c); };
    std::size_t pos = 0;
    while (pos < rest.size()) {
        std::size_t next = pos;
        if (!separator(util::next_char(rest, next))) {
            break;
        }
        pos = next;
    }
    if (pos >= rest.size()) {
        rest = {};
        return std::nullopt;
    }
    const std::size_t start = pos;
    std::size_t end = pos;
    while (end < rest.size()) {
        std::size_t next = end;
        if (separator(util::next_char(rest, next))) {
            break;
        }
        end = next;
    }
    const std::string_view item = rest.substr(start, end - start);
    rest.remove_prefix(end);
    return item;
}

std::vector<std::string> word_list(std::string_view value) {
    std::vector<std::string> out;
    while (auto item = next_list_item(value)) {
        out.emplace_back(*item);
    }
    return out;
}

std::vector<std::string> path_list(std::string_view value) {
    std::vector<std::string> out;
    std::string current;
    bool in_quotes = false;
    for (char c : value) {
        if (c == '"') {
            in_quotes = !in_quotes;
        } else if (c == ';' && !in_quotes) {
            if (!current.empty()) {
                out.push_back(std::move(current));
            }
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) {
        out.push_back(std::move(current));
    }
    return out;
}

} // namespace tarnwick::config
