#pragma once

// The three lyrics text formats (LRC, plain text, TTML): reading a whole sheet and writing lines
// back out. Pure functions; bad input never fails, a text without words simply gives no sheet.

#include "storage/lyrics/lyrics_lines.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::storage::lyrics {

// The format of a lyrics text; its text form is also the upload's stored format, the route's
// format segment and the download's file extension.
enum class LyricsSheetFormat { lrc, txt, ttml };

std::string_view format_name(LyricsSheetFormat format) noexcept;
// "lrc", "txt" or "ttml", matched exactly (lower case); nothing for any other text.
std::optional<LyricsSheetFormat> parse_format(std::string_view text) noexcept;

// One parsed lyrics text.
struct ParsedLyrics {
    std::string lang; // "xxx" when the text names none
    bool synced = false;
    std::vector<LyricsLine> line;
    friend bool operator==(const ParsedLyrics&, const ParsedLyrics&) = default;
};

// The language of sheets whose text names none.
inline constexpr std::string_view unnamed_language = "xxx";

// A TTML document's timed lines (sorted by start, stable) and its language; nothing when the
// text is not well-formed XML, holds a document type declaration or its root is not `tt`.
std::optional<ParsedLyrics> parse_ttml(std::string_view text);

// The start of a TTML `begin` value (already trimmed) in milliseconds: offset ("1.5s", "250ms",
// "0.5m", "2h", "12.3") or clock ("75:00", "00:01:02.345") form; nothing when it does not read.
std::optional<std::int64_t> parse_ttml_time(std::string_view value);

// The sheet of a text in the given format; nothing when no line holds words.
std::optional<ParsedLyrics> parse_sheet(LyricsSheetFormat format, std::string_view text);

// LRC text: "[mm:ss.hh]" before each timed line (thousandths dropped), LF after every line.
std::string render_lrc(const std::vector<LyricsLine>& lines);
// Plain text: each line's words and LF; start times are dropped.
std::string render_plain(const std::vector<LyricsLine>& lines);

} // namespace tarnwick::storage::lyrics
