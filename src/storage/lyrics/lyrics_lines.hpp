#pragma once

// Lines of an LRC or plain lyrics text: the reading of leading time tags and the timed or
// untimed list of lines. Pure functions; bad input never fails (a tag that does not read stays
// text).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::storage::lyrics {

struct LyricsLine {
    std::optional<std::int64_t> start; // milliseconds; present on every line of a timed reading
    std::string value;
    friend bool operator==(const LyricsLine&, const LyricsLine&) = default;
};

// A signed 64-bit decimal integer: an optional "+" or "-", then one or more digits and nothing
// else; nothing on any other text or on overflow.
std::optional<std::int64_t> read_decimal_i64(std::string_view text);

// The text with CR LF pairs, then lone CRs, replaced by LF.
std::string split_lines(std::string_view text);

struct TimeTags {
    std::vector<std::int64_t> times;
    std::string_view rest;
};
// The start times of the time tags at the start of one line, and the text after them.
TimeTags parse_time_tags(std::string_view line);

// True when the text is synced LRC (at least one time tag, within the timed-text budget).
bool has_time_tags(std::string_view text);

// The lines of the text: untimed, one per line as it is; timed, one per time tag sorted by time
// (stable), lines without tags dropped, falling back to the untimed reading when no line has a
// tag or the timed expansion exceeds its budget.
std::vector<LyricsLine> parse_lines(std::string_view text, bool timed);

// True when one of the lines holds a character other than Unicode white space.
bool has_words(const std::vector<LyricsLine>& lines);

} // namespace tarnwick::storage::lyrics
