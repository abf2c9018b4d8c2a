#include "config/config_urls.hpp"

#include "util/form_encoding.hpp"

#include <idn2.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace tarnwick::config {
namespace {

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp" || scheme == "file";
}

// Percent-encodes the characters a browser encodes in a path, query or fragment: controls,
// space, '"', '<', '>', '`' (and '#', '?', '{', '}' in paths), and every non-ASCII byte.
std::string encode(std::string_view text, std::string_view extra) {
    std::string out;
    util::append_percent_encoded(out, text, [&](unsigned char c) {
        return c > 0x20 && c < 0x7F && c != '"' && c != '<' && c != '>' &&
               extra.find(static_cast<char>(c)) == std::string_view::npos;
    });
    return out;
}

// One IPv4 part in decimal, octal (leading 0) or hexadecimal (0x); nothing when not a number.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
    int radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        radix = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        radix = 8;
        part.remove_prefix(1);
    }
    if (part.empty()) {
        return 0;
    }
    std::uint64_t value = 0;
    for (char c : part) {
        int digit;
        if (is_digit(c)) {
            digit = c - '0';
        } else if (radix == 16 && std::isxdigit(static_cast<unsigned char>(c))) {
            digit = lower(c) - 'a' + 10;
        } else {
            return std::nullopt;
        }
        if (digit >= radix) {
            return std::nullopt;
        }
        value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
        if (value > 0xFFFFFFFFFFull) {
            value = 0xFFFFFFFFFFull; // large enough to fail the range check below
        }
    }
    return value;
}

// The host's dot-separated parts, empty ones included ("a..b." gives "a", "", "b", "").
std::vector<std::string_view> dot_parts(std::string_view host) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto dot = host.find('.', start);
        parts.push_back(host.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    return parts;
}

bool ends_in_number(std::string_view host) {
    std::vector<std::string_view> parts = dot_parts(host);
    if (parts.back().empty()) {
        if (parts.size() == 1) {
            return false;
        }
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) {
        return true;
    }
    return ipv4_number(last).has_value();
}

std::array<std::uint8_t, 4> parse_ipv4(std::string_view host) {
    std::vector<std::string_view> parts = dot_parts(host);
    if (parts.size() > 1 && parts.back().empty()) {
        parts.pop_back();
    }
    if (parts.size() > 4) {
        throw UrlError("invalid IPv4 address");
    }
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = part.empty() ? std::nullopt : ipv4_number(part);
        if (!n) {
            throw UrlError("invalid IPv4 address");
        }
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) {
            throw UrlError("invalid IPv4 address");
        }
    }
    const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) {
        throw UrlError("invalid IPv4 address");
    }
    std::uint64_t value = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        value += numbers[i] << (8 * (3 - i));
    }
    return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

std::string ipv6_text(const std::array<std::uint8_t, 16>& bytes) {
    std::uint16_t pieces[8];
    for (int i = 0; i < 8; ++i) {
        pieces[i] = static_cast<std::uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    }
    int best = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        if (pieces[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && pieces[j] == 0) {
            ++j;
        }
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j;
    }
    std::string out;
    char buffer[8];
    for (int i = 0; i < 8; ++i) {
        if (i == best) {
            out += i == 0 ? "::" : ":";
            i += best_len - 1;
            continue;
        }
        std::snprintf(buffer, sizeof buffer, "%x", pieces[i]);
        out += buffer;
        if (i != 7) {
            out += ':';
        }
    }
    return out;
}

void parse_host(std::string_view input, Url& url) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']') {
            throw UrlError("invalid IPv6 address");
        }
        std::string inner(input.substr(1, input.size() - 2));
        in6_addr address{};
        if (inet_pton(AF_INET6, inner.c_str(), &address) != 1) {
            throw UrlError("invalid IPv6 address");
        }
        std::copy(address.s6_addr, address.s6_addr + 16, url.ip.begin());
        url.host_kind = Url::HostKind::Ipv6;
        url.host = "[" + ipv6_text(url.ip) + "]";
        return;
    }
    if (!url.special()) {
        url.host_kind = input.empty() ? Url::HostKind::None : Url::HostKind::Opaque;
        url.host = std::string(input);
        return;
    }
    std::string decoded = util::percent_decoded(input);
    std::string ascii;
    const bool plain = std::all_of(decoded.begin(), decoded.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (plain) {
        for (char c : decoded) {
            ascii += lower(c);
        }
    } else {
        char* out = nullptr;
        int rc = idn2_to_ascii_8z(decoded.c_str(), &out, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
        if (rc != IDN2_OK) {
            throw UrlError("invalid international domain name");
        }
        ascii = out;
        idn2_free(out);
        for (auto& c : ascii) {
            c = lower(c);
        }
    }
    if (ascii.empty()) {
        throw UrlError("empty host");
    }
    for (char c : ascii) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F ||
            std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos) {
            throw UrlError("invalid domain character");
        }
    }
    if (ends_in_number(ascii)) {
        auto bytes = parse_ipv4(ascii);
        std::copy(bytes.begin(), bytes.end(), url.ip.begin());
        url.host_kind = Url::HostKind::Ipv4;
        char buffer[20];
        std::snprintf(buffer, sizeof buffer, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
        url.host = buffer;
        return;
    }
    url.host_kind = Url::HostKind::Domain;
    url.host = ascii;
}

