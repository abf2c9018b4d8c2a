#include "services/accounts/client_address.hpp"

#include "auth/security.hpp"

namespace tarnwick::access {

namespace {

// The address part of "ip:port" or "[v6]:port".
std::string_view peer_host(std::string_view peer) {
    if (peer.starts_with('[')) {
        const auto end = peer.find(']');
        return end == std::string_view::npos ? std::string_view() : peer.substr(1, end - 1);
    }
    const auto colon = peer.rfind(':');
    return colon == std::string_view::npos ? peer : peer.substr(0, colon);
}

} // namespace

std::string client_address(const services::AppState& state, std::string_view peer_address,
                           std::vector<std::string_view> forwarded_for) {
    security::ClientAddressInput input;
    input.peer = security::IpAddress::parse(peer_host(peer_address));
    input.forwarded_for = std::move(forwarded_for);
    static const std::vector<config::IpNetwork> none;
    const auto& trusted = state.trusted_proxies ? *state.trusted_proxies : none;
    return security::client_address(input, trusted);
}

} // namespace tarnwick::access
