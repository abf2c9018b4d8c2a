#include "http/security_headers.hpp"

#include "auth/security.hpp"
#include "util/base64url.hpp"

namespace tarnwick::http {

namespace {

bool tag_name_ends(char c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '>';
}

// Standard base64 with its "=" padding, as hash sources are written.
std::string padded_base64(std::span<const std::uint8_t> bytes) {
    std::string text = util::base64_encode(bytes);
    while (text.size() % 4 != 0) {
        text += '=';
    }
    return text;
}

} // namespace

std::string inline_element_digests(std::string_view html, std::string_view tag) {
    const std::string open = "<" + std::string(tag);
    const std::string close = "</" + std::string(tag) + ">";
    std::string sources;
    std::size_t at = 0;
    while (true) {
        const auto start = html.find(open, at);
        if (start == std::string_view::npos) {
            break;
        }
        const auto after_name = start + open.size();
        if (after_name >= html.size() || !tag_name_ends(html[after_name])) {
            at = after_name; // a longer tag name such as "scripts"
            continue;
        }
        const auto tag_end = html.find('>', after_name);
        if (tag_end == std::string_view::npos) {
            break;
        }
        const auto closing = html.find(close, tag_end + 1);
        if (closing == std::string_view::npos) {
            break;
        }
        at = closing + close.size();
        const auto attributes = html.substr(after_name, tag_end - after_name);
        if (attributes.find("src=") != std::string_view::npos) {
            continue;
        }
        const auto content = html.substr(tag_end + 1, closing - tag_end - 1);
        const auto digest = auth::sha256(content);
        sources += " 'sha256-";
        sources += padded_base64(digest);
        sources += '\'';
    }
    return sources;
}

std::string page_csp(std::string_view html, std::string_view frame_ancestors) {
    std::string policy = "default-src 'self'; script-src 'self'";
    policy += inline_element_digests(html, "script");
    policy += "; style-src 'self'";
    policy += inline_element_digests(html, "style");
    policy += "; img-src 'self' data: blob:; media-src 'self' blob: http: https:; font-src 'self' "
              "data:; connect-src 'self'; worker-src 'self'; object-src 'none'; base-uri 'none'; "
              "form-action 'self'; frame-ancestors ";
    policy += frame_ancestors;
    return policy;
}

std::string policy_header_value(std::string policy) {
    if (!valid_header_value(policy)) {
        return "default-src 'none'";
    }
    return policy;
}

void apply_page_headers(Headers& headers, std::string csp) {
    headers.set("content-security-policy", std::move(csp));
    headers.set("x-content-type-options", "nosniff");
    headers.set("referrer-policy", "same-origin");
    headers.set("x-frame-options", "SAMEORIGIN");
}

void apply_strict_headers(Response& response) {
    if (!response.headers.contains("content-security-policy")) {
        response.headers.set("content-security-policy", "frame-ancestors 'none'");
    }
    response.headers.set("x-content-type-options", "nosniff");
    response.headers.set("referrer-policy", "no-referrer");
    response.headers.set("x-frame-options", "DENY");
}

} // namespace tarnwick::http
