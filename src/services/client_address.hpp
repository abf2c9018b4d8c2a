#pragma once

#include <string>

#include "http/message.hpp"
#include "services/app_state.hpp"

// The client address text sign-in attempts are throttled on, shared by the JSON API's sign-in
// and the Subsonic front end.
namespace tarnwick::access {

// The peer of the request, or the forwarded address when the peer is a trusted proxy.
std::string client_address(const services::AppState& state, const http::Request& request);

} // namespace tarnwick::access
