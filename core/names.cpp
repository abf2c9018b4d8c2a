#include "core/names.hpp"

#include <algorithm>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>
#include <unordered_set>

namespace tarnwick {

namespace core::unicode {

char32_t next_code_point(std::string_view text, std::size_t& i) {
    UChar32 c = 0;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    auto pos = static_cast<std::int32_t>(i);
    U8_NEXT(bytes, pos, length, c);
    i = static_cast<std::size_t>(pos);
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

void append_utf8(std::string& out, char32_t c) {
    char buffer[4];
    std::int32_t length = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<std::uint8_t*>(buffer), length, 4, static_cast<UChar32>(c), error);
    if (error) {
        out += "\xEF\xBF\xBD";
        return;
    }
    out.append(buffer, static_cast<std::size_t>(length));
}

} // namespace core::unicode

namespace {

using core::unicode::append_utf8;
using core::unicode::next_code_point;

std::u32string decode(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        out.push_back(next_code_point(text, i));
    }
    return out;
}

std::u16string to_utf16(std::u32string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        if (c > 0xFFFF) {
            out.push_back(static_cast<char16_t>(U16_LEAD(c)));
            out.push_back(static_cast<char16_t>(U16_TRAIL(c)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

std::u32string from_utf16(const char16_t* text, std::int32_t length) {
    std::u32string out;
    for (std::int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U16_NEXT(text, i, length, c);
        out.push_back(static_cast<char32_t>(c));
    }
    return out;
}

enum class CaseMap { Lower, Upper };

// Full case mapping of a UTF-16 text in the root locale.
std::u32string map_case(const std::u16string& source, CaseMap map) {
    if (source.empty()) {
        return {};
    }
    std::u16string buffer(source.size() * 3 + 4, u'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        const auto capacity = static_cast<std::int32_t>(buffer.size());
        const auto src = reinterpret_cast<const UChar*>(source.data());
        const auto srclen = static_cast<std::int32_t>(source.size());
        auto dst = reinterpret_cast<UChar*>(buffer.data());
        const std::int32_t length = map == CaseMap::Lower
                                        ? u_strToLower(dst, capacity, src, srclen, "root", &status)
                                        : u_strToUpper(dst, capacity, src, srclen, "root", &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            buffer.assign(static_cast<std::size_t>(length) + 1, u'\0');
            continue;
        }
        if (U_FAILURE(status)) {
            return {};
        }
        return from_utf16(buffer.data(), length);
    }
    return {};
}

// Full mapping of one code point on its own, so no context rule can apply.
void append_mapped_code_point(std::u32string& out, char32_t c, CaseMap map) {
    if (c < 0x80) {
        if (map == CaseMap::Lower) {
            out.push_back(c >= U'A' && c <= U'Z' ? c + 32 : c);
        } else {
            out.push_back(c >= U'a' && c <= U'z' ? c - 32 : c);
        }
        return;
    }
    out += map_case(to_utf16(std::u32string_view(&c, 1)), map);
}

bool is_letter_or_digit(char32_t c) {
    if (c < 0x80) {
        return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
    }
    const auto cp = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) {
        return true;
    }
    const auto category = u_charType(cp);
    return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER ||
           category == U_OTHER_NUMBER;
}

// Keeps letters and digits, turns every other character into a separator, and joins the words
// with single spaces.
std::string words_of(std::u32string_view text) {
    std::string out;
    bool pending_space = false;
    for (char32_t c : text) {
        if (is_letter_or_digit(c)) {
            if (pending_space && !out.empty()) {
                out.push_back(' ');
            }
            pending_space = false;
            append_utf8(out, c);
        } else {
            pending_space = true;
        }
    }
    return out;
}

bool is_loose_combining_mark(char32_t c) {
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) ||
           (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x20D0 && c <= 0x20FF) ||
           (c >= 0xFE20 && c <= 0xFE2F);
}

// The base letter of the accented Latin letters that loose keys fold, or 0.
char32_t folded_base(char32_t c) {
    if (c >= 0x00E0 && c <= 0x00E5) {
        return U'a';
    }
    if (c >= 0x00E8 && c <= 0x00EB) {
        return U'e';
    }
    if (c >= 0x00EC && c <= 0x00EF) {
        return U'i';
    }
    if ((c >= 0x00F2 && c <= 0x00F6) || c == 0x00F8) {
        return U'o';
    }
    if (c >= 0x00F9 && c <= 0x00FC) {
        return U'u';
    }
    switch (c) {
    case 0x0101:
    case 0x0105:
        return U'a';
    case 0x00E7:
    case 0x0107:
    case 0x010D:
        return U'c';
    case 0x0113:
    case 0x0119:
    case 0x011B:
        return U'e';
    case 0x012B:
        return U'i';
    case 0x00F1:
    case 0x0144:
        return U'n';
    case 0x014D:
        return U'o';
    case 0x016B:
        return U'u';
    case 0x00FD:
    case 0x00FF:
        return U'y';
    case 0x015B:
    case 0x0161:
        return U's';
    case 0x017A:
    case 0x017C:
    case 0x017E:
        return U'z';
    default:
        return 0;
    }
}

} // namespace

namespace core::unicode {

bool is_white_space(char32_t c) {
    if (c < 0x80) {
        return c == U' ' || (c >= 0x09 && c <= 0x0D);
    }
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

std::string_view trim(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t next = start;
        if (!is_white_space(next_code_point(text, next))) {
            break;
        }
        start = next;
    }
    std::size_t end = text.size();
    while (end > start) {
        // Step back to the start of the previous code point.
        std::size_t begin = end - 1;
        while (begin > start && (static_cast<std::uint8_t>(text[begin]) & 0xC0) == 0x80) {
            --begin;
        }
        std::size_t probe = begin;
        if (!is_white_space(next_code_point(text, probe)) || probe != end) {
            break;
        }
        end = begin;
    }
    return text.substr(start, end - start);
}

std::optional<std::string> trimmed_non_empty(std::string_view text) {
    const std::string_view trimmed = trim(text);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return std::string(trimmed);
}

bool is_valid_utf8(std::string_view bytes) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto length = static_cast<std::int32_t>(bytes.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(data, i, length, c);
        if (c < 0) {
            return false;
        }
    }
    return true;
}

std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    for (unsigned char byte : text) {
        count += (byte & 0xC0) != 0x80;
    }
    return count;
}

std::string to_lower(std::string_view text) {
    const auto lowered = map_case(to_utf16(decode(text)), CaseMap::Lower);
    std::string out;
    out.reserve(text.size());
    for (char32_t c : lowered) {
        append_utf8(out, c);
    }
    return out;
}

std::string lower_each_code_point(std::string_view text) {
    std::u32string lowered;
    lowered.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        append_mapped_code_point(lowered, next_code_point(text, i), CaseMap::Lower);
    }
    std::string out;
    out.reserve(text.size());
    for (char32_t c : lowered) {
        append_utf8(out, c);
    }
    return out;
}

