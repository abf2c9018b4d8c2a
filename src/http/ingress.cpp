#include "http/ingress.hpp"

#include <algorithm>

#include "http/api_error.hpp"

namespace tarnwick::http {

namespace {

bool token_byte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

} // namespace

std::optional<IngressPath> valid_ingress_prefix(std::string_view text) {
    if (text.size() < ingress_prefix_root.size() + 1 ||
        text.size() > ingress_prefix_root.size() + 128 || !text.starts_with(ingress_prefix_root)) {
        return std::nullopt;
    }
    const auto token = text.substr(ingress_prefix_root.size());
    if (!std::all_of(token.begin(), token.end(), token_byte)) {
        return std::nullopt;
    }
    return std::make_shared<const std::string>(text);
}

std::optional<IngressPath> ingress_header_prefix(const Headers& headers) {
    const auto value = headers.get("x-ingress-path");
    if (!value || !valid_header_value(*value)) {
        return std::nullopt;
    }
    return valid_ingress_prefix(*value);
}

std::optional<IngressPath> request_ingress_prefix(const Request& request) {
    if (!request.context.ingress_path) {
        return std::nullopt;
    }
    return request.context.ingress_path;
}

std::optional<Response> require_ingress_prefix(Request& request) {
    auto prefix = ingress_header_prefix(request.headers);
    if (!prefix) {
        return ingress_path_invalid_response();
    }
    request.context.ingress_path = std::move(*prefix);
    return std::nullopt;
}

bool ingress_admits(const std::vector<config::IpNetwork>& peers, bool v6,
                    const std::array<std::uint8_t, 16>& address) {
    std::array<std::uint8_t, 16> peer = address;
    if (v6 && config::is_v4_mapped(address)) {
        v6 = false;
        peer = {};
        std::copy(address.begin() + 12, address.end(), peer.begin());
    }
    return std::any_of(peers.begin(), peers.end(), [&](const config::IpNetwork& network) {
        return network.contains(v6, peer);
    });
}

} // namespace tarnwick::http
