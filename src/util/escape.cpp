#include "util/escape.hpp"

#include "core/ascii.hpp"
#include "util/text.hpp"

#include <cstdio>

namespace tarnwick::util {
namespace {

bool is_control(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Appends the escape of one control character, or nothing when it is none; false then.
bool append_control_escape(std::string& out, char32_t c) {
    switch (c) {
    case '\n':
        out += "\\n";
        return true;
    case '\r':
        out += "\\r";
        return true;
    case '\t':
        out += "\\t";
        return true;
    case 0:
        out += "\\0";
        return true;
    default:
        if (!is_control(c)) {
            return false;
        }
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
        out += buffer;
        return true;
    }
}

// Walks the text character by character (invalid UTF-8 bytes are taken one at a time and kept
// as they are), escaping controls and, when `quoting`, the quote and the backslash.
void append_escaped(std::string& out, std::string_view text, bool quoting) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const char32_t c = next_char(text, pos);
        if (quoting && (c == '"' || c == '\\')) {
            out += '\\';
            out += static_cast<char>(c);
        } else if (!append_control_escape(out, c)) {
            out.append(text.substr(start, pos - start));
        }
    }
}

} // namespace

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') {
            continue;
        }
        out.append(text.substr(run_start, i - run_start));
        run_start = i + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default: {
            char escape[6] = {'\\', 'u', '0', '0'};
            const std::uint8_t byte = c;
            core::ascii::write_hex_lower(std::span(&byte, 1), escape + 4);
            out.append(escape, sizeof escape);
        }
        }
    }
    out.append(text.substr(run_start));
    out += '"';
}

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    append_escaped(out, text, true);
    return out + "\"";
}

std::string escape_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_escaped(out, text, false);
    return out;
}

} // namespace tarnwick::util
