#include "util/text.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace tarnwick::text {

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

// Finds the start of the character that ends just before `end`.
std::size_t start_before(std::string_view s, std::size_t end) noexcept {
    std::size_t pos = end - 1;
    std::size_t steps = 0;
    while (pos > 0 && steps < 3 && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) {
        --pos;
        ++steps;
    }
    return pos;
}

} // namespace

bool is_white_space(char32_t c) noexcept {
    if (c <= 0x20) {
        return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    }
    if (c < 0x85) {
        return false;
    }
    switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view trim(std::string_view text) noexcept {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t len = 0;
        if (!is_white_space(decode_at(text, begin, len))) {
            break;
        }
        begin += len;
    }
    std::size_t end = text.size();
    while (end > begin) {
        const std::size_t start = start_before(text, end);
        std::size_t len = 0;
        const char32_t c = decode_at(text, start, len);
        if (start + len != end || !is_white_space(c)) {
            break;
        }
        end = start;
    }
    return text.substr(begin, end - begin);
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
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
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

bool is_valid_utf8(std::string_view bytes) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t need = 0;
        unsigned char lo = 0x80;
        unsigned char hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            if (b == 0xE0) {
                lo = 0xA0;
            } else if (b == 0xED) {
                hi = 0x9F;
            }
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            if (b == 0xF0) {
                lo = 0x90;
            } else if (b == 0xF4) {
                hi = 0x8F;
            }
        } else {
            return false;
        }
        if (i + need >= n) {
            return false;
        }
        if (p[i + 1] < lo || p[i + 1] > hi) {
            return false;
        }
        for (std::size_t k = 2; k <= need; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) {
                return false;
            }
        }
        i += need + 1;
    }
    return true;
}

bool equals_ascii_ci(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto x = static_cast<unsigned char>(a[i]);
        auto y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') {
            x = static_cast<unsigned char>(x + 32);
        }
        if (y >= 'A' && y <= 'Z') {
            y = static_cast<unsigned char>(y + 32);
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

} // namespace tarnwick::text