std::string collapse_white_space(std::string_view text) {
    std::string out;
    bool pending = false;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        const char32_t c = next_code_point(text, i);
        if (is_white_space(c)) {
            pending = true;
            continue;
        }
        if (pending && !out.empty()) {
            out.push_back(' ');
        }
        pending = false;
        out.append(text.substr(start, i - start));
    }
    return out;
}

} // namespace core::unicode

namespace core::scanner {

std::string canonical_name(std::string_view text) {
    const std::string_view trimmed = unicode::trim(text);
    std::u32string lowered;
    lowered.reserve(trimmed.size());
    for (std::size_t i = 0; i < trimmed.size();) {
        append_mapped_code_point(lowered, next_code_point(trimmed, i), CaseMap::Lower);
    }
    return words_of(lowered);
}

std::vector<std::string> split_distinct_values(std::string_view text) {
    std::vector<std::string> values;
    std::unordered_set<std::string> seen;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find("; ", start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view part = unicode::trim(text.substr(start, end - start));
        if (!part.empty() && seen.insert(canonical_name(part)).second) {
            values.emplace_back(part);
        }
        if (end == text.size()) {
            break;
        }
        start = end + 2;
    }
    return values;
}

} // namespace core::scanner

namespace core::matching {

std::string loose_key(std::string_view text) {
    const std::u32string lowered = map_case(to_utf16(decode(text)), CaseMap::Lower);
    std::string out;
    out.reserve(text.size());
    bool pending = false;
    const auto keep = [&](char32_t c) {
        if (pending && !out.empty()) {
            out.push_back(' ');
        }
        pending = false;
        append_utf8(out, c);
    };
    for (char32_t c : lowered) {
        if (c == U'&') {
            // " and ": the spaces act as separators around the kept word.
            pending = true;
            keep(U'a');
            keep(U'n');
            keep(U'd');
            pending = true;
            continue;
        }
        if (is_loose_combining_mark(c)) {
            continue;
        }
        if (const char32_t base = folded_base(c)) {
            keep(base);
        } else if (is_letter_or_digit(c)) {
            keep(c);
        } else {
            pending = true;
        }
    }
    return out;
}

bool extends_with_featuring(std::string_view a, std::string_view b) {
    if (a.empty() || b.empty() || a.size() == b.size()) {
        return false;
    }
    const std::string_view shorter = a.size() < b.size() ? a : b;
    const std::string_view longer = a.size() < b.size() ? b : a;
    if (!longer.starts_with(shorter) || longer[shorter.size()] != ' ') {
        return false;
    }
    std::string_view rest = longer.substr(shorter.size() + 1);
    const std::string_view word = rest.substr(0, rest.find(' '));
    return word == "ft" || word == "and" || word == "with" || word == "feat" || word == "featuring";
}

std::vector<std::vector<std::size_t>> duration_clusters(std::vector<DurationEntry> entries,
                                                        std::int64_t tolerance_ms) {
    std::vector<std::vector<std::size_t>> runs;
    if (entries.size() < 2) {
        return runs;
    }
    std::sort(entries.begin(), entries.end(), [](const DurationEntry& x, const DurationEntry& y) {
        return x.duration_ms != y.duration_ms ? x.duration_ms < y.duration_ms
                                              : x.position < y.position;
    });
    std::vector<std::size_t> open{entries.front().position};
    for (std::size_t i = 1; i < entries.size(); ++i) {
        if (entries[i].duration_ms - entries[i - 1].duration_ms <= tolerance_ms) {
            open.push_back(entries[i].position);
            continue;
        }
        if (open.size() > 1) {
            runs.push_back(std::move(open));
        }
        open = {entries[i].position};
    }
    if (open.size() > 1) {
        runs.push_back(std::move(open));
    }
    return runs;
}

} // namespace core::matching

namespace core::tags {

std::string title_case(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    while (true) {
        const std::size_t end = std::min(text.find(' ', start), text.size());
        const std::string_view piece = text.substr(start, end - start);
        std::u32string mapped;
        bool seen_alphabetic = false;
        for (std::size_t i = 0; i < piece.size();) {
            const char32_t c = next_code_point(piece, i);
            const bool first = !seen_alphabetic && u_isUAlphabetic(static_cast<UChar32>(c));
            seen_alphabetic = seen_alphabetic || first;
            append_mapped_code_point(mapped, c, first ? CaseMap::Upper : CaseMap::Lower);
        }
        for (char32_t c : mapped) {
            append_utf8(out, c);
        }
        if (end == text.size()) {
            break;
        }
        out.push_back(' ');
        start = end + 1;
    }
    return out;
}

} // namespace core::tags
} // namespace tarnwick
