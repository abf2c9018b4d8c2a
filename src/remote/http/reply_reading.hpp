#pragma once

// The strict reading steps the provider reply readers share, over the one JSON reader: each
// step either reads what it expects or throws `Unfit`, which the reader's caller turns into its
// own verdict (another shape to try, or a reply that does not fit).

#include <charconv>
#include <cstdint>
#include <string>
#include <system_error>

#include "json/reader.hpp"

namespace tarnwick::remote::http {

struct Unfit {};

inline void expect(bool condition) {
    if (!condition) {
        throw Unfit{};
    }
}

// Reads a `null` when one comes next.
inline bool at_null(json::Reader& reader) {
    if (reader.peek_significant() == 'n') {
        reader.read_literal("null");
        return true;
    }
    return false;
}

// A JSON integer that fits 64 bits; a fraction, an exponent or any other value is unfit.
inline std::int64_t read_integer(json::Reader& reader) {
    const auto next = reader.peek_significant();
    expect(next && (*next == '-' || (*next >= '0' && *next <= '9')));
    const json::NumberText number = reader.read_number();
    expect(number.integer);
    std::int64_t value = 0;
    const auto* end = number.text.data() + number.text.size();
    const auto [ptr, ec] = std::from_chars(number.text.data(), end, value);
    expect(ec == std::errc() && ptr == end);
    return value;
}

inline std::string read_text(json::Reader& reader) {
    expect(reader.peek_significant() == '"');
    return reader.read_string();
}

} // namespace tarnwick::remote::http
