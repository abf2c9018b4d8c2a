#pragma once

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

} // namespace tarnwick::ascii
