#include "media/media_headers.hpp"

#include <array>
#include <utility>

#include "http/etag_match.hpp"
#include "util/form_encoding.hpp"
#include "util/text.hpp"

namespace tarnwick::media {

namespace {

bool ascii_alnum(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The attribute characters of RFC 5987: letters, digits and these marks.
bool attr_char(unsigned char c) {
    if (ascii_alnum(c)) {
        return true;
    }
    return std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool replaced_in_safe_name(char32_t c) {
    return c == '/' || c == '\\' || c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

} // namespace

std::optional<std::string_view> image_content_type(std::string_view extension) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> types{{
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"png", "image/png"},
        {"gif", "image/gif"},
        {"bmp", "image/bmp"},
        {"webp", "image/webp"},
    }};
    for (const auto& [name, type] : types) {
        if (name == extension) {
            return type;
        }
    }
    return std::nullopt;
}

std::string attachment_disposition(std::string_view file_name) {
    std::string fallback;
    std::string encoded;
    std::size_t pos = 0;
    while (pos < file_name.size()) {
        const std::size_t start = pos;
        const char32_t c = util::next_char(file_name, pos);
        std::string_view bytes = file_name.substr(start, pos - start);
        if (replaced_in_safe_name(c)) {
            bytes = "_";
        }
        const bool printable = bytes.size() == 1 && bytes[0] >= 0x20 && bytes[0] <= 0x7E &&
                               bytes[0] != '"' && bytes[0] != '\\';
        fallback += printable ? bytes[0] : '_';
        util::append_percent_encoded(encoded, bytes, attr_char);
    }
    std::string value = "attachment; filename=\"";
    value += fallback;
    value += "\"; filename*=UTF-8''";
    value += encoded;
    return http::valid_header_value(value) ? value : std::string("attachment");
}

std::string playlist_disposition(std::string_view name) {
    std::string ascii_name;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (ascii_alnum(u) || c == ' ' || c == '-' || c == '.' || c == '_') {
            ascii_name += c;
        }
    }
    std::string_view kept = util::trim(ascii_name);
    if (kept.empty()) {
        kept = "playlist";
    }
    std::string value = "attachment; filename=\"";
    value += kept;
    value += ".m3u8\"; filename*=UTF-8''";
    util::append_percent_encoded(value, name, ascii_alnum);
    value += ".m3u8";
    return value;
}

bool if_none_match_hits(const http::Headers& headers, std::string_view tag) {
    return http::if_none_match_lists(headers, tag, {.weak_matches = false, .star_matches = true});
}

namespace {

// The two trimmed parts of a "bytes=" range around its first "-"; nothing without the prefix or
// the dash.
std::optional<std::pair<std::string_view, std::string_view>> range_parts(std::string_view range) {
    constexpr std::string_view prefix = "bytes=";
    if (!range.starts_with(prefix)) {
        return std::nullopt;
    }
    const auto rest = util::trim(range.substr(prefix.size()));
    const auto dash = rest.find('-');
    if (dash == std::string_view::npos) {
        return std::nullopt;
    }
    return std::pair{util::trim(rest.substr(0, dash)), util::trim(rest.substr(dash + 1))};
}

} // namespace

std::string_view audio_content_type(std::string_view path) {
    const auto slash = path.find_last_of("/\\");
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return "application/octet-stream";
    }
    const auto extension = name.substr(dot + 1);
    if (!util::is_valid_utf8(extension)) {
        return "application/octet-stream";
    }
    std::string lower(extension);
    for (auto& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> types{{
        {"mp3", "audio/mpeg"},
        {"flac", "audio/flac"},
        {"wav", "audio/wav"},
        {"ogg", "audio/ogg"},
        {"oga", "audio/ogg"},
        {"opus", "audio/ogg"},
        {"m4a", "audio/mp4"},
        {"mp4", "audio/mp4"},
        {"aac", "audio/aac"},
        {"dsf", "audio/dsd"},
        {"dff", "audio/dsd"},
    }};
    for (const auto& [ext, type] : types) {
        if (ext == lower) {
            return type;
        }
    }
    return "application/octet-stream";
}

std::optional<std::uint64_t> range_number(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    return util::decimal_u64(text);
}

bool range_from_zero(std::string_view range) {
    const auto parts = range_parts(range);
    if (!parts || range_number(parts->first) != std::uint64_t{0}) {
        return false;
    }
    return parts->second.empty() || range_number(parts->second).has_value();
}

bool bounded_range_from_zero(std::string_view range) {
    const auto last = util::trim(range);
    return range_from_zero(range) && !last.empty() && last.back() >= '0' && last.back() <= '9';
}

} // namespace tarnwick::media
