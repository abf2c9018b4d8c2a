#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "http/message.hpp"
#include "http/shell.hpp"
#include "util/embedded_file.hpp"

// The single-page web client carried in the executable: its files, and its shell page on every
// path no route claims (adapted to the ingress prefix the request came through), each with the
// page security headers. Paths reserved for the server's own routes get the JSON 404 instead,
// but for a browser's page load under /share/, which gets the share page's 404.
namespace tarnwick::http {

// Whether an `accept` line names "text/html" (ASCII case ignored) with a quality above 0.
bool accepts_html(const Headers& headers);

// The web client built into this executable: the files of the web client's build (web/),
// sorted by path; empty in a build without it (TARNWICK_WEB=OFF).
std::span<const util::EmbeddedFile> embedded_web_files();

// One answer's bytes in each coding, made once: the plain text, and its gzip and brotli forms
// when they are smaller (null otherwise), with the plain form's entity tag.
struct EncodedForms {
    std::shared_ptr<const std::string> plain;
    std::shared_ptr<const std::string> gzip;
    std::shared_ptr<const std::string> brotli;
    std::string tag;      // the tag's text without quotes; each coding's entity tag is made from it
    bool codable = false; // a type the server compresses: the answer varies by accept-encoding
};

// The forms of a text the server made itself (a shell page), compressed here at the highest
// levels.
std::shared_ptr<const EncodedForms> encode_forms(std::string text);

class WebClient {
public:
    // `files` sorted by path in byte order, each with its media type; they outlive the client.
    explicit WebClient(std::span<const util::EmbeddedFile> files);
    WebClient(const WebClient&) = delete;
    WebClient& operator=(const WebClient&) = delete;

    // The stored file at exactly that path ("\" read as "/"), or nothing.
    const util::EmbeddedFile* embedded_file(std::string_view path) const;
    // The stored index page as UTF-8 (invalid sequences replaced); empty when there is none.
    const std::string& index_html() const noexcept { return index_html_; }
    bool has_index() const noexcept { return has_index_; }

    // A stored file with its media type and cache lifetime, or nothing. With the request's
    // headers, in the coding they negotiate (the form the build made, sent with its length),
    // or 304 when their `if-none-match` names its entity tag; without, the plain bytes.
    std::optional<Response> asset_response(std::string_view path,
                                           const Headers* request_headers = nullptr) const;

    // The answer for a path without its leading "/" under a prefix (empty when none), and the
    // content-security-policy to put on it; the request's headers choose the coding, as above.
    std::pair<Response, std::string> serve(std::string_view path, std::string_view prefix,
                                           const Headers* request_headers = nullptr);

    // The router's fallback: every method on every path no route claims. A GET or HEAD under
    // /share/ that no share route claims, asked for as a page, is the share page's 404 (the
    // client then says that the link leads to no share).
    Response fallback(const Request& request);

    // The public share page: the root shell (never an ingress shell) under the share policy;
    // the share routes' own middleware adds the other strict headers.
    Response index();

    // The shell of the empty prefix, built on first use.
    std::shared_ptr<const ShellPage> root_shell();
    // The shell of an ingress prefix from the bounded cache.
    std::shared_ptr<const ShellPage> prefixed_shell(std::string_view prefix);
    std::size_t cached_shells();

    // The policy of the files and JSON 404s: that of the stored index page.
    const std::string& bundle_csp();
    // The policy of the share page: that of the root shell, framed by nobody.
    const std::string& share_page_csp();

    static constexpr std::size_t shell_cache_limit = 8;

private:
    struct Shell {
        std::shared_ptr<const ShellPage> page;
        std::shared_ptr<const EncodedForms> forms;
    };
    const Shell& root();
    Shell prefixed(std::string_view prefix);

    std::span<const util::EmbeddedFile> files_;
    // The forms of each file, in the order of `files_`.
    std::vector<EncodedForms> forms_;
    std::string index_html_;
    bool has_index_ = false;

    std::once_flag root_once_;
    Shell root_;
    std::once_flag bundle_once_;
    std::string bundle_csp_;
    std::once_flag share_once_;
    std::string share_csp_;
    std::mutex cache_mutex_;
    std::unordered_map<std::string, Shell> cache_;
};

// The answer of the shell page: 200, HTML, revalidated on every use.
Response html_response(std::string body);

} // namespace tarnwick::http
