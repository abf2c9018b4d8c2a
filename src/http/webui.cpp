#include "http/webui.hpp"

#include <brotli/encode.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <system_error>

#include "core/ascii.hpp"
#include "http/api_error.hpp"
#include "http/encoded_body.hpp"
#include "http/etag_match.hpp"
#include "http/ingress.hpp"
#include "http/layers.hpp"
#include "http/security_headers.hpp"
#include "util/text.hpp"

namespace tarnwick::http {

namespace {

constexpr std::string_view immutable = "public, max-age=31536000, immutable";

std::string utf8_lossy(std::string_view bytes) {
    if (util::is_valid_utf8(bytes)) {
        return std::string(bytes);
    }
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        util::append_utf8(out, util::next_char(bytes, at));
    }
    return out;
}

std::string_view trim_space(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// Calls `each` with every piece of the text between separators, trimmed.
template <class Each>
void for_each_item(std::string_view text, char separator, Each&& each) {
    while (true) {
        const auto cut = text.find(separator);
        each(trim_space(text.substr(0, cut)));
        if (cut == std::string_view::npos) {
            return;
        }
        text.remove_prefix(cut + 1);
    }
}

// Whether a media range item counts: it has no quality, a quality that does not read as a
// number, or one above 0.
bool item_counts(std::string_view parameters) {
    bool counts = true;
    for_each_item(parameters, ';', [&](std::string_view piece) {
        if (!piece.starts_with("q=")) {
            return;
        }
        const auto number = piece.substr(2);
        double q = 0;
        const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), q);
        if (ec == std::errc() && end == number.data() + number.size() && !number.empty() &&
            !(q > 0)) {
            counts = false;
        }
    });
    return counts;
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

constexpr std::string_view html_type = "text/html; charset=utf-8";

// The types the compression layer would compress: all but raster images.
bool codable_type(std::string_view type) {
    return !type.starts_with("image/") || type.starts_with("image/svg+xml");
}

std::string hex_of(const unsigned char* bytes, std::size_t count) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0f];
    }
    return out;
}

// A tag for bytes the build gave no digest (a shell page, a table made by hand).
std::string tag_of_text(std::string_view text) {
    const std::size_t hash = std::hash<std::string_view>{}(text);
    unsigned char bytes[sizeof hash];
    std::memcpy(bytes, &hash, sizeof hash);
    return hex_of(bytes, sizeof hash) + "-" + std::to_string(text.size());
}

std::shared_ptr<const std::string> smaller_form(std::string form, std::size_t plain_size) {
    if (form.empty() || form.size() >= plain_size) {
        return nullptr;
    }
    return std::make_shared<const std::string>(std::move(form));
}

