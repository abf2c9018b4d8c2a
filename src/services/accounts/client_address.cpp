#include "services/accounts/client_address.hpp"

#include <algorithm>

#include "auth/security.hpp"
#include "util/text.hpp"

namespace tarnwick::services::accounts {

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

std::string client_address(const services::ServiceState& state, std::string_view peer_address,
                           std::vector<std::string_view> forwarded_for) {
    auth::ClientAddressInput input;
    input.peer = auth::IpAddress::parse(peer_host(peer_address));
    input.forwarded_for = std::move(forwarded_for);
    static const std::vector<config::IpNetwork> none;
    const auto& trusted = state.trusted_proxies ? *state.trusted_proxies : none;
    return auth::client_address(input, trusted);
}

std::string_view request_scheme(const services::ServiceState& state, std::string_view peer_address,
                                std::optional<std::string_view> forwarded_proto) {
    if (!forwarded_proto || !state.trusted_proxies) {
        return "http";
    }
    const auto peer = auth::IpAddress::parse(peer_host(peer_address));
    if (!peer) {
        return "http";
    }
    const bool trusted = std::any_of(
        state.trusted_proxies->begin(), state.trusted_proxies->end(),
        [&](const config::IpNetwork& network) { return network.contains(peer->v6, peer->bytes); });
    std::string_view first = forwarded_proto->substr(0, forwarded_proto->find(','));
    while (!first.empty() && (first.front() == ' ' || first.front() == '\t')) {
        first.remove_prefix(1);
    }
    while (!first.empty() && (first.back() == ' ' || first.back() == '\t')) {
        first.remove_suffix(1);
    }
    return trusted && util::equals_ascii_ci(first, "https") ? "https" : "http";
}

} // namespace tarnwick::services::accounts
