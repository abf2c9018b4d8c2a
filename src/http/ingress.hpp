#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "http/message.hpp"

// The Home Assistant ingress: a proxy that forwards browsers to the server under a path prefix
// of its own ("/api/hassio_ingress/" and a token), announced in `x-ingress-path`. Requests reach
// the server through a second listener that admits only the proxy's addresses; each of them
// must name an acceptable prefix, which then travels with the request (`IngressPath`).
namespace tarnwick::http {

inline constexpr std::string_view ingress_log_target = "tarnwick_server::http::ingress";
inline constexpr std::string_view ingress_prefix_root = "/api/hassio_ingress/";

// The prefix when the text is "/api/hassio_ingress/" followed by 1 to 128 letters, digits,
// "-" or "_" (so never a trailing "/"); nothing otherwise.
std::optional<IngressPath> valid_ingress_prefix(std::string_view text);

// The prefix the first `x-ingress-path` header names, when it is visible ASCII and valid.
std::optional<IngressPath> ingress_header_prefix(const Headers& headers);

// The prefix the ingress layer attached to the request; nothing on the main listener.
std::optional<IngressPath> request_ingress_prefix(const Request& request);

// The ingress layer's answer for a request naming no acceptable prefix, or nothing after
// attaching the prefix to the request.
std::optional<Response> require_ingress_prefix(Request& request);

// Whether a peer may connect: an IPv4-mapped IPv6 peer counts as its IPv4 address, and IPv4
// peers are compared with IPv4 networks only, IPv6 peers with IPv6 networks only.
bool ingress_admits(const std::vector<config::IpNetwork>& peers, bool v6,
                    const std::array<std::uint8_t, 16>& address);

} // namespace tarnwick::http
