#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// ASCII-only case handling, for protocol words, MIME types, file extensions and setting words:
// only the letters A-Z change; every other byte (UTF-8 included) stays as it is. Independent of
// the C locale, unlike std::tolower. The server reaches these through util/text.hpp.
namespace tarnwick::core::ascii {

constexpr char to_lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string to_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        c = to_lower(c);
    }
    return out;
}

// Equal when they differ only in the case of ASCII letters (what SQLite's NOCASE compares).
constexpr bool iequals(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (to_lower(a[i]) != to_lower(b[i])) {
            return false;
        }
    }
    return true;
}

// Writes the bytes as lower-case hexadecimal digits, two per byte, from `out` on; returns the
// end of what it wrote. For writers that fill a buffer of their own (identifiers, escapes).
inline char* write_hex_lower(std::span<const std::uint8_t> bytes, char* out) noexcept {
    static constexpr char digits[] = "0123456789abcdef";
    for (const std::uint8_t byte : bytes) {
        *out++ = digits[byte >> 4];
        *out++ = digits[byte & 0x0F];
    }
    return out;
}

// The bytes as lower-case hexadecimal digits, two per byte: how digests and hashes are written.
inline std::string hex_lower(std::span<const std::uint8_t> bytes) {
    std::string out(bytes.size() * 2, '\0');
    write_hex_lower(bytes, out.data());
    return out;
}

} // namespace tarnwick::core::ascii
