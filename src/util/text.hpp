#pragma once

#include "util/escape.hpp" // debug_quoted: how messages show a value they quote

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Unicode text primitives shared by every module: white-space trimming, character counts and
// lower-case comparison keys. All of them take and give UTF-8. The Unicode tables behind them
// are the core library's (core/names.hpp); this is the server side's one door to them.
namespace tarnwick::util {

// True for the characters with the Unicode White_Space property (tab to carriage return, space,
// U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_white_space(char32_t c) noexcept;

// The text without leading and trailing Unicode white space; inner white space stays. The result
// views the argument's bytes.
std::string_view trim(std::string_view text) noexcept;

// The trimmed text, or nothing when only white space (or nothing) was there.
std::optional<std::string> trimmed_non_empty(std::string_view text);

// The number of Unicode scalar values in valid UTF-8 text: every byte that is not a continuation
// byte (10xxxxxx) starts one. Counted over the bytes in word-sized blocks, without decoding.
std::size_t char_count(std::string_view text) noexcept;

// The byte length of the first `max_chars` characters of the text (the whole text when it is
// shorter); never splits a character.
std::size_t prefix_bytes(std::string_view text, std::size_t max_chars) noexcept;

// The text in Unicode lower case with the full (not ASCII-only) lower-case mapping, so "Été" and
// "été" give the same key.
std::string lower_key(std::string_view text);

// True when the text holds a control character (U+0000..U+001F or U+007F..U+009F).
bool has_control_char(std::string_view text) noexcept;

// The label rule of identity links and the command line: 1 to 255 bytes, no control character
// (below U+0020, U+007F..U+009F). Nothing is trimmed: spaces anywhere and U+00A0 pass.
bool is_printable_label(std::string_view text) noexcept;

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF).
bool is_valid_utf8(std::string_view bytes) noexcept;

// Decodes the character that starts at byte `pos` of valid UTF-8 text and moves `pos` past it
// (malformed bytes read as U+FFFD).
char32_t next_char(std::string_view text, std::size_t& pos) noexcept;

// Appends the character's UTF-8 bytes (U+FFFD for a surrogate or a value above U+10FFFF).
void append_utf8(std::string& out, char32_t c);

// The bytes as UTF-8 text, every malformed sequence read as U+FFFD (file names, file contents).
std::string to_valid_utf8(std::string_view bytes);

// The value of one hexadecimal digit (either case), or -1 for any other character.
constexpr int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The value of a text of ASCII digits only (no sign, no white space), or nothing when the text is
// empty, holds any other character, or names a value above the largest 64-bit unsigned number.
std::optional<std::uint64_t> decimal_u64(std::string_view digits) noexcept;

// Lower-cases ASCII letters only and compares: the case-insensitive match SQLite's NOCASE does.
bool equals_ascii_ci(std::string_view a, std::string_view b) noexcept;

} // namespace tarnwick::util
