#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/fit.hpp"

// Query strings and path parameters: the same declarations as the bodies (fit.hpp), read from
// text values instead of JSON. Failures are `MalformedQuery` with the answer's message.
namespace tarnwick::json {

// The application/x-www-form-urlencoded pairs of a query (the text after the first "?"): split
// at "&", empty pairs skipped, the name ending at the first "=", "+" for a space, percent-escapes
// decoded, bytes that are not UTF-8 replaced by U+FFFD.
std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query);

// Converts one text value to a scalar kind (the integers, Uuid, Enum, String, Bool); nothing
// and the message ("cannot parse integer from empty string") when it does not convert.
std::optional<std::string> convert_text(const Member& member, std::string_view text, Value& out);

// Decodes a query against its declaration: one value per member. Members are matched by name
// or alias; other names are ignored; a repeated member fails.
std::vector<Value> decode_query(const RecordDecl& decl, std::string_view query);

// A path parameter declared with a kind; nothing when it converts, else the answer text
// "Invalid URL: <name>: <message>".
std::optional<std::string> check_path_value(std::string_view name, Kind kind,
                                            std::string_view value);

} // namespace tarnwick::json
