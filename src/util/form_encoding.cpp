#include "util/form_encoding.hpp"

namespace tarnwick::util {

namespace {

bool kept_as_is(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
           c == '-' || c == '.' || c == '_';
}

} // namespace

void append_form_encoded(std::string& out, std::string_view text) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (kept_as_is(c)) {
            out.push_back(ch);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            append_percent_byte(out, c);
        }
    }
}

std::string form_urlencode(const FormPairs& pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        if (!out.empty()) {
            out.push_back('&');
        }
        append_form_encoded(out, name);
        out.push_back('=');
        append_form_encoded(out, value);
    }
    return out;
}

} // namespace tarnwick::util