std::string normalise_path(std::string_view raw, bool special) {
    std::string path(raw);
    if (special) {
        std::replace(path.begin(), path.end(), '\\', '/');
    }
    if (path.empty()) {
        return special ? "/" : "";
    }
    // Resolve "." and ".." segments.
    std::vector<std::string> segments;
    std::size_t start = 1;
    while (true) {
        auto slash = path.find('/', start);
        std::string segment =
            path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        const bool last = slash == std::string::npos;
        if (segment == "." || segment == "%2e" || segment == "%2E") {
            if (last) {
                segments.emplace_back();
            }
        } else if (segment == ".." || segment == ".%2e" || segment == "%2e." ||
                   segment == "%2e%2e") {
            if (!segments.empty()) {
                segments.pop_back();
            }
            if (last) {
                segments.emplace_back();
            }
        } else {
            segments.push_back(encode(segment, "#?{}`"));
        }
        if (last) {
            break;
        }
        start = slash + 1;
    }
    std::string out;
    for (const auto& segment : segments) {
        out += "/" + segment;
    }
    return out.empty() ? "/" : out;
}

} // namespace

bool Url::special() const noexcept {
    return special_scheme(scheme);
}

std::optional<std::uint16_t> Url::default_port() const noexcept {
    if (scheme == "http" || scheme == "ws") {
        return 80;
    }
    if (scheme == "https" || scheme == "wss") {
        return 443;
    }
    if (scheme == "ftp") {
        return 21;
    }
    return std::nullopt;
}

std::uint16_t Url::port_or_default() const noexcept {
    return port ? *port : default_port().value_or(0);
}

std::string Url::serialize() const {
    std::string out = scheme + ":";
    if (host_kind != HostKind::None || special()) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) {
                out += ":" + password;
            }
            out += "@";
        }
        out += host;
        if (port) {
            out += ":" + std::to_string(*port);
        }
    }
    out += path;
    if (query) {
        out += "?" + *query;
    }
    if (fragment) {
        out += "#" + *fragment;
    }
    return out;
}

std::string Url::origin() const {
    std::string out = scheme + "://" + host;
    if (port) {
        out += ":" + std::to_string(*port);
    }
    return out;
}

