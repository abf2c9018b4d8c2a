#include "http/message.hpp"

#include "http/body.hpp"
#include "util/form_encoding.hpp"
#include "util/text.hpp"

#include <charconv>

namespace tarnwick::http {

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

std::string_view trim_ows(std::string_view text) noexcept {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') {
            x = static_cast<char>(x - 'A' + 'a');
        }
        if (y >= 'A' && y <= 'Z') {
            y = static_cast<char>(y - 'A' + 'a');
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

std::optional<std::string_view> Headers::get(std::string_view name) const {
    for (const auto& entry : entries_) {
        if (iequals_ascii(entry.name, name)) {
            return std::string_view(entry.value);
        }
    }
    return std::nullopt;
}

std::vector<std::string_view> Headers::get_all(std::string_view name) const {
    std::vector<std::string_view> values;
    for (const auto& entry : entries_) {
        if (iequals_ascii(entry.name, name)) {
            values.emplace_back(entry.value);
        }
    }
    return values;
}

namespace {
// Room for the headers of a usual request or answer from the first one on, instead of growing
// (and moving every entry) at the second, third and fifth.
constexpr std::size_t usual_header_count = 12;
} // namespace

void Headers::set(std::string_view name, std::string value) {
    remove(name);
    add(name, std::move(value));
}

void Headers::add(std::string_view name, std::string value) {
    if (entries_.capacity() == 0) {
        entries_.reserve(usual_header_count);
    }
    entries_.push_back({lower_ascii(name), std::move(value)});
}

void Headers::remove(std::string_view name) {
    std::erase_if(entries_, [&](const Entry& entry) { return iequals_ascii(entry.name, name); });
}

std::optional<std::string_view> Request::param(std::string_view name) const {
    for (const auto& [key, value] : path_params) {
        if (key == name) {
            return std::string_view(value);
        }
    }
    return std::nullopt;
}

std::size_t Response::plain_size() const noexcept {
    if (shared_pieces.empty()) {
        return plain_bytes().size();
    }
    std::size_t size = 0;
    for (const auto& piece : shared_pieces) {
        size += piece->size();
    }
    return size;
}

void Response::join_pieces() {
    if (shared_pieces.empty()) {
        return;
    }
    std::string joined;
    joined.reserve(plain_size());
    for (const auto& piece : shared_pieces) {
        joined += *piece;
    }
    body = std::move(joined);
    shared_pieces.clear();
}

std::optional<std::uint64_t> Response::known_size() const {
    if (kind == Kind::Plain) {
        return plain_size();
    }
    if (kind == Kind::File && file) {
        return file->length();
    }
    if (kind == Kind::Pipe && pipe && pipe->length()) {
        return pipe->length();
    }
    if (auto length = headers.get("content-length")) {
        std::uint64_t size = 0;
        const auto* end = length->data() + length->size();
        const auto result = std::from_chars(length->data(), end, size);
        if (result.ec == std::errc() && result.ptr == end && !length->empty()) {
            return size;
        }
    }
    return std::nullopt;
}

Response text_response(int status, std::string text) {
    Response response(status);
    response.headers.set("content-type", "text/plain; charset=utf-8");
    response.body = std::move(text);
    return response;
}

Response empty_response(int status) {
    return Response(status);
}

std::optional<std::string> percent_decode(std::string_view text) {
    if (text.find('%') == std::string_view::npos) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        const auto byte = util::percent_escape_at(text, i);
        if (!byte) {
            return std::nullopt;
        }
        out.push_back(*byte);
        i += 2;
    }
    if (!util::is_valid_utf8(out) || out.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    return out;
}

bool valid_header_value(std::string_view value) {
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (c != '\t' && (c < 0x20 || c == 0x7f)) {
            return false;
        }
    }
    return true;
}

bool visible_ascii(std::string_view text) {
    for (const char c : text) {
        if (c != '\t' && (c < ' ' || c > '~')) {
            return false;
        }
    }
    return true;
}

namespace {

bool is_token_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        if (!is_token_char(c)) {
            return false;
        }
    }
    return true;
}

} // namespace

bool is_json_content_type(const Headers& headers) {
    const auto value = headers.get("content-type");
    if (!value || !valid_header_value(*value)) {
        return false;
    }
    const std::string_view text = *value;
    const std::size_t semicolon = text.find(';');
    const std::string_view essence = trim_ows(text.substr(0, semicolon));
    const std::size_t slash = essence.find('/');
    if (slash == std::string_view::npos) {
        return false;
    }
    const std::string_view type = essence.substr(0, slash);
    const std::string_view subtype = essence.substr(slash + 1);
    if (!is_token(type) || !is_token(subtype) || !iequals_ascii(type, "application")) {
        return false;
    }
    if (semicolon != std::string_view::npos) {
        // Each parameter must at least be "name=value"; what they say is not read.
        std::string_view rest = text.substr(semicolon + 1);
        while (!rest.empty()) {
            const std::size_t next = rest.find(';');
            const std::string_view parameter = trim_ows(rest.substr(0, next));
            const std::size_t equals = parameter.find('=');
            if (!parameter.empty() &&
                (equals == std::string_view::npos || !is_token(parameter.substr(0, equals)))) {
                return false;
            }
            if (next == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(next + 1);
        }
    }
    if (iequals_ascii(subtype, "json")) {
        return true;
    }
    return subtype.size() > 5 && iequals_ascii(subtype.substr(subtype.size() - 5), "+json");
}

util::Content body_content(const Request& request) {
    if (request.body_file) {
        return util::Content::of_file(request.body_file->path, request.body_file->size);
    }
    return util::Content::of_bytes(request.body);
}

} // namespace tarnwick::http
