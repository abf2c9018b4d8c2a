#include "http/shell.hpp"

#include "http/security_headers.hpp"

namespace tarnwick::http {

namespace {

constexpr std::string_view base_meta = "name=\"tarnwick-base\" content=\"\"";
constexpr std::string_view manifest_link = "<link rel=\"manifest\"";

// Rewrites every double-quoted src or href value that starts with "./" or a single "/".
std::string rewrite_references(std::string_view index, std::string_view base, std::size_t reserve) {
    std::string out;
    out.reserve(reserve);
    std::size_t at = 0;
    while (true) {
        const auto src = index.find("src=\"", at);
        const auto href = index.find("href=\"", at);
        const auto src_value = src == std::string_view::npos ? src : src + 5;
        const auto href_value = href == std::string_view::npos ? href : href + 6;
        const auto value = std::min(src_value, href_value);
        if (value == std::string_view::npos) {
            out += index.substr(at);
            return out;
        }
        const auto rest = index.substr(value);
        std::size_t replaced = 0;
        if (rest.starts_with("./")) {
            replaced = 2;
        } else if (rest.starts_with("/") && !rest.starts_with("//")) {
            replaced = 1;
        }
        out += index.substr(at, value - at);
        if (replaced != 0) {
            out += base;
        }
        at = value + replaced;
    }
}

} // namespace

std::shared_ptr<const ShellPage> shell_page(std::string_view index, std::string_view prefix) {
    const std::string base = std::string(prefix) + "/";
    std::string html = rewrite_references(index, base, index.size() + 16 * prefix.size());
    if (!prefix.empty()) {
        if (const auto meta = html.find(base_meta); meta != std::string::npos) {
            html.insert(meta + base_meta.size() - 1, prefix);
        }
        if (const auto link = html.find(manifest_link); link != std::string::npos) {
            if (const auto end = html.find('>', link); end != std::string::npos) {
                html.erase(link, end - link + 1);
            }
        }
    }
    auto page = std::make_shared<ShellPage>();
    page->csp = policy_header_value(page_csp(html, "'self'"));
    page->html = std::move(html);
    return page;
}

} // namespace tarnwick::http