Url parse_url(std::string_view text) {
    // Leading and trailing C0 controls and spaces go; tabs and line breaks go everywhere.
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) {
        text.remove_prefix(1);
    }
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) {
        text.remove_suffix(1);
    }
    std::string input;
    for (char c : text) {
        if (c != '\t' && c != '\n' && c != '\r') {
            input += c;
        }
    }
    Url url;
    std::size_t i = 0;
    if (input.empty() || !is_alpha(input[0])) {
        throw UrlError("relative URL without a base");
    }
    while (i < input.size() && (is_alpha(input[i]) || is_digit(input[i]) || input[i] == '+' ||
                                input[i] == '-' || input[i] == '.')) {
        url.scheme += lower(input[i]);
        ++i;
    }
    if (i >= input.size() || input[i] != ':') {
        throw UrlError("relative URL without a base");
    }
    std::string_view rest = std::string_view(input).substr(i + 1);
    const bool special = url.special();
    auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };
    bool has_authority = false;
    if (special) {
        while (!rest.empty() && is_slash(rest.front())) {
            rest.remove_prefix(1);
        }
        has_authority = true;
    } else if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        has_authority = true;
    }
    // Fragment and query first, from the end.
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        url.fragment = encode(rest.substr(hash + 1), "`");
        rest = rest.substr(0, hash);
    }
    if (auto q = rest.find('?'); q != std::string_view::npos) {
        url.query = encode(rest.substr(q + 1), special ? "'" : "");
        rest = rest.substr(0, q);
    }
    if (has_authority) {
        std::size_t end = 0;
        while (end < rest.size() && !is_slash(rest[end])) {
            ++end;
        }
        std::string_view authority = rest.substr(0, end);
        rest.remove_prefix(end);
        if (auto at = authority.rfind('@'); at != std::string_view::npos) {
            std::string_view userinfo = authority.substr(0, at);
            authority.remove_prefix(at + 1);
            auto colon = userinfo.find(':');
            url.username = encode(userinfo.substr(0, colon), "/:;=@[\\]^|");
            if (colon != std::string_view::npos) {
                url.password = encode(userinfo.substr(colon + 1), "/:;=@[\\]^|");
            }
            if (authority.empty()) {
                throw UrlError("empty host");
            }
        }
        std::string_view host = authority;
        std::optional<std::string_view> port_text;
        std::size_t bracket = authority.find(']');
        std::size_t colon = authority.find(':', bracket == std::string_view::npos ? 0 : bracket);
        if (colon != std::string_view::npos) {
            host = authority.substr(0, colon);
            port_text = authority.substr(colon + 1);
        }
        if (host.empty() && special && url.scheme != "file") {
            throw UrlError("empty host");
        }
        parse_host(host, url);
        if (port_text && !port_text->empty()) {
            std::uint32_t port = 0;
            for (char c : *port_text) {
                if (!is_digit(c)) {
                    throw UrlError("invalid port number");
                }
                port = port * 10 + static_cast<std::uint32_t>(c - '0');
                if (port > 65535) {
                    throw UrlError("invalid port number");
                }
            }
            if (url.default_port() != port) {
                url.port = static_cast<std::uint16_t>(port);
            }
        }
    }
    url.path = has_authority || special ? normalise_path(rest, special) : std::string(rest);
    return url;
}

Url parse_url(std::string_view text, const Url& base) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) {
        text.remove_prefix(1);
    }
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) {
        text.remove_suffix(1);
    }
    std::string input;
    for (char c : text) {
        if (c != '\t' && c != '\n' && c != '\r') {
            input += c;
        }
    }
    // A scheme of its own: absolute, unless it is the base's special scheme followed by no
    // slash ("http:page" is relative to an http base).
    std::size_t i = 0;
    if (!input.empty() && is_alpha(input[0])) {
        while (i < input.size() && (is_alpha(input[i]) || is_digit(input[i]) || input[i] == '+' ||
                                    input[i] == '-' || input[i] == '.')) {
            ++i;
        }
        if (i < input.size() && input[i] == ':') {
            std::string scheme;
            for (std::size_t k = 0; k < i; ++k) {
                scheme += lower(input[k]);
            }
            const std::string_view after = std::string_view(input).substr(i + 1);
            const bool slash = !after.empty() && (after.front() == '/' || after.front() == '\\');
            if (scheme != base.scheme || !base.special() || slash) {
                return parse_url(input);
            }
            input.erase(0, i + 1);
        }
    }
    if (!base.special()) {
        throw UrlError("relative URL without a base");
    }
    auto is_slash = [](char c) { return c == '/' || c == '\\'; };
    if (input.size() >= 2 && is_slash(input[0]) && is_slash(input[1])) {
        return parse_url(base.scheme + ":" + input);
    }
    Url prefix = base;
    prefix.path.clear();
    prefix.query.reset();
    prefix.fragment.reset();
    const std::string authority = prefix.serialize();
    if (!input.empty() && is_slash(input[0])) {
        return parse_url(authority + input);
    }
    const std::string query = base.query ? "?" + *base.query : "";
    if (input.empty()) {
        return parse_url(authority + base.path + query);
    }
    if (input[0] == '?') {
        return parse_url(authority + base.path + input);
    }
    if (input[0] == '#') {
        return parse_url(authority + base.path + query + input);
    }
    const auto slash = base.path.rfind('/');
    const std::string folder = slash == std::string::npos ? "/" : base.path.substr(0, slash + 1);
    return parse_url(authority + folder + input);
}

bool is_localhost(const Url& url) noexcept {
    switch (url.host_kind) {
    case Url::HostKind::Domain:
        return url.host == "localhost";
    case Url::HostKind::Ipv4:
        return url.ip[0] == 127;
    case Url::HostKind::Ipv6: {
        for (int i = 0; i < 15; ++i) {
            if (url.ip[static_cast<std::size_t>(i)] != 0) {
                return false;
            }
        }
        return url.ip[15] == 1;
    }
    default:
        return false;
    }
}

} // namespace tarnwick::config
