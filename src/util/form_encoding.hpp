#pragma once

// Percent-encoding, the one way every URL, query and header parameter the server writes escapes
// its bytes: each byte a rule keeps stays, every other becomes "%" and two upper-case
// hexadecimal digits. The application/x-www-form-urlencoded serializer of the WHATWG URL
// standard is one such rule (a space becomes "+", ASCII letters, digits and "*-._" stay);
// outbound queries and form bodies are all written with it.
//
//     util::form_urlencode({{"artist", "AC/DC"}, {"track", "T.N.T"}}) ==
//     "artist=AC%2FDC&track=T.N.T"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::util {

// RFC 3986's unreserved characters: ASCII letters, digits and "-._~".
constexpr bool is_unreserved(unsigned char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Appends "%" and the byte as two upper-case hexadecimal digits.
inline void append_percent_byte(std::string& out, unsigned char c) {
    static constexpr char digits[] = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 0x0F]);
}

// Appends the bytes, each as it is when `keep(byte)` says so, else percent-encoded.
template <class Keep>
void append_percent_encoded(std::string& out, std::string_view bytes, Keep&& keep) {
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (keep(c)) {
            out.push_back(ch);
        } else {
            append_percent_byte(out, c);
        }
    }
}

// The bytes with all but the unreserved percent-encoded (a query value, a path segment).
inline std::string percent_encoded(std::string_view bytes) {
    std::string out;
    append_percent_encoded(out, bytes, is_unreserved);
    return out;
}

// The byte that a "%" and two hexadecimal digits (either case) at `text[at]` stand for; nothing
// when no such escape stands there.
std::optional<char> percent_escape_at(std::string_view text, std::size_t at) noexcept;

// The text with each "%" and two hexadecimal digits made the byte they stand for; any other "%"
// stays as it is. With `plus_is_space`, a "+" becomes a space, as in form bodies and queries.
std::string percent_decoded(std::string_view text, bool plus_is_space = false);

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// Appends the text, encoded, to `out`.
void append_form_encoded(std::string& out, std::string_view text);

// The pairs in their order as "name=value", joined by "&".
std::string form_urlencode(const FormPairs& pairs);

} // namespace tarnwick::util
