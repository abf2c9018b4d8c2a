#pragma once

#include <string>
#include <string_view>

// The ways text is escaped for showing: as a JSON string, in the debug rendering (quoted, with
// backslash escapes) that log fields and error messages use, and with only its control
// characters escaped, for plain log values. Written once here for the JSON writer, the logger
// and the configuration's messages.
namespace tarnwick::util {

// Appends the text as a JSON string literal, quotes included: the quote, the backslash and the
// C0 controls escaped (\b \t \n \f \r by name, the others as \u00XX); everything else as is.
void append_json_string(std::string& out, std::string_view text);

// The text in double quotes with backslash escapes, the way a debug rendering of a string or
// path reads: \" \\ \n \r \t \0 by name, the other C0 and C1 controls and DEL as \u{XX}.
std::string debug_quoted(std::string_view text);

// The text with its control characters escaped as debug_quoted escapes them, without quotes;
// every other character (the backslash and the quote included) stays as it is. A log value
// rendered this way can never end or forge a log line.
std::string escape_controls(std::string_view text);

} // namespace tarnwick::util
