#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Name keys used to compare artists, genres, albums and provider answers. All texts are UTF-8.

namespace tarnwick::core::scanner {

// The stored comparison key of a name: lower-cased code point by code point (no context rules,
// so a capital sigma always becomes a non-final sigma), letters and digits kept, everything else
// a separator, words joined with single spaces. Part of the stored data: do not change the rule.
std::string canonical_name(std::string_view text);

// The distinct values of a "; "-separated list, trimmed, in input order; a value is dropped when
// an earlier one has the same canonical name.
std::vector<std::string> split_distinct_values(std::string_view text);

} // namespace tarnwick::core::scanner

namespace tarnwick::core::matching {

// A looser key for matching provider answers: whole-text lower-casing (final sigma applied),
// "&" read as "and", combining accents dropped and common Latin accented letters folded.
std::string loose_key(std::string_view text);

// True when one key is the other followed by a space and a joining word ("ft", "and", "with",
// "feat", "featuring"). Symmetric.
bool extends_with_featuring(std::string_view a, std::string_view b);

struct DurationEntry {
    std::size_t position;
    std::int64_t duration_ms;
};

// Groups entries whose sorted durations lie within `tolerance_ms` of their neighbour; runs of
// a single entry are dropped.
std::vector<std::vector<std::size_t>> duration_clusters(std::vector<DurationEntry> entries,
                                                        std::int64_t tolerance_ms);

} // namespace tarnwick::core::matching

namespace tarnwick::core::tags {

// Capitalises each space-separated word: the first alphabetic character upper-cased, every
// other character lower-cased. Runs of spaces survive.
std::string title_case(std::string_view text);

} // namespace tarnwick::core::tags

namespace tarnwick::core::unicode {

// Decodes the character that starts at byte `i` and moves `i` past it; malformed bytes read as
// U+FFFD.
char32_t next_code_point(std::string_view text, std::size_t& i);

// Appends the character's UTF-8 bytes; a surrogate or a value above U+10FFFF appends U+FFFD.
void append_utf8(std::string& out, char32_t c);

// True for characters with the White_Space property.
bool is_white_space(char32_t c);

// Trims White_Space characters from both ends of UTF-8 text.
std::string_view trim(std::string_view text);

// The trimmed text, or nothing when only white space (or nothing) was there.
std::optional<std::string> trimmed_non_empty(std::string_view text);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// Number of Unicode scalar values in valid UTF-8 text.
std::size_t char_count(std::string_view text);

// Full Unicode lower-casing of the whole text (root locale, context rules applied).
std::string to_lower(std::string_view text);

// Lower-cases every character on its own (full mapping, no context rules: a capital sigma always
// becomes a non-final sigma), the way `scanner::canonical_name` does before it drops punctuation.
std::string lower_each_code_point(std::string_view text);

// Splits on runs of White_Space and joins the non-empty pieces with one space.
std::string collapse_white_space(std::string_view text);

} // namespace tarnwick::core::unicode
