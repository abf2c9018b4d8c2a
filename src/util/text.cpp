#include "util/text.hpp"

#include "core/ascii.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

#include "core/names.hpp"

namespace tarnwick::util {

namespace {

// Decodes the character that starts at `pos`; sets `len` to its byte length. Malformed bytes
// decode as U+FFFD of length 1, which is never white space.
char32_t decode_at(std::string_view s, std::size_t pos, std::size_t& len) noexcept {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        len = 1;
        return b0;
    }
    std::size_t need = 0;
    char32_t c = 0;
    if ((b0 & 0xE0) == 0xC0) {
        need = 1;
        c = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        need = 2;
        c = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        need = 3;
        c = b0 & 0x07;
    } else {
        len = 1;
        return 0xFFFD;
    }
    if (pos + need >= s.size()) {
        len = 1;
        return 0xFFFD;
    }
    for (std::size_t i = 1; i <= need; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + i]);
        if ((b & 0xC0) != 0x80) {
            len = 1;
            return 0xFFFD;
        }
        c = (c << 6) | (b & 0x3F);
    }
    len = need + 1;
    return c;
}

} // namespace

bool is_white_space(char32_t c) noexcept {
    return core::unicode::is_white_space(c);
}

std::string_view trim(std::string_view text) noexcept {
    return core::unicode::trim(text);
}

std::optional<std::string> trimmed_non_empty(std::string_view text) {
    return core::unicode::trimmed_non_empty(text);
}

std::size_t char_count(std::string_view text) noexcept {
    const char* p = text.data();
    std::size_t n = text.size();
    std::size_t continuation = 0;
    constexpr std::uint64_t high = 0x8080808080808080ULL;
    while (n >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        // A continuation byte has its top bit set and the next bit clear.
        continuation += static_cast<std::size_t>(std::popcount(w & ~(w << 1) & high));
        p += 8;
        n -= 8;
    }
    for (; n > 0; --n, ++p) {
        continuation += (static_cast<unsigned char>(*p) & 0xC0) == 0x80 ? 1 : 0;
    }
    return text.size() - continuation;
}

std::size_t prefix_bytes(std::string_view text, std::size_t max_chars) noexcept {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (chars == max_chars) {
                return i;
            }
            ++chars;
        }
    }
    return text.size();
}

std::string lower_key(std::string_view text) {
    return core::unicode::to_lower(text);
}

bool has_control_char(std::string_view text) noexcept {
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len = 0;
        const char32_t c = decode_at(text, i, len);
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) {
            return true;
        }
        i += len;
    }
    return false;
}

bool is_printable_label(std::string_view text) noexcept {
    return !text.empty() && text.size() <= 255 && !has_control_char(text);
}

bool is_valid_utf8(std::string_view bytes) noexcept {
    return core::unicode::is_valid_utf8(bytes);
}

char32_t next_char(std::string_view text, std::size_t& pos) noexcept {
    return core::unicode::next_code_point(text, pos);
}

void append_utf8(std::string& out, char32_t c) {
    core::unicode::append_utf8(out, c);
}

std::string to_valid_utf8(std::string_view bytes) {
    if (is_valid_utf8(bytes)) {
        return std::string(bytes);
    }
    std::string out;
    out.reserve(bytes.size() + 8);
    for (std::size_t i = 0; i < bytes.size();) {
        append_utf8(out, next_char(bytes, i));
    }
    return out;
}

std::optional<std::uint64_t> decimal_u64(std::string_view digits) noexcept {
    if (digits.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

bool equals_ascii_ci(std::string_view a, std::string_view b) noexcept {
    return core::ascii::iequals(a, b);
}

} // namespace tarnwick::util