std::string gzip_best(std::string_view text) {
    z_stream stream{};
    // windowBits 15 + 16 asks zlib for the gzip wrapper.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        throw std::runtime_error("gzip encoder initialisation failed");
    }
    std::string out(deflateBound(&stream, text.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (status != Z_STREAM_END) {
        throw std::runtime_error("gzip encoding failed");
    }
    return out;
}

std::string brotli_best(std::string_view text) {
    std::size_t size = BrotliEncoderMaxCompressedSize(text.size());
    if (size == 0) {
        return {};
    }
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                               text.size(), reinterpret_cast<const uint8_t*>(text.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
        throw std::runtime_error("brotli encoding failed");
    }
    out.resize(size);
    return out;
}

EncodedForms file_forms(const util::EmbeddedFile& file) {
    EncodedForms forms;
    forms.plain = std::make_shared<const std::string>(file.text());
    if (file.gzip != nullptr && file.gzip_size < file.size) {
        forms.gzip = std::make_shared<const std::string>(file.gzip_text());
    }
    if (file.brotli != nullptr && file.brotli_size < file.size) {
        forms.brotli = std::make_shared<const std::string>(file.brotli_text());
    }
    forms.tag = file.sha256 != nullptr ? hex_of(file.sha256, 16) : tag_of_text(file.text());
    forms.codable = codable_type(file.media_type ? file.media_type : "");
    return forms;
}

// The answer of one set of forms: the coding the request negotiates among the forms there are
// (br where it weighs br at least as high as gzip, else gzip, else the plain bytes), sent as it
// is with its length, its own entity tag and `vary`; 304 when the request already holds it.
Response forms_response(const EncodedForms& forms, std::string_view type,
                        std::string_view cache_control, const Headers* request_headers) {
    Coding coding = Coding::Identity;
    if (request_headers != nullptr && forms.codable) {
        const auto negotiation = negotiate_encoding(request_headers->get_all("accept-encoding"));
        if (negotiation.coding == Coding::Brotli && forms.brotli) {
            coding = Coding::Brotli;
        } else if (negotiation.gzip_acceptable && forms.gzip) {
            coding = Coding::Gzip;
        }
    }
    const std::string_view suffix = coding == Coding::Brotli ? "-br"
                                    : coding == Coding::Gzip ? "-gzip"
                                                             : "";
    std::string etag;
    etag.reserve(forms.tag.size() + suffix.size() + 2);
    etag.append("\"").append(forms.tag).append(suffix).append("\"");
    const bool held =
        request_headers != nullptr &&
        if_none_match_lists(*request_headers, etag, {.weak_matches = true, .star_matches = true});
    Response response(held ? 304 : 200);
    response.headers.set("content-type", std::string(type));
    response.headers.set("cache-control", std::string(cache_control));
    response.headers.set("etag", etag);
    if (forms.codable) {
        response.headers.set("vary", "accept-encoding");
    }
    if (held) {
        return response;
    }
    if (coding == Coding::Identity) {
        response.shared_body = forms.plain;
        // Sent as it is: no form the build made is smaller, or none is accepted.
        mark_encoded(response, Coding::Identity);
    } else {
        response.shared_body = coding == Coding::Brotli ? forms.brotli : forms.gzip;
        response.headers.set("content-encoding", coding == Coding::Brotli ? "br" : "gzip");
    }
    return response;
}

} // namespace

std::shared_ptr<const EncodedForms> encode_forms(std::string text) {
    auto forms = std::make_shared<EncodedForms>();
    forms->tag = tag_of_text(text);
    forms->codable = true;
    forms->gzip = smaller_form(gzip_best(text), text.size());
    forms->brotli = smaller_form(brotli_best(text), text.size());
    forms->plain = std::make_shared<const std::string>(std::move(text));
    return forms;
}

Response html_response(std::string body) {
    Response response(200);
    response.headers.set("content-type", std::string(html_type));
    response.headers.set("cache-control", "no-cache");
    response.body = std::move(body);
    return response;
}

