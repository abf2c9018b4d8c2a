#pragma once

// The application/x-www-form-urlencoded serializer of the WHATWG URL standard: a space becomes
// "+", ASCII letters, digits and "*-._" stay, every other byte becomes "%" and two upper-case
// hexadecimal digits. Outbound queries and form bodies are all written with it.
//
//     util::form_urlencode({{"artist", "AC/DC"}, {"track", "T.N.T"}}) ==
//     "artist=AC%2FDC&track=T.N.T"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::util {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// Appends the text, encoded, to `out`.
void append_form_encoded(std::string& out, std::string_view text);

// The pairs in their order as "name=value", joined by "&".
std::string form_urlencode(const FormPairs& pairs);

} // namespace tarnwick::util
