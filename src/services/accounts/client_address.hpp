#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/service_state.hpp"

// The client address text sign-in attempts are throttled on, shared by the JSON API's sign-in
// and the Subsonic front end.
namespace tarnwick::services::accounts {

// The peer ("ip:port" or "[v6]:port"), or the forwarded address when the peer is a trusted
// proxy; `forwarded_for` holds every "x-forwarded-for" line of the request, in order.
std::string client_address(const services::ServiceState& state, std::string_view peer_address,
                           std::vector<std::string_view> forwarded_for);

// The scheme the client used: "https" when the peer is a trusted proxy whose first
// "x-forwarded-proto" item says so (the proxy ended TLS), else "http", the only one this server
// speaks itself.
std::string_view request_scheme(const services::ServiceState& state, std::string_view peer_address,
                                std::optional<std::string_view> forwarded_proto);

} // namespace tarnwick::services::accounts
