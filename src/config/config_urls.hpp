#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// Absolute URLs as browsers read them (the WHATWG rules for the special schemes): host names are
// lowered and IDNA-encoded, IPv4 numbers normalised, default ports dropped. The settings that hold
// addresses (public URL, destinations, update URL, issuer) read them through here.
namespace tarnwick::config {

// A URL that cannot be read; the text is the reason ("relative URL without a base", "empty host",
// "invalid port number", ...).
class UrlError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Url {
    enum class HostKind { None, Domain, Ipv4, Ipv6, Opaque };

    std::string scheme; // lower case
    std::string username;
    std::string password;
    HostKind host_kind = HostKind::None;
    std::string host;                  // as written: lower-case ASCII domain, dotted IPv4, "[v6]"
    std::array<std::uint8_t, 16> ip{}; // Ipv4: the first four bytes; Ipv6: all sixteen
    std::optional<std::uint16_t> port; // none when absent or the scheme's default
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool special() const noexcept;
    // The scheme's default port: 80 for http and ws, 443 for https and wss, 21 for ftp.
    std::optional<std::uint16_t> default_port() const noexcept;
    std::uint16_t port_or_default() const noexcept;
    // The whole URL as the parser writes it.
    std::string serialize() const;
    // scheme "://" host [":" port]: no trailing "/".
    std::string origin() const;
};

// Parses an absolute URL; throws UrlError.
Url parse_url(std::string_view text);

// Parses a URL reference against a base, as a browser follows a link or a redirect: an absolute
// URL stands alone; "//host/p", "/p", "p", "?q" and "#f" take what they lack from `base`.
// Throws UrlError (also for a relative reference against a base that is not special).
Url parse_url(std::string_view text, const Url& base);

// True when the host is "localhost" (any case), an IPv4 address in 127.0.0.0/8 or ::1.
bool is_localhost(const Url& url) noexcept;

} // namespace tarnwick::config
