#include "http/webui.hpp"

#include <algorithm>
#include <cstring>

#include "http/api_error.hpp"
#include "http/ingress.hpp"
#include "http/security_headers.hpp"
#include "util/text.hpp"

namespace tarnwick::http::webui {

namespace {

constexpr std::string_view immutable = "public, max-age=31536000, immutable";

std::string utf8_lossy(std::string_view bytes) {
    if (util::text::is_valid_utf8(bytes)) {
        return std::string(bytes);
    }
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        util::text::append_utf8(out, util::text::next_char(bytes, at));
    }
    return out;
}

bool reserved(std::string_view path) {
    return path.starts_with("api/") || path.starts_with("rest/") || path.starts_with("share/") ||
           path == "health" || path == "ready" || path == "reference" || path == "openapi.json";
}

// Files the client asks for by name whose absence must not be answered with the page.
bool well_known(std::string_view path) {
    return path == "favicon.ico" || path == "favicon.svg" || path == "manifest.webmanifest" ||
           path == "apple-touch-icon.png" || path == "sw.js" || path.starts_with("icons/") ||
           path.starts_with("brand/");
}

} // namespace

Response html_response(std::string body) {
    Response response(200);
    response.headers.set("content-type", "text/html; charset=utf-8");
    response.headers.set("cache-control", "no-cache");
    response.body = std::move(body);
    return response;
}

WebClient::WebClient(std::span<const util::EmbeddedFile> files) : files_(files) {
    if (const auto* index = embedded_file("index.html")) {
        has_index_ = true;
        index_html_ = utf8_lossy(index->text());
    }
}

const util::EmbeddedFile* WebClient::embedded_file(std::string_view path) const {
    std::string wanted(path);
    std::replace(wanted.begin(), wanted.end(), '\\', '/');
    const auto found = std::lower_bound(
        files_.begin(), files_.end(), wanted,
        [](const util::EmbeddedFile& file, const std::string& key) { return file.name < key; });
    // Names compare as bytes: std::string's ordering is that of unsigned char.
    if (found == files_.end() || found->name != wanted) {
        return nullptr;
    }
    return &*found;
}

std::optional<Response> WebClient::asset_response(std::string_view path) const {
    const auto* file = embedded_file(path);
    if (file == nullptr) {
        return std::nullopt;
    }
    Response response(200);
    const std::string_view type = file->media_type ? file->media_type : "";
    response.headers.set("content-type", !type.empty() && valid_header_value(type)
                                             ? std::string(type)
                                             : "application/octet-stream");
    const bool hashed = path.size() >= 7 && path.starts_with("assets/");
    response.headers.set("cache-control", std::string(hashed ? immutable : "no-cache"));
    response.body = std::string(file->text());
    return response;
}

std::pair<Response, std::string> WebClient::serve(std::string_view path, std::string_view prefix) {
    if (reserved(path)) {
        return {not_found_response(), bundle_csp()};
    }
    if (path != "index.html") {
        if (auto asset = asset_response(path)) {
            return {std::move(*asset), bundle_csp()};
        }
        if (well_known(path)) {
            return {not_found_response(), bundle_csp()};
        }
    }
    if (!has_index_) {
        return {web_client_unavailable_response(), bundle_csp()};
    }
    const auto shell = prefix.empty() ? root_shell() : prefixed_shell(prefix);
    return {html_response(shell->html), shell->csp};
}

Response WebClient::fallback(const Request& request) {
    const auto prefix = ingress::request_prefix(request);
    std::string_view path = request.path;
    while (!path.empty() && path.front() == '/') {
        path.remove_prefix(1);
    }
    auto [response, csp] = serve(path, prefix ? std::string_view(**prefix) : std::string_view());
    security_headers::apply_page_headers(response.headers, std::move(csp));
    return std::move(response);
}

Response WebClient::index() {
    Response response =
        has_index_ ? html_response(root_shell()->html) : web_client_unavailable_response();
    response.headers.set("content-security-policy", share_page_csp());
    return response;
}

std::shared_ptr<const ShellPage> WebClient::root_shell() {
    std::call_once(root_once_, [this] { root_ = shell_page(index_html_, ""); });
    return root_;
}

std::shared_ptr<const ShellPage> WebClient::prefixed_shell(std::string_view prefix) {
    std::lock_guard lock(cache_mutex_);
    const std::string key(prefix);
    if (const auto found = cache_.find(key); found != cache_.end()) {
        return found->second;
    }
    // Built under the lock, so a prefix is never built twice; a new prefix beyond the bound
    // starts the cache afresh (shells already handed out stay valid).
    auto shell = shell_page(index_html_, prefix);
    if (cache_.size() >= shell_cache_limit) {
        cache_.clear();
    }
    cache_.emplace(key, shell);
    return shell;
}

std::size_t WebClient::cached_shells() {
    std::lock_guard lock(cache_mutex_);
    return cache_.size();
}

const std::string& WebClient::bundle_csp() {
    std::call_once(bundle_once_, [this] {
        bundle_csp_ = security_headers::policy_header_value(
            security_headers::page_csp(index_html_, "'self'"));
    });
    return bundle_csp_;
}

const std::string& WebClient::share_page_csp() {
    std::call_once(share_once_, [this] {
        share_csp_ = security_headers::policy_header_value(
            security_headers::page_csp(root_shell()->html, "'none'"));
    });
    return share_csp_;
}

} // namespace tarnwick::http::webui