WebClient::WebClient(std::span<const util::EmbeddedFile> files) : files_(files) {
    forms_.reserve(files_.size());
    for (const auto& file : files_) {
        forms_.push_back(file_forms(file));
    }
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

bool accepts_html(const Headers& headers) {
    for (const auto line : headers.get_all("accept")) {
        if (!visible_ascii(line)) {
            continue;
        }
        bool found = false;
        for_each_item(line, ',', [&](std::string_view item) {
            const auto semicolon = item.find(';');
            const auto range = trim_space(item.substr(0, semicolon));
            const auto parameters = semicolon == std::string_view::npos
                                        ? std::string_view()
                                        : item.substr(semicolon + 1);
            if (core::ascii::iequals(range, "text/html") && item_counts(parameters)) {
                found = true;
            }
        });
        if (found) {
            return true;
        }
    }
    return false;
}

std::optional<Response> WebClient::asset_response(std::string_view path,
                                                  const Headers* request_headers) const {
    const auto* file = embedded_file(path);
    if (file == nullptr) {
        return std::nullopt;
    }
    const std::string_view type = file->media_type ? file->media_type : "";
    const bool hashed = path.size() >= 7 && path.starts_with("assets/");
    return forms_response(forms_[static_cast<std::size_t>(file - files_.data())],
                          !type.empty() && valid_header_value(type) ? type
                                                                    : "application/octet-stream",
                          hashed ? immutable : "no-cache", request_headers);
}

std::pair<Response, std::string> WebClient::serve(std::string_view path, std::string_view prefix,
                                                  const Headers* request_headers) {
    if (reserved(path)) {
        return {not_found_response(), bundle_csp()};
    }
    if (path != "index.html") {
        if (auto asset = asset_response(path, request_headers)) {
            return {std::move(*asset), bundle_csp()};
        }
        if (well_known(path)) {
            return {not_found_response(), bundle_csp()};
        }
    }
    if (!has_index_) {
        return {web_client_unavailable_response(), bundle_csp()};
    }
    const Shell shell = prefix.empty() ? root() : prefixed(prefix);
    return {forms_response(*shell.forms, html_type, "no-cache", request_headers), shell.page->csp};
}

Response WebClient::fallback(const Request& request) {
    const auto prefix = request_ingress_prefix(request);
    std::string_view path = request.path;
    while (!path.empty() && path.front() == '/') {
        path.remove_prefix(1);
    }
    // A share link cut short or run on names no share: a browser opening it gets the page that
    // says so, as for a share that is gone, rather than the API's refusal.
    if (path.starts_with("share/") && (request.method == "GET" || request.method == "HEAD") &&
        (request.method == "HEAD" || accepts_html(request.headers))) {
        Response page = index();
        if (page.status == 200) {
            page.status = 404;
        }
        page.headers.set("vary", "accept");
        page.headers.set("cache-control", "no-store");
        apply_strict_headers(page);
        return page;
    }
    auto [response, csp] =
        serve(path, prefix ? std::string_view(**prefix) : std::string_view(), &request.headers);
    apply_page_headers(response.headers, std::move(csp));
    return std::move(response);
}

Response WebClient::index() {
    Response response =
        has_index_ ? html_response(root_shell()->html) : web_client_unavailable_response();
    response.headers.set("content-security-policy", share_page_csp());
    return response;
}

const WebClient::Shell& WebClient::root() {
    std::call_once(root_once_, [this] {
        root_.page = shell_page(index_html_, "");
        // The root shell is most often the built page itself: its forms are the build's.
        const auto* index = embedded_file("index.html");
        if (index != nullptr && index->text() == root_.page->html) {
            root_.forms = std::make_shared<const EncodedForms>(
                forms_[static_cast<std::size_t>(index - files_.data())]);
        } else {
            root_.forms = encode_forms(root_.page->html);
        }
    });
    return root_;
}

WebClient::Shell WebClient::prefixed(std::string_view prefix) {
    std::lock_guard lock(cache_mutex_);
    const std::string key(prefix);
    if (const auto found = cache_.find(key); found != cache_.end()) {
        return found->second;
    }
    // Built (and compressed) under the lock, so a prefix is never built twice; a new prefix
    // beyond the bound starts the cache afresh (shells already handed out stay valid).
    Shell shell;
    shell.page = shell_page(index_html_, prefix);
    shell.forms = encode_forms(shell.page->html);
    if (cache_.size() >= shell_cache_limit) {
        cache_.clear();
    }
    cache_.emplace(key, shell);
    return shell;
}

std::shared_ptr<const ShellPage> WebClient::root_shell() {
    return root().page;
}

std::shared_ptr<const ShellPage> WebClient::prefixed_shell(std::string_view prefix) {
    return prefixed(prefix).page;
}

std::size_t WebClient::cached_shells() {
    std::lock_guard lock(cache_mutex_);
    return cache_.size();
}

const std::string& WebClient::bundle_csp() {
    std::call_once(bundle_once_,
                   [this] { bundle_csp_ = policy_header_value(page_csp(index_html_, "'self'")); });
    return bundle_csp_;
}

const std::string& WebClient::share_page_csp() {
    std::call_once(share_once_, [this] {
        share_csp_ = policy_header_value(page_csp(root_shell()->html, "'none'"));
    });
    return share_csp_;
}

} // namespace tarnwick::http
