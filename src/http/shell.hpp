#pragma once

#include <memory>
#include <string>
#include <string_view>

// The web client's shell page: its stored index page adapted to the path the browser reached it
// under (the root, or an ingress prefix), with the policy of exactly that text.
namespace tarnwick::http {

struct ShellPage {
    std::string html;
    std::string csp; // the page's content-security-policy header value, frame-ancestors 'self'
};

// Points the page's root-relative `src="..."`/`href="..."` values (and "./" ones) at the
// prefix, writes the prefix into the base-path meta element, and with a prefix drops the web
// manifest link (the proxy does not serve it). `prefix` is empty or a valid ingress prefix.
std::shared_ptr<const ShellPage> shell_page(std::string_view index, std::string_view prefix);

} // namespace tarnwick::http
