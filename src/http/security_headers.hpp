#pragma once

#include <string>
#include <string_view>

#include "http/message.hpp"

// The response headers that protect the server's HTML pages and their files in a browser: a
// page's Content-Security-Policy, computed from the page itself so that its own inline scripts
// and styles are allowed by digest and nothing else inline is, and the fixed companions.
namespace tarnwick::http {

// The policy of the API reference page (its viewer injects styles at run time).
inline constexpr std::string_view reference_page_policy =
    "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' "
    "data: blob:; font-src 'self' data:; connect-src 'self'; worker-src 'self' blob:; "
    "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'self'";
// The policy of a script file: it loads nothing and is framed by nobody.
inline constexpr std::string_view script_file_policy = "default-src 'none'; frame-ancestors 'none'";

// The digest sources (" 'sha256-...'") of the page's inline elements of `tag` ("script" or
// "style"), in page order; empty when there are none. The scan is textual and byte-exact: an
// element with "src=" anywhere in its attribute text is external and adds nothing.
std::string inline_element_digests(std::string_view html, std::string_view tag);

// The policy of a page: its own inline scripts and styles allowed by digest; `frame_ancestors`
// is "'self'" or "'none'".
std::string page_csp(std::string_view html, std::string_view frame_ancestors);

// The policy as a header value; "default-src 'none'" when it holds a byte no header value may.
std::string policy_header_value(std::string policy);

// Puts the policy and the companions of the server's pages on a response, replacing what is
// there: nosniff, same-origin referrer, same-origin framing.
void apply_page_headers(Headers& headers, std::string csp);

// The stricter headers of the public share pages and their files: a handler's own policy is
// kept (else "frame-ancestors 'none'"); no referrer and no framing at all.
void apply_strict_headers(Response& response);

} // namespace tarnwick::http
